// Case-insensitive and numeric string comparison, as hotkey and name lists sort.
#include <Platform/foundation/StringCompare.h>

#include <gtest/gtest.h>

using platform::CaseInsensitiveSearch;
using platform::compareStrings;
using platform::NumericSearch;

namespace {

TEST(CompareStrings, CaseAndNumbers) {
    struct Case {
        const char* a;
        const char* b;
        unsigned options;
        int order;
    };
    const Case cases[] = {
        {"9 256", "10 256", CaseInsensitiveSearch | NumericSearch, -1},
        {"9 256", "10 256", 0, 1},  // byte order without numeric search
        {"Slide 010", "slide 10", CaseInsensitiveSearch | NumericSearch, 0},
        {"Slide", "slide", 0, -1},
        {"a2b", "a2", NumericSearch, 1},
        {"", "a", 0, -1},
        {"x99999999999999999999999", "x100000000000000000000000", NumericSearch, -1},  // longer than 64 bits
        {"\xC3\xA9", "z", CaseInsensitiveSearch, 1},  // é after z, by code point
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareStrings(c.a, c.b, c.options), c.order) << c.a << " / " << c.b;
        EXPECT_EQ(compareStrings(c.b, c.a, c.options), -c.order) << c.b << " / " << c.a;
    }
}

}  // namespace
