/*
 * Keeps a set of characters as sorted pairs of first and last code point, both included, and tests
 * membership by binary search. The shared sets are built once, on first use.
 */
#include <Platform/text/CharacterSet.h>

#include <Platform/text/UTF16.h>

#include <algorithm>

namespace platform::text {

namespace {

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

const Ranges kWhitespace{{0x09, 0x09}, {0x20, 0x20}, {0xA0, 0xA0}, {0x1680, 0x1680}, {0x2000, 0x200A},
                         {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}};
const Ranges kNewlines{{0x0A, 0x0D}, {0x85, 0x85}, {0x2028, 0x2029}};

}  // namespace

// Sorting is what the binary search needs. Overlapping ranges are not merged, and the lookup
// examines just one range, so callers must pass ranges that do not overlap; exact duplicates do no
// harm.
CharacterSet::CharacterSet(Ranges ranges) : ranges_(std::move(ranges)) { std::sort(ranges_.begin(), ranges_.end()); }

const CharacterSet& CharacterSet::whitespaceCharacterSet() {
    static const CharacterSet set(kWhitespace);
    return set;
}

const CharacterSet& CharacterSet::newlineCharacterSet() {
    static const CharacterSet set(kNewlines);
    return set;
}

const CharacterSet& CharacterSet::whitespaceAndNewlineCharacterSet() {
    static const CharacterSet set = [] {
        Ranges both = kWhitespace;
        both.insert(both.end(), kNewlines.begin(), kNewlines.end());
        return CharacterSet(std::move(both));
    }();
    return set;
}

CharacterSet CharacterSet::characterSetWithCharactersInString(std::string_view utf8) {
    Ranges ranges;
    std::u16string units = utf16FromUTF8(utf8);
    for (size_t i = 0; i < units.size();) {
        size_t length = 1;
        char32_t c = codePointAt(units, i, &length);
        ranges.emplace_back(c, c);
        // Steps by the units the code point took, so a surrogate pair is entered once.
        i += length;
    }
    return CharacterSet(std::move(ranges));
}

bool CharacterSet::characterIsMember(char32_t codePoint) const {
    // The large second value places the search after a range starting exactly at codePoint. For
    // whitespace, 0x2005 lands on 0x202F, and the range before it ends at 0x200A, so it is a
    // member; 0x200B is not.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), std::make_pair(codePoint, char32_t(0x7FFFFFFF)));
    return it != ranges_.begin() && std::prev(it)->second >= codePoint;
}

}  // namespace platform::text
