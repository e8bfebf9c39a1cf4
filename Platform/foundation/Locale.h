#pragma once
// Locale: the user's preferred languages as BCP 47 style tags ("de-DE"), taken from the POSIX
// environment, for choosing localized resources and a document's language code.
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Locale {
public:
    // The entries of LANGUAGE (colon-separated) when it is set; otherwise the first of LC_ALL,
    // LC_MESSAGES and LANG that is set. Codesets and modifiers are dropped and "_" becomes "-"
    // ("de_DE.UTF-8" gives "de-DE"); "C", "POSIX" and nothing at all give "en". Never empty,
    // without duplicates, read afresh on each call.
    static std::vector<std::string> preferredLanguages();

    // The language part of a tag, lower-case: "de-DE" and "de_DE" give "de".
    static std::string languageCode(std::string_view tag);
};

}  // namespace platform
