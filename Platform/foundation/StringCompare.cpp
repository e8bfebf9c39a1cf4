/*
 * Walks both strings in step, one index each, comparing folded bytes or, under NumericSearch where
 * both sides stand at a digit, whole runs of digits; the first difference decides.
 */
#include <Platform/foundation/StringCompare.h>

namespace platform {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

unsigned char folded(char c, bool ignoreCase) {
    unsigned char byte = static_cast<unsigned char>(c);
    return ignoreCase && byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
}

// Compares the runs of digits that begin at i and j by value, and moves past them.
int compareNumbers(std::string_view a, size_t& i, std::string_view b, size_t& j) {
    const auto run = [](std::string_view s, size_t& k) {
        while (k < s.size() && s[k] == '0') ++k;  // leading zeros do not count
        // A run of nothing but zeros leaves an empty view, so "0" equals "000", just as "007"
        // equals "7".
        size_t start = k;
        while (k < s.size() && isDigit(s[k])) ++k;
        return s.substr(start, k - start);
    };
    std::string_view x = run(a, i);
    std::string_view y = run(b, j);
    // With leading zeros gone the longer run is the larger number, so "10" follows "9" without a
    // conversion that could overflow.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    int order = x.compare(y);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

}  // namespace

int compareStrings(std::string_view a, std::string_view b, unsigned options) {
    const bool ignoreCase = options & CaseInsensitiveSearch;
    const bool numeric = options & NumericSearch;
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (numeric && isDigit(a[i]) && isDigit(b[j])) {
            if (int order = compareNumbers(a, i, b, j)) return order;
            // Equal runs may differ in length, but both indices have moved past at least one
            // digit.
            continue;
        }
        unsigned char x = folded(a[i], ignoreCase);
        unsigned char y = folded(b[j], ignoreCase);
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    // A leftover tail sorts later: "ab" follows "a".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace platform
