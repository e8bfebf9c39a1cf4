/*
 * Finds language tokens in a text and replaces them by the value for the user's language, working
 * on UTF-16 units with hand-written matching instead of a regex engine. firstToken finds a token's
 * bounds, argumentsOf collects its code and text pairs through argumentAt, and valueOfToken lets
 * preferredLanguageCodeFromArray choose among the codes. replaceTokens repeats this from the start
 * of the text until no token is left, and serves both plain and attributed strings through the
 * callbacks it is given. No state is kept between calls.
 */
#include <PVCore/items/PVLocalizedStringParser.h>

#include <Platform/foundation/Locale.h>
#include <Platform/text/UTF16.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

using Text = std::u16string_view;

constexpr Text kTokenStart = u"<LOCALIZED ";
constexpr Text kOpeningMarks = u"\"|\u201C'\u2018";
constexpr Text kClosingMarks = u"\"|\u201D'\u2019";
// What an argument's text cannot hold: every closing mark but the bar.
constexpr Text kTextStops = u"\"'\u201D\u2019";

bool isLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }
bool isIn(char16_t c, Text set) { return set.find(c) != Text::npos; }

// Folds ASCII letters only; the casts to unsigned char keep bytes above 127 from being
// sign-extended.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(char16_t(static_cast<unsigned char>(x))) == lower(char16_t(static_cast<unsigned char>(y)));
           });
}

struct Match {
    size_t location = 0;
    size_t length = 0;
};

// The first whole token in the text: "<LOCALIZED " in any case, up to the first ">" after it.
std::optional<Match> firstToken(Text text) {
    for (size_t at = text.find(u'<'); at != Text::npos; at = text.find(u'<', at + 1)) {
        // Later starts have even less room, so the search can end here.
        if (text.size() - at < kTokenStart.size()) return std::nullopt;
        bool starts = true;
        for (size_t i = 0; i < kTokenStart.size() && starts; ++i) starts = lower(text[at + i]) == lower(kTokenStart[i]);
        if (!starts) continue;
        const size_t close = text.find(u'>', at + kTokenStart.size());
        if (close == Text::npos) return std::nullopt;  // no later start has a ">" after it either
        // The length includes the closing bracket: in "a<LOCALIZED en='b'>" the token starts at 1,
        // the bracket is at 18 and the length is 18.
        return Match{at, close + 1 - at};
    }
    return std::nullopt;
}

// The argument that starts at `at`, as the pattern matches it there: the code, the text and the
// position after its closing mark.
struct Argument {
    Text code;
    Text value;
    size_t end = 0;
};

// For en="Hello" at 0, the text starts at 4, the closing mark is at 9 and end is 10. Opening and
// closing marks need not be of the same kind, so a straight apostrophe also ends a text opened by
// a double quote.
std::optional<Argument> argumentAt(Text token, size_t at) {
    if (at + 2 > token.size() || !isLetter(token[at]) || !isLetter(token[at + 1])) return std::nullopt;
    size_t i = at + 2;
    while (i < token.size() && token[i] == u' ') ++i;
    if (i >= token.size() || token[i] != u'=') return std::nullopt;
    ++i;
    while (i < token.size() && token[i] == u' ') ++i;
    if (i >= token.size() || !isIn(token[i], kOpeningMarks)) return std::nullopt;
    const size_t start = ++i;
    size_t stop = start;
    while (stop < token.size() && !isIn(token[stop], kTextStops)) ++stop;
    size_t close = stop;  // a stop is always a closing mark
    // In the token tail en=|a|b|> no quote stops the run, so the last bar, at 7, closes it and the
    // text is a|b.
    if (stop == token.size()) {
        // Only a bar inside the run can close it: the last one, for the longest text.
        const size_t bar = token.substr(start, stop - start).rfind(u'|');
        if (bar == Text::npos) return std::nullopt;
        close = start + bar;
    }
    if (!isIn(token[close], kClosingMarks)) return std::nullopt;
    return Argument{token.substr(at, 2), token.substr(start, close - start), close + 1};
}

std::map<std::string, std::string> argumentsOf(Text token) {
    std::map<std::string, std::string> arguments;
    for (size_t at = 0; at < token.size();) {
        if (const auto argument = argumentAt(token, at)) {
            arguments[platform::text::utf8FromUTF16(argument->code)] = platform::text::utf8FromUTF16(argument->value);
            // Going on after the closing mark keeps a value's own characters from being read as
            // further arguments.
            at = argument->end;
        } else {
            // One unit at a time also passes over the token's opening word. In eng='x' the match
            // fails at the e and succeeds at the n, giving the code ng.
            ++at;
        }
    }
    return arguments;
}

// The text a token stands for in the user's language.
std::u16string valueOfToken(Text token) {
    const auto arguments = argumentsOf(token);
    std::vector<std::string> codes;
    // Codes come in the map's sorted order, so if a token has both DE and de, which are separate
    // keys, DE is met first.
    for (const auto& [code, value] : arguments) codes.push_back(code);
    const auto found = arguments.find(PVLocalizedStringParser::preferredLanguageCodeFromArray(codes));
    // The chosen code is spelled as in the map, so the exact lookup finds it. It fails only for
    // the fallback "en" that the token does not have, and the token then becomes empty text.
    return found == arguments.end() ? std::u16string() : platform::text::utf16FromUTF8(found->second);
}

// Replaces the first token until none is left; each pass removes a ">" that no value can hold.
template <class Replace>
void replaceTokens(const std::function<std::u16string_view()>& text, Replace replace) {
    while (const auto match = firstToken(text())) {
        // The text is fetched anew for each use because a replacement can invalidate an earlier
        // view. The value is an owned copy for the same reason: it must not point into the text
        // being replaced.
        const std::u16string value = valueOfToken(text().substr(match->location, match->length));
        replace(*match, value);
    }
}

}  // namespace

std::string PVLocalizedStringParser::argumentRegexString() {
    // argumentAt matches this pattern by hand, so a change to one has to be made in the other.
    return "([a-z]{2}) *= *[\"|\u201C'\u2018]([^\"'\u201D\u2019]*)[\"|\u201D'\u2019]";
}

bool PVLocalizedStringParser::stringContainsLocalizedTokens(const std::optional<std::string>& string) {
    return string && firstToken(platform::text::utf16FromUTF8(*string)).has_value();
}

std::map<std::string, std::string> PVLocalizedStringParser::argumentsWithTokenString(std::string_view token) {
    return argumentsOf(platform::text::utf16FromUTF8(token));
}

std::string PVLocalizedStringParser::preferredLanguageCodeFromArray(const std::vector<std::string>& codes) {
    // Points into codes, so the caller gets the array's spelling and not that of the language
    // asked for.
    const auto matching = [&](std::string_view language) -> const std::string* {
        const auto found = std::find_if(codes.begin(), codes.end(),
                                        [&](const std::string& code) { return equalIgnoringCase(code, language); });
        return found == codes.end() ? nullptr : &*found;
    };
    // The user's order decides, not the array's: with fr then de preferred and the codes en and
    // de, fr finds nothing and de is returned before English is tried.
    for (const std::string& language : platform::Locale::preferredLanguages())
        if (const std::string* code = matching(platform::Locale::languageCode(language))) return *code;
    if (const std::string* english = matching("en")) return *english;
    return "en";
}

void PVLocalizedStringParser::localizeText(platform::text::MutableAttributedString& text) {
    replaceTokens([&]() -> std::u16string_view { return text.utf16(); },
                  [&](const Match& match, const std::u16string& value) {
                      text.replaceCharactersInRange(platform::Range{match.location, match.length},
                                                    std::u16string_view(value));
                  });
}

std::string PVLocalizedStringParser::localizeString(const std::string& string) {
    // Returns the input without a round trip through UTF-16.
    if (!stringContainsLocalizedTokens(string)) return string;
    std::u16string text = platform::text::utf16FromUTF8(string);
    replaceTokens([&]() -> std::u16string_view { return text; },
                  [&](const Match& match, const std::u16string& value) { text.replace(match.location, match.length, value); });
    return platform::text::utf8FromUTF16(text);
}
