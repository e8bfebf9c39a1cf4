#pragma once
// CharacterSet: a set of Unicode code points, for trimming and searching text. The standard sets
// follow the platform's definitions: white space is the space separators (Zs) and tab; newlines are
// U+000A to U+000D, U+0085, U+2028 and U+2029. Immutable, safe on any thread.
#include <string_view>
#include <utility>
#include <vector>

namespace platform::text {

class CharacterSet {
public:
    static const CharacterSet& whitespaceCharacterSet();
    static const CharacterSet& newlineCharacterSet();
    static const CharacterSet& whitespaceAndNewlineCharacterSet();
    // The code points of a UTF-8 string.
    static CharacterSet characterSetWithCharactersInString(std::string_view utf8);

    bool characterIsMember(char32_t codePoint) const;

private:
    explicit CharacterSet(std::vector<std::pair<char32_t, char32_t>> ranges);
    std::vector<std::pair<char32_t, char32_t>> ranges_;  // inclusive, sorted
};

}  // namespace platform::text
