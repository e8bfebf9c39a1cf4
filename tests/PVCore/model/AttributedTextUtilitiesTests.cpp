// The model's attributed-text utilities: scaling, restyling, trimming, line spacing, kerning at
// line ends, the RTFD and archive data of titles and notes, and the user's language.
#include <PVCore/model/NSAttributedString+PVAdditions.h>
#include <PVCore/model/NSLocale+PVAdditions.h>
#include <PVCore/model/NSMutableAttributedString+PVUtils.h>
#include <PVCore/model/PVColor.h>

#include <Platform/foundation/KeyedArchiver.h>

#include <tests/support/LogCapture.h>
#include <tests/support/ScopedEnvironment.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace platform::text;
using platform::Color;
using platform::Data;
using platform::Range;
using platform::Value;

namespace {

// The centred alignment gives whole-style comparisons a second field to check: line spacing edits
// must keep it, while restyling turns it to Left.
ParagraphStyle spacing(double lineSpacing) {
    ParagraphStyle style;
    style.lineSpacing = lineSpacing;
    style.alignment = TextAlignment::Center;
    return style;
}

// The colour has an alpha of 0.4, so a test can tell that scaling changes offset and blur but
// leaves all four colour components alone.
Shadow shadow(double width, double height, double blur) {
    Shadow s;
    s.shadowOffset = {width, height};
    s.shadowBlurRadius = blur;
    s.shadowColor = Color::rgb(0.1, 0.2, 0.3, 0.4);
    return s;
}

// One run of five characters carries all four attributes. Tests rely on that: they expect a single
// run after scaling and the range {0, 5} in the shadow log, so a change of text or attributes here
// changes their numbers.
std::shared_ptr<MutableAttributedString> titleText() {
    return MutableAttributedString::make("Title", {{FontAttributeName, Font("DejaVuSans", 24)},
                                                   {ParagraphStyleAttributeName, spacing(3)},
                                                   {KernAttributeName, Value(1.5)},
                                                   {ShadowAttributeName, shadow(3, -3, 4)}});
}

// The attribute at the index; the test fails (and throws) when it is missing or of another kind.
template <class T>
T attribute(const AttributedString& text, const char* name, unsigned long index = 0) {
    auto value = text.attributeAtIndex(name, index);
    // ADD_FAILURE records the name and index but does not leave the function; the value() call
    // below then throws on the missing attribute, and std::get throws on one of another kind.
    if (!value) ADD_FAILURE() << name << " missing at " << index;
    return std::get<T>(value.value());
}

// The calls work on the same text one after another, so each expectation builds on the scaling
// before it. The first flag covers font, line spacing and kerning, the second the shadow.
TEST(AttributedTextUtilities, ScalesFontsSpacingKerningAndShadows) {
    auto text = titleText();
    auto original = text->copy();
    scaleWithFactor(*text, 1.0, true, true);
    EXPECT_TRUE(text->isEqualToAttributedString(*original));
    {
        // NaN compares unequal to every number, 1.0 included, so it needs a check of its own. The
        // call must log the problem and leave the text as it was, since multiplying by it would
        // spoil every size.
        pvtest::LogCapture log;
        scaleWithFactor(*text, std::nan(""), true, true);
        EXPECT_TRUE(log.contains("not a number"));
    }
    EXPECT_TRUE(text->isEqualToAttributedString(*original));

    // With only the shadow flag set the font stays at 24, while the offset goes from (3, -3) to
    // (6, -6) and the blur from 4 to 8.
    scaleWithFactor(*text, 2, false, true);  // as title rendering does
    EXPECT_EQ(attribute<Font>(*text, FontAttributeName).pointSize(), 24);
    Shadow scaled = attribute<Shadow>(*text, ShadowAttributeName);
    EXPECT_EQ(scaled.shadowOffset, (platform::Size{6, -6}));
    EXPECT_EQ(scaled.shadowBlurRadius, 8);
    EXPECT_EQ(scaled.shadowColor, Color::rgb(0.1, 0.2, 0.3, 0.4));

    // With the flags swapped the font goes from 24 to 48, the spacing from 3 to 6 and the kerning
    // from 1.5 to 3. The blur must still be the 8 of the previous call; 16 would mean the shadow
    // was scaled again.
    scaleWithFactor(*text, 2, true, false);
    EXPECT_EQ(attribute<Font>(*text, FontAttributeName), Font("DejaVuSans", 48));
    EXPECT_EQ(attribute<ParagraphStyle>(*text, ParagraphStyleAttributeName).lineSpacing, 6);
    EXPECT_EQ(attribute<Value>(*text, KernAttributeName), Value(3.0));
    EXPECT_EQ(attribute<Shadow>(*text, ShadowAttributeName).shadowBlurRadius, 8);
    EXPECT_EQ(text->runs().size(), 1u);  // one batch, joined again
}

// The three runs start at 0 ("black"), 5 ("red") and 8 ("grey"), which are the indices read below.
// Family and size come from the base font and bold is carried over; black and grey have no
// saturation and take the base colour, red stays.
TEST(AttributedTextUtilities, RestylingKeepsSaturatedColoursAndTraits) {
    auto text = MutableAttributedString::make("black", {{FontAttributeName, Font("DejaVuSans-Bold", 30)},
                                                        {ForegroundColorAttributeName, Color::rgb(0, 0, 0)},
                                                        {ParagraphStyleAttributeName, spacing(2)}});
    text->appendAttributedString(*AttributedString::make("red", {{FontAttributeName, Font("Times-Roman", 9)},
                                                                 {ForegroundColorAttributeName, Color::rgb(1, 0, 0)}}));
    text->appendAttributedString(*AttributedString::make("grey", {{ForegroundColorAttributeName, Color::gray(0.5)}}));
    const Color white = Color::rgb(1, 1, 1);
    auto restyled = stringWithBaseFont(*text, Font("Helvetica", 20), white);

    EXPECT_EQ(attribute<Font>(*restyled, FontAttributeName, 0), Font("Helvetica-Bold", 20));
    EXPECT_EQ(attribute<Color>(*restyled, ForegroundColorAttributeName, 0), white);
    // Restyling keeps the line spacing of 2 and changes only the alignment, so the expected style
    // is the original one with Left in place of Center.
    ParagraphStyle left = spacing(2);
    left.alignment = TextAlignment::Left;
    EXPECT_EQ(attribute<ParagraphStyle>(*restyled, ParagraphStyleAttributeName, 0), left);
    EXPECT_EQ(attribute<Font>(*restyled, FontAttributeName, 5), Font("Helvetica", 20));
    EXPECT_EQ(attribute<Color>(*restyled, ForegroundColorAttributeName, 5), Color::rgb(1, 0, 0));
    EXPECT_EQ(attribute<Color>(*restyled, ForegroundColorAttributeName, 8), white);  // a run without a font too
    EXPECT_EQ(attribute<Font>(*restyled, FontAttributeName, 8), Font("Helvetica", 20));
}

TEST(AttributedTextUtilities, TrimmingTakesAtMostOneCharacterAtEachEnd) {
    struct Case {
        std::string in;
        std::string out;
    };
    // "\n" is both the first and the last character and must be taken only once. The E2 80 A8
    // bytes are one character, the line separator U+2028; its literal is split because a following
    // "a" would be read as part of the hex escape.
    const Case cases[] = {
        {"\ntext\n\n", "text\n"}, {"\n", ""}, {"\n\n", ""}, {"text", "text"}, {" a ", "a"},
        {"a\t", "a"},            {"\xE2\x80\xA8" "a", "a"}, {"", ""},
    };
    for (const Case& c : cases) {
        auto text = AttributedString::make(c.in, {{KernAttributeName, Value(1.0)}});
        auto trimmed = attributedStringByTrimmingCharactersInSet(*text, CharacterSet::whitespaceAndNewlineCharacterSet());
        EXPECT_EQ(trimmed->string(), c.out) << c.in;
        // An empty result has no run to look at, so front() may be called only when something is
        // left.
        if (trimmed->length()) {
            EXPECT_EQ(trimmed->runs().front().attributes, text->runs().front().attributes);
        }
    }
    auto emoji = AttributedString::make("\xF0\x9F\x98\x80" "x" "\xF0\x9F\x98\x80");
    auto trimmed = attributedStringByTrimmingCharactersInSet(
        *emoji, CharacterSet::characterSetWithCharactersInString("\xF0\x9F\x98\x80"));
    EXPECT_EQ(trimmed->string(), "x");  // a character of two units goes whole
}

TEST(AttributedTextUtilities, LineSpacingOfRangesAndItsEdits) {
    auto text = MutableAttributedString::make("aabbcc");
    text->addAttribute(ParagraphStyleAttributeName, spacing(2), Range{0, 2});
    text->addAttribute(ParagraphStyleAttributeName, ParagraphStyle(spacing(2)), Range{2, 2});
    text->addAttribute(KernAttributeName, Value(1.0), Range{2, 2});  // a run of its own, same spacing
    text->addAttribute(ParagraphStyleAttributeName, spacing(5), Range{4, 2});
    // Starting from true shows that the mixed range really writes false, and the later check on
    // {0, 4} that true is written back.
    bool unique = true;
    // The range meets spacings 2, 2 and 5: the first one is the answer and the flag reports the
    // difference. {0, 4} spans two runs but a single spacing, so it counts as unique.
    EXPECT_EQ(lineSpacingInRange(*text, Range{0, 6}, &unique), 2);
    EXPECT_FALSE(unique);
    EXPECT_EQ(lineSpacingInRange(*text, Range{0, 4}, &unique), 2);
    EXPECT_TRUE(unique);
    EXPECT_EQ(lineSpacingInRange(*text, Range{0, 4}, nullptr), 2);

    auto plain = MutableAttributedString::make("xyz");
    plain->addAttribute(ParagraphStyleAttributeName, spacing(1), Range{0, 1});
    EXPECT_EQ(lineSpacingInRange(*plain, Range{1, 2}, &unique), 0);  // no style counts as 0
    // The range reaches far past the three characters and is cut to the text. Index 0 is compared
    // as a whole style to show that its alignment survives the edit.
    setLineSpacing(*plain, 4, Range{0, 99});
    EXPECT_EQ(attribute<ParagraphStyle>(*plain, ParagraphStyleAttributeName, 0), spacing(4));
    EXPECT_EQ(attribute<ParagraphStyle>(*plain, ParagraphStyleAttributeName, 2).lineSpacing, 4);  // given a style
    // Only "y" and "z" are in the range, so they go from 4 to 5.5 while "x" stays at 4.
    addLineSpacingDelta(*plain, 1.5, Range{1, 2});
    EXPECT_EQ(lineSpacingInRange(*plain, Range{0, 1}, nullptr), 4);
    EXPECT_EQ(lineSpacingInRange(*plain, Range{1, 2}, &unique), 5.5);
    EXPECT_TRUE(unique);
}

TEST(AttributedTextUtilities, StandardKerningAtLineEnds) {
    // Writes one mark per character: 'k' for a kerning of 0, '?' for another kerning, '.' for
    // none.
    const auto kernedPositions = [](const AttributedString& text) {
        std::string marks;
        for (unsigned long i = 0; i < text.length(); ++i) {
            auto kern = text.attributeAtIndex(KernAttributeName, i);
            marks += kern && std::get<Value>(*kern) == Value(0.0) ? 'k' : kern ? '?' : '.';
        }
        return marks;
    };
    struct Case {
        const char* text;
        Range range;
        const char* marks;
    };
    // A newline in the range and the last character of the text get kerning 0. In "ab\ncd" these
    // are indices 2 and 4; {0, 1} stops in mid-line and changes nothing, and a start past the end
    // is harmless.
    const Case cases[] = {
        {"ab\ncd", {0, 5}, "..k.k"},
        {"ab\ncd", {3, 100}, "....k"},  // the end is clamped to the last character
        {"ab\n", {0, 3}, "..k"},
        {"ab\ncd", {0, 1}, "....."},
        {"ab", {7, 1}, ".."},
        {"", {0, 0}, ""},
    };
    for (const Case& c : cases) {
        auto text = MutableAttributedString::make(c.text, {{KernAttributeName, Value(2.0)}});
        setStandardKerningAtLineEndsInRange(*text, c.range);
        std::string marks = kernedPositions(*text);
        // The text starts with kerning 2 throughout, so untouched characters show as '?'; they
        // become '.' to match the table.
        for (char& mark : marks) mark = mark == '?' ? '.' : mark;
        EXPECT_EQ(marks, c.marks) << c.text << " " << platform::stringFromRange(c.range);
    }
    // This text has no kerning at first, so the marks show that the attribute is added at the
    // newline and the last character, and that "a" gets none.
    auto whole = MutableAttributedString::make("a\nb");
    setStandardKerningAtLineEnds(*whole);
    EXPECT_EQ(kernedPositions(*whole), ".kk");
}

TEST(AttributedTextUtilities, ArchiveData) {
    auto text = titleText();
    auto back = attributedStringWithArchiveData(archiveData(*text));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqualToAttributedString(*text));
    EXPECT_TRUE(deepCopy(*text)->isEqualToAttributedString(*text));
    EXPECT_TRUE(mutableAttributedStringWithArchiveData(archiveData(*text)));

    pvtest::LogCapture log;
    // Missing data, bytes that are no archive and archives of something other than text all give a
    // null result, not an empty string.
    EXPECT_FALSE(attributedStringWithArchiveData(std::nullopt));
    EXPECT_FALSE(attributedStringWithArchiveData(Data{1, 2, 3}));
    EXPECT_FALSE(attributedStringWithArchiveData(PVColor::colorWithRed(1, 0, 0, 1)->data()));  // no text in it
    auto model = PVModelElement::make<PVColor>();
    EXPECT_FALSE(attributedStringWithArchiveData(platform::KeyedArchiver::archivedDataWithRootValue(Value(model))));
    auto kept = MutableAttributedString::make("kept");
    // Unreadable data must leave the target untouched; readable data then replaces both its
    // characters and its attributes.
    replaceWithArchiveData(*kept, Data{1, 2, 3});
    EXPECT_EQ(kept->string(), "kept");
    replaceWithArchiveData(*kept, archiveData(*text));
    EXPECT_TRUE(kept->isEqualToAttributedString(*text));
}

TEST(AttributedTextUtilities, RTFDData) {
    auto text = titleText();
    // Adds a paragraph break and a character outside the 16-bit range, which RTF has to write as
    // two units, under the same attributes as the title.
    text->appendAttributedString(*AttributedString::make("\n\xF0\x9F\x98\x80", text->attributesAtIndex(0)));
    auto back = attributedStringWithRTFDData(RTFDData(*text));
    EXPECT_TRUE(back->isEqualToAttributedString(*text)) << back->description();
    EXPECT_TRUE(mutableAttributedStringWithRTFDData(RTFDData(*text))->isEqualToAttributedString(*text));
    // Unlike the archive functions, these answer an empty string for missing data, so the result
    // can be dereferenced directly.
    EXPECT_EQ(attributedStringWithRTFDData(std::nullopt)->length(), 0u);
    EXPECT_EQ(mutableAttributedStringWithRTFDData(std::nullopt)->length(), 0u);

    pvtest::LogCapture log;
    auto kept = MutableAttributedString::make("kept");
    replaceWithRTFDData(*kept, Data{'n', 'o'});
    // Although reading missing data gives an empty string, replacing with it must not blank the
    // target.
    replaceWithRTFDData(*kept, std::nullopt);
    EXPECT_EQ(kept->string(), "kept");
    replaceWithRTFDData(*kept, RTFDData(*text));
    EXPECT_TRUE(kept->isEqualToAttributedString(*text));
}

TEST(AttributedTextUtilities, LogShadowsWritesEachRun) {
    auto text = titleText();
    text->appendAttributedString(*AttributedString::make("plain"));
    pvtest::LogCapture log;
    logShadows(*text);
    // The address differs from run to run, so only its "0x" prefix is matched. The second run,
    // "plain", starts at 5 and has no shadow, hence the null pointer.
    EXPECT_TRUE(log.contains("logShadows  inRange={0, 5}\tshadow=0x"));
    EXPECT_TRUE(log.contains("offset={3, -3} blur=4"));
    EXPECT_TRUE(log.contains("logShadows  inRange={5, 5}\tshadow=(nil) "));
}

TEST(AttributedTextUtilities, PreferredUserLanguage) {
    pvtest::ScopedEnvironment environment;
    // LANGUAGE is a colon-separated list in order of preference: the first entry wins and its
    // region is dropped, after an underscore as after a hyphen. The second call sees the new
    // value, so the answer must not be cached.
    environment.set("LANGUAGE", "pt_BR:de");
    EXPECT_EQ(preferredUserLanguage(), "pt");
    environment.set("LANGUAGE", "de-CH");
    EXPECT_EQ(preferredUserLanguage(), "de");
}

}  // namespace
