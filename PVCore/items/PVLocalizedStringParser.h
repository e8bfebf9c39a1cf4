#pragma once
// PVLocalizedStringParser: localized-text tokens in titles. A token "<LOCALIZED de='Hallo'
// en="Hello">" holds one text per language; localizing replaces every token by the text for the
// user's language (English when the token has none for it, nothing when it has no English text
// either).
//
// A token matches "<LOCALIZED ([^>]*)>" and each argument "([a-z]{2}) *= *" followed by a text between
// an opening and a closing mark: the straight double quote, the bar, the straight single quote, or
// the typographic double or single quotes (left to open, right to close); the text holds no
// straight or right typographic quote. Letters match in either case. The text is scanned by UTF-16
// units, so typographic quotes are single characters. Language codes compare case-insensitively
// ("DE" is German).
//
// Class operations only; stateless; any thread.
#include <Platform/text/MutableAttributedString.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class PVLocalizedStringParser {
public:
    static constexpr const char* kTokenRegexString = "<LOCALIZED ([^>]*)>";
    static std::string tokenRegexString() { return kTokenRegexString; }
    static std::string argumentRegexString();

    // Whether the text holds a token; NO for none.
    static bool stringContainsLocalizedTokens(const std::optional<std::string>& string);
    // Each argument's language code, as written, to its text ("" when empty); a later argument with
    // the same code wins.
    static std::map<std::string, std::string> argumentsWithTokenString(std::string_view token);
    // The code of `codes` (as written there) that matches the first of the user's preferred
    // languages that one matches; else the one matching "en"; else "en".
    static std::string preferredLanguageCodeFromArray(const std::vector<std::string>& codes);
    // Every token replaced by its text for the user's language; the replacement's characters take
    // the attributes of the token's first character.
    static void localizeText(platform::text::MutableAttributedString& text);
    // The same on plain text; the string itself when it holds no token.
    static std::string localizeString(const std::string& string);
};
