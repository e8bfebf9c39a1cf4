// Attributed strings: UTF-16 positions, runs, enumeration, clamped ranges and batched edits.
#include <Platform/text/MutableAttributedString.h>
#include <Platform/text/UTF16.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::text;
using platform::Range;
using platform::Value;

namespace {

Attributes bold() { return {{FontAttributeName, Font("DejaVuSans-Bold", 12)}}; }
Attributes kerned(double k) { return {{KernAttributeName, Value(k)}}; }

// Reduces a text to the lengths of its runs, which shows whether neighbours with equal attributes
// were joined: {1, 1} and {2} can describe the same attributes.
std::vector<unsigned long> runLengths(const AttributedString& text) {
    std::vector<unsigned long> lengths;
    for (const auto& run : text.runs()) lengths.push_back(run.length);
    return lengths;
}

// Each byte that can't be part of a valid sequence becomes one U+FFFD of its own, not one per
// broken sequence: the three bytes of an encoded surrogate give three. Decoding goes on after the
// damage and valid text before it is kept.
TEST(UTF16, BadBytesBecomeReplacementCharacters) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"a\xF0\x9F\x98\x80" "b", u"a\U0001F600b"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},          // overlong "/"
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"ab\xE2\x82", u"ab\uFFFD\uFFFD"},      // cut short
        {"\xFF", u"\uFFFD"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf16FromUTF8(c.utf8), c.utf16) << c.utf8;
    // The reverse direction has the same rule for a lone surrogate: it becomes U+FFFD, whose UTF-8
    // form is EF BF BD.
    EXPECT_EQ(utf8FromUTF16(u"x\xD800y"), "x\xEF\xBF\xBDy");  // an unpaired surrogate
}

TEST(AttributedString, CountsUTF16UnitsAndAnswersRuns) {
    // The literal is split before "b" because b is also a hex digit and would otherwise be read as
    // part of the \x80 escape.
    auto text = MutableAttributedString::make("a\xF0\x9F\x98\x80" "b");
    // The emoji lies outside the basic plane and takes a surrogate pair, so the length is 1 + 2 +
    // 1 = 4, and its range is {1, 2}.
    EXPECT_EQ(text->length(), 4u);
    EXPECT_EQ(text->string(), "a\xF0\x9F\x98\x80" "b");
    text->addAttributes(bold(), Range{1, 2});

    Range effective;
    EXPECT_EQ(text->attributesAtIndex(2, &effective), bold());
    EXPECT_EQ(effective, (Range{1, 2}));
    EXPECT_TRUE(text->attributesAtIndex(3, &effective).empty());
    EXPECT_EQ(effective, (Range{3, 1}));
    // An index past the end is answered, not refused: no attributes, and an empty range placed at
    // the end of the text.
    EXPECT_TRUE(text->attributesAtIndex(99, &effective).empty());
    EXPECT_EQ(effective, (Range{4, 0}));
    EXPECT_EQ(runLengths(*text), (std::vector<unsigned long>{1, 2, 1}));

    // Setting the same attributes on the neighbours joins the runs again.
    text->addAttributes(bold(), Range{0, 1});
    text->addAttributes(bold(), Range{3, 1});
    EXPECT_EQ(runLengths(*text), (std::vector<unsigned long>{4}));
}

// The kerning covers "abcd" and the bold font "cdef", which makes three runs. Asking for one
// attribute ignores the border that only the font causes, while asking for all of them reports
// each run.
TEST(AttributedString, EnumerationJoinsEqualValuesOfOneAttribute) {
    auto text = MutableAttributedString::make("abcdef");
    text->addAttribute(KernAttributeName, Value(1.0), Range{0, 4});
    text->addAttributes(bold(), Range{2, 4});  // runs: ab | cd | ef

    std::vector<std::pair<bool, Range>> seen;
    // A null value marks a stretch without the attribute, so "ef" is reported as {4, 2} and not
    // left out.
    text->enumerateAttribute(KernAttributeName, Range{0, 6}, [&](const AttributeValue* value, Range range, bool&) {
        seen.emplace_back(value != nullptr, range);
    });
    EXPECT_EQ(seen, (std::vector<std::pair<bool, Range>>{{true, {0, 4}}, {false, {4, 2}}}));

    std::vector<Range> parts;
    // The range is cut to the text and splits the first run: "b" comes as {1, 1}, then "cd" as {2,
    // 2}. Setting stop there ends the enumeration before "ef".
    text->enumerateAttributes(Range{1, 100}, [&](const Attributes&, Range range, bool& stop) {
        parts.push_back(range);
        stop = parts.size() == 2;
    });
    EXPECT_EQ(parts, (std::vector<Range>{{1, 1}, {2, 2}}));
}

TEST(AttributedString, BlocksMayChangeTheStringTheyEnumerate) {
    auto text = MutableAttributedString::make("abc", kerned(1));
    text->addAttribute(KernAttributeName, Value(2.0), Range{1, 1});
    // The block rewrites the value it is being shown. Ending with 10 and 20 shows that each
    // stretch was visited once: a second visit would have multiplied by 10 again.
    text->enumerateAttribute(KernAttributeName, Range{0, 3}, [&](const AttributeValue* value, Range range, bool&) {
        text->addAttribute(KernAttributeName, Value(std::get<Value>(*value).doubleValue() * 10), range);
    });
    EXPECT_EQ(text->attributesAtIndex(0), kerned(10));
    EXPECT_EQ(text->attributesAtIndex(1), kerned(20));
}

TEST(MutableAttributedString, BadRangesAreCutToTheText) {
    auto text = MutableAttributedString::make("abc");
    text->addAttributes(bold(), Range{2, 1000});
    EXPECT_EQ(runLengths(*text), (std::vector<unsigned long>{2, 1}));
    // The start 50 is moved to the end of the text and nothing remains to be replaced, so the call
    // appends "d".
    text->replaceCharactersInRange(Range{50, 7}, std::string_view("d"));
    EXPECT_EQ(text->string(), "abcd");
    EXPECT_EQ(text->attributesAtIndex(3), bold());  // took the attributes of the character before
    // The length is the largest unsigned long, so adding it to the location 1 would wrap round to
    // 0. The cut to the text has to avoid that sum for "bcd" to be deleted.
    text->deleteCharactersInRange(Range{1, ~0ul});
    EXPECT_EQ(text->string(), "a");
    EXPECT_EQ(text->attributedSubstringFromRange(Range{5, 5})->length(), 0u);
}

TEST(MutableAttributedString, ReplacedCharactersTakeTheFirstReplacedCharactersAttributes) {
    auto text = MutableAttributedString::make("ab", kerned(1));
    text->addAttributes(bold(), Range{1, 1});
    // Both new characters take the attributes of "b", the first one replaced, so index 2 is bold
    // although the text had no index 2 before.
    text->replaceCharactersInRange(Range{1, 1}, std::string_view("XY"));
    EXPECT_EQ(text->string(), "aXY");
    EXPECT_EQ(text->attributesAtIndex(2).count(FontAttributeName), 1u);
    text->replaceCharactersInRange(Range{0, 0}, std::string_view(">"));
    EXPECT_EQ(text->attributesAtIndex(0), kerned(1));  // at the start: the first character's

    // An attributed string replacing a part of itself.
    text->replaceCharactersInRange(Range{0, 1}, *text);
    EXPECT_EQ(text->string(), ">aXYaXY");
}

TEST(MutableAttributedString, BatchedEditsJoinRunsOnceAtTheEnd) {
    auto text = MutableAttributedString::make("abcd");
    text->beginEditing();
    // Editing nests: two begins need two ends, and runs are joined when the outer one closes.
    // After the first end there are still four runs of length 1 with equal attributes.
    text->beginEditing();
    for (unsigned long i = 0; i < 4; ++i) text->addAttribute(KernAttributeName, Value(1.0), Range{i, 1});
    text->endEditing();
    EXPECT_EQ(runLengths(*text), (std::vector<unsigned long>{1, 1, 1, 1}));
    text->endEditing();
    EXPECT_EQ(runLengths(*text), (std::vector<unsigned long>{4}));
    text->endEditing();  // unmatched: ignored
}

TEST(AttributedString, CopiesAreIndependent) {
    auto text = MutableAttributedString::make("abc", kerned(1));
    auto frozen = text->copy();
    auto mutableCopy = frozen->mutableCopy();
    // The edits come after both copies were made, so any storage still shared between the three
    // strings would show up in the frozen one.
    text->addAttributes(bold(), Range{0, 3});
    mutableCopy->deleteCharactersInRange(Range{0, 1});
    EXPECT_EQ(frozen->attributesAtIndex(0), kerned(1));
    EXPECT_EQ(frozen->string(), "abc");
    EXPECT_EQ(frozen->className(), "NSAttributedString");
    EXPECT_EQ(mutableCopy->className(), "NSMutableAttributedString");
}

}  // namespace
