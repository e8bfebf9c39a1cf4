/*
 * Feeds literal texts of quoted keys and values to StringsTable::parse and checks the two results
 * it gives: the map of entries and an error string, which stays empty for a well-formed text.
 * Parsing stops at the first fault but keeps what it had read, so one table can hold both entries
 * and an error. The parameterized cases put the fault between two good entries, and the last test
 * puts it at the very end of the text.
 */
#include <Platform/foundation/StringsTable.h>

#include <gtest/gtest.h>

#include <map>

using namespace platform;

namespace {

using Entries = std::map<std::string, std::string>;

TEST(StringsTable, ReadsEntriesWithCommentsAndEscapes) {
    // The leading bytes EF BB BF are a UTF-8 byte order mark, which must not end up in the first
    // key. The key "quote" appears twice on purpose: the later value replaces the earlier one.
    StringsTable table = StringsTable::parse(
        "\xEF\xBB\xBF/* Titles of errors */\n"
        "\"ErrorTitleCouldntOpenDocument\" = \"Couldn't open document\";\n"
        "// a line comment with \"quotes\" = \"x\";\n"
        "\"quote\"=\"say \\\"hi\\\" \\\\ back\";"
        "\"controls\" = \"a\\nb\\tc\\rd\";  /* trailing */\n"
        "\"unicode\" = \"\\U00e9\\u20AC\\UD83C\\UDFB5 \xC3\xBC\";\n"
        "\"other escape\" = \"\\q\";\n"
        "\"SlideNumber\" = \"%d of %d\";\n"
        "\"alone\";\n"
        "unquoted_key = value.1;\n"
        "\"\xC3\x9C" "bersicht\" = \"overview\";\n"
        "\"quote\" = \"replaced\";\n");
    EXPECT_EQ(table.error(), "");
    // The escapes \UD83C\UDFB5 are a surrogate pair and join into one code point, U+1F3B5, or F0
    // 9F 8E B5 in UTF-8. The literal before "bersicht" is split because C++ would read the
    // following b and e as more hexadecimal digits of \x9C.
    EXPECT_EQ(table.entries(), (Entries{{"ErrorTitleCouldntOpenDocument", "Couldn't open document"},
                                        {"quote", "replaced"},
                                        {"controls", "a\nb\tc\rd"},
                                        {"unicode", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5 \xC3\xBC"},
                                        {"other escape", "q"},
                                        {"SlideNumber", "%d of %d"},
                                        {"alone", "alone"},
                                        {"unquoted_key", "value.1"},
                                        {"\xC3\x9C" "bersicht", "overview"}}));
    EXPECT_EQ(StringsTable::parse("\"a\" = \"say \\\"hi\\\"\";").entries().at("a"), "say \"hi\"");
    // The text ends in two backslashes and a quote: the first backslash escapes the second, so the
    // quote closes the string.
    EXPECT_EQ(StringsTable::parse("\"a\" = \"x\\\\\";").entries().at("a"), "x\\");
    ASSERT_NE(table.find("SlideNumber"), nullptr);
    EXPECT_EQ(table.find("missing"), nullptr);
}

TEST(StringsTable, EmptyAndCommentOnlyTextsAreWellFormed) {
    for (const char* text : {"", "   \n", "/* nothing */", "// nothing"}) {
        StringsTable table = StringsTable::parse(text);
        EXPECT_TRUE(table.entries().empty()) << text;
        EXPECT_EQ(table.error(), "") << text;
    }
}

struct Malformed {
    const char* text;
    const char* error;
};

class StringsTableFault : public testing::TestWithParam<Malformed> {};

TEST_P(StringsTableFault, KeepsEntriesBeforeTheFault) {
    std::string text = std::string("\"kept\" = \"yes\";\n") + GetParam().text + "\n\"after\" = \"lost\";";
    StringsTable table = StringsTable::parse(text);
    EXPECT_EQ(table.entries(), (Entries{{"kept", "yes"}})) << GetParam().text;
    EXPECT_EQ(table.error(), GetParam().error) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    StringsTable, StringsTableFault,
    testing::Values(Malformed{"\"a\" = \"b\"", "line 3: expected ';'"},
                    Malformed{"\"a\" \"b\";", "line 2: expected ';'"},
                    Malformed{"\"a\" = ;", "line 2: unexpected character ';'"},
                    Malformed{"= \"b\";", "line 2: unexpected character '='"},
                    Malformed{"\"a\" = \"\\U12G4\";", "line 2: \\U needs 4 hexadecimal digits"},
                    Malformed{"\"a\" = \"\\UD83C\";", "line 2: \\U escape is a lone surrogate"},
                    Malformed{"\"a\" = \"\\UDFB5\";", "line 2: \\U escape is a lone surrogate"},
                    Malformed{"\"a\" = \"\xFF\xFE\";", "line 2: string is not UTF-8"},
                    Malformed{"\"a\" = \"\xC0\xAF\";", "line 2: string is not UTF-8"}));

TEST(StringsTable, FaultsAtTheEndOfTheText) {
    EXPECT_EQ(StringsTable::parse("\"a\" = \"open").error(), "line 1: unterminated string");
    EXPECT_EQ(StringsTable::parse("\"a\" = \"b\"; /* open").error(), "line 1: unterminated comment");
    EXPECT_EQ(StringsTable::parse("\"a\" =").error(), "line 1: expected a string, found the end");
    EXPECT_EQ(StringsTable::parse("\"a\" = \"\\U00").error(), "line 1: \\U needs 4 hexadecimal digits");
    EXPECT_EQ(StringsTable::parse("\"a\" = \"\\").error(), "line 1: unterminated string");
    // The entry was complete before the comment opened, so the fault does not take it back.
    EXPECT_EQ(StringsTable::parse("\"a\" = \"b\"; /* open").entries(), (Entries{{"a", "b"}}));
}

}  // namespace
