/*
 * Takes the first entry of the preferred-language list and reduces it to its language code, giving
 * nothing when either is empty.
 */
#include <PVCore/model/NSLocale+PVAdditions.h>

#include <Platform/foundation/Locale.h>

std::optional<std::string> preferredUserLanguage() {
    std::vector<std::string> languages = platform::Locale::preferredLanguages();
    if (languages.empty()) return std::nullopt;
    std::string code = platform::Locale::languageCode(languages.front());
    if (code.empty()) return std::nullopt;
    return code;
}
