// Case mapping of UTF-8 text.
#include <Platform/text/TextCase.h>

#include <gtest/gtest.h>

namespace {

TEST(TextCase, UppercaseByUnicodeRules) {
    EXPECT_EQ(platform::text::uppercaseString("Straße à la carte"), "STRASSE À LA CARTE");
    EXPECT_EQ(platform::text::uppercaseString("\xff\xfe"), "\xff\xfe");  // not UTF-8: as given
}

}  // namespace
