/*
 * Turns the process environment into an ordered list of language tags. Raw names from the list
 * variable, or else from one fallback variable, pass through the same normalizing function before
 * they are compared.
 */
#include <Platform/foundation/Locale.h>

#include <algorithm>
#include <cstdlib>

namespace platform {

namespace {

std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

// "de_DE.UTF-8@euro" gives "de-DE"; the POSIX locales and "" give "en".
std::string tagFromLocaleName(std::string_view name) {
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return "en";
    std::string tag(name);
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

}  // namespace

std::vector<std::string> Locale::preferredLanguages() {
    std::vector<std::string> languages;
    auto add = [&](std::string_view name) {
        std::string tag = tagFromLocaleName(name);
        // Compares finished tags, so "de_DE.UTF-8:de_DE:fr" gives "de-DE", "fr", each at its first
        // position.
        if (std::find(languages.begin(), languages.end(), tag) == languages.end()) languages.push_back(tag);
    };
    std::string_view list = environment("LANGUAGE");
    while (!list.empty()) {
        size_t colon = list.find(':');
        std::string_view entry = list.substr(0, colon);
        if (!entry.empty()) add(entry);
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    // Also reached when LANGUAGE holds only colons, since empty entries are skipped.
    if (languages.empty()) {
        std::string_view name;
        for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            name = environment(variable);
            if (!name.empty()) break;
        }
        // With none of the three set, name is still empty and becomes "en", which keeps the result
        // from being empty.
        add(name);
    }
    return languages;
}

std::string Locale::languageCode(std::string_view tag) {
    std::string code(tag.substr(0, tag.find_first_of("-_.@")));
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF.
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return code;
}

}  // namespace platform
