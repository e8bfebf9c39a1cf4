// RTF and RTFD: our own round trips with every attribute kind, pandoc (an independent RTF reader and
// writer) both ways, the dialect's reading rules, and attachments.
#include "TextFixtures.h"

#include <Platform/text/RTFD.h>
#include <Platform/text/RTFReader.h>
#include <Platform/text/RTFWriter.h>

#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace platform::text;
using platform::Color;
using platform::Data;
using platform::Range;
using platform::Value;

namespace {

std::string asText(const Data& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::shared_ptr<MutableAttributedString> readRTF(std::string_view rtf) { return RTFReader::read(rtf); }

// Returns a reference to one static object that the next call overwrites. Read the wanted member
// at once, and copy the style before comparing two positions. Text without a paragraph style gives
// the default one.
const ParagraphStyle& styleAt(const AttributedString& text, unsigned long index) {
    static ParagraphStyle none;
    auto attributes = text.attributesAtIndex(index);
    const ParagraphStyle* style = attributeAs<ParagraphStyle>(attributes, ParagraphStyleAttributeName);
    none = style ? *style : ParagraphStyle{};
    return none;
}

// An empty name means that no font is set at the index.
std::string fontNameAt(const AttributedString& text, unsigned long index) {
    auto font = text.attributeAtIndex(FontAttributeName, index);
    return font ? std::get<Font>(*font).fontName() : "";
}

TEST(RTF, EveryAttributeKindSurvivesARoundTrip) {
    auto text = pvtest::everyAttributeKind();
    Data rtf = RTFWriter::write(*text, Range{0, text->length()});
    // Text outside ASCII, such as the emoji of the fixture, therefore has to be written as
    // escapes.
    for (unsigned char byte : rtf) ASSERT_LT(byte, 0x80) << "RTF is written in ASCII";
    auto back = RTFReader::read(rtf);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqualToAttributedString(*text)) << asText(rtf) << "\n" << back->description();

    // A part of the text; half points and exact colour components with alpha.
    auto part = RTFReader::read(RTFWriter::write(*text, Range{1, 6}));
    ASSERT_TRUE(part);
    // The six units from index 1 are "old " and both halves of the emoji. The part starts inside a
    // run but does not split the surrogate pair.
    EXPECT_TRUE(part->isEqualToAttributedString(*text->attributedSubstringFromRange(Range{1, 6})));
}

TEST(RTF, RunsWithoutFontOrKerningAfterOnesWithThem) {
    // Braces, the backslash and the tab mean something in RTF themselves, so the writer must
    // escape them to get the same string back.
    auto text = MutableAttributedString::make("ab{c}\\d\te");
    // A kerning of 0 is still an attribute, different from having none. It must come back on the
    // first character and must not spread to the second.
    text->addAttribute(KernAttributeName, Value(0.0), Range{0, 1});
    auto back = RTFReader::read(RTFWriter::write(*text, Range{0, text->length()}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->string(), "ab{c}\\d\te");
    EXPECT_TRUE(back->attributeAtIndex(KernAttributeName, 0));
    EXPECT_FALSE(back->attributeAtIndex(KernAttributeName, 1));  // removed again through \plain
    EXPECT_EQ(fontNameAt(*back, 3), "Helvetica");                // the default font
}

TEST(RTF, ReadsTheDialectsWords) {
    struct Case {
        const char* name;
        const char* rtf;
        const char* text;
    };
    const Case cases[] = {
        {"backslash-newline ends a paragraph", "{\\rtf1 a\\\nb\\par c}", "a\nb\nc"},
        {"\\u with its fallback skipped", "{\\rtf1\\uc1 caf\\u233?s \\uc0\\u-10179\\u-8704!}", "caf\u00E9s \U0001F600!"},
        {"\\u inside a group takes the group's \\uc", "{\\rtf1\\uc2{\\u233 xyz}w}", "\u00E9zw"},
        {"\\'hh in the document's code page", "{\\rtf1\\ansi\\ansicpg1252 caf\\'e9 \\'80}", "caf\u00E9 \u20AC"},
        {"\\'hh in the font's charset", "{\\rtf1{\\fonttbl\\f0\\fcharset204 X;}\\f0 \\'c0\\'e1}", "\u0410\u0431"},
        {"\\'hh in a double-byte code page", "{\\rtf1\\ansicpg932 \\'82\\'a0}", "\u3042"},
        {"\\'hh in an unknown code page reads as CP1252", "{\\rtf1\\ansicpg1 caf\\'e9 \\ansicpg2 \\'80}",
         "caf\u00E9 \u20AC"},
        {"NUL characters become U+FFFD", "{\\rtf1\\uc0 a\\u0 b\\'00c}", "a\uFFFDb\uFFFDc"},
        {"raw bytes of the code page", "{\\rtf1\\mac caf\x8E}", "caf\u00E9"},
        {"unknown \\* groups are skipped", "{\\rtf1 a{\\*\\unknown {b}\\bin3 }}}c}d}", "ad"},
        {"pictures and document information are skipped", "{\\rtf1{\\info{\\title t}}a{\\pict 0a0b}b}", "ab"},
        {"escaped characters and symbols", "{\\rtf1 \\{\\}\\\\\\~\\tab\\emdash}", "{}\\\u00A0\t\u2014"},
        {"field results are text", "{\\rtf1{\\field{\\*\\fldinst{HYPERLINK \"x\"}}{\\fldrslt link}}}", "link"},
        {"text after the outermost group is ignored", "{\\rtf1 a}b", "a"},
    };
    for (const Case& c : cases) {
        auto text = readRTF(c.rtf);
        ASSERT_TRUE(text) << c.name;
        EXPECT_EQ(text->string(), c.text) << c.name;
    }
}

TEST(RTF, ParagraphFormattingBelongsToTheWholeParagraph) {
    // Gives "ab", a line feed and "c". \qc comes after "a" but before \par, and so counts for the
    // whole first paragraph; \pard then clears it before \qr.
    auto text = readRTF("{\\rtf1\\pard a\\qc b\\par\\pard\\qr c}");
    ASSERT_TRUE(text);
    EXPECT_EQ(styleAt(*text, 0).alignment, TextAlignment::Center);  // set before the paragraph ended
    // Index 2 is the line feed, which carries the style of the paragraph it ends.
    EXPECT_EQ(styleAt(*text, 2).alignment, TextAlignment::Center);
    EXPECT_EQ(styleAt(*text, 3).alignment, TextAlignment::Right);
}

TEST(RTF, BoldAndItalicConvertTheNamedFont) {
    // \fs counts half points, so 25 is 12.5 points. \b and \i stay on when \f1 changes the font,
    // so "d" asks for a bold italic DejaVuSans.
    auto text = readRTF("{\\rtf1{\\fonttbl{\\f0\\fswiss Helvetica;}{\\f1 DejaVuSans;}}\\f0\\fs25 a\\b b\\i c\\f1 d}");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->attributeAtIndex(FontAttributeName, 0), AttributeValue(Font("Helvetica", 12.5)));
    EXPECT_EQ(fontNameAt(*text, 1), "Helvetica-Bold");
    EXPECT_EQ(fontNameAt(*text, 2), "Helvetica-BoldItalic");
    // rfind from position 0 tests the beginning only, so both a bold and a bold oblique face pass.
    EXPECT_EQ(fontNameAt(*text, 3).rfind("DejaVuSans-Bold", 0), 0u);  // the installed bold face
}

TEST(RTF, ShadowOpacityAppliesWhenTheColourHasNoAlphaOfItsOwn) {
    // Offsets and blur are in twentieths of a point: 20, -40 and 60 give 1, -2 and 3. The opacity
    // is out of 255, so 51 gives 0.2. \shadc1 is red because the lone semicolon at the start of
    // the colour table takes index 0.
    auto text = readRTF("{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}"
                        "\\shad\\shadx20\\shady-40\\shadr60\\shado51\\shadc1 a\\shad0 b}");
    ASSERT_TRUE(text);
    auto shadow = std::get<Shadow>(*text->attributeAtIndex(ShadowAttributeName, 0));
    EXPECT_EQ(shadow.shadowOffset, (platform::Size{1, -2}));
    EXPECT_EQ(shadow.shadowBlurRadius, 3);
    EXPECT_EQ(shadow.shadowColor, Color::rgb(1, 0, 0, 0.2));
    EXPECT_FALSE(text->attributeAtIndex(ShadowAttributeName, 1));
}

// pandoc, an RTF reader and writer of its own.
class PandocInterop : public testing::Test {
protected:
    // Runs pandoc on a file holding the input and returns what it wrote. A failure, which includes
    // pandoc not being installed, comes back as a text that matches no expectation, so the tests
    // fail rather than being skipped.
    std::string pandoc(const std::string& input, const std::string& arguments) {
        {
            // The unnamed stream is closed at the end of the statement, so the input is completely
            // on disk before pandoc starts.
            std::ofstream(dir_ / "in", std::ios::binary) << input;
        }
        // The paths are quoted for the shell but the arguments are not, so that one string can
        // carry several options.
        std::string line = "pandoc " + arguments + " '" + (dir_ / "in").string() + "' -o '" + (dir_ / "out").string() + "'";
        if (std::system(line.c_str()) != 0) return "(pandoc failed)";
        std::ifstream in(dir_ / "out", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    pvtest::TemporaryDirectory dir_;
};

TEST_F(PandocInterop, PandocReadsOurText) {
    // The words that change style are set apart by plain runs, so that pandoc reports each of them
    // as a separate string inside its own style element.
    const Attributes plain{{FontAttributeName, Font("Helvetica", 12)}};
    auto text = MutableAttributedString::make("Plain ", plain);
    text->appendAttributedString(*AttributedString::make("strong", {{FontAttributeName, Font("Helvetica-Bold", 12)}}));
    text->appendAttributedString(*AttributedString::make(" ", plain));
    text->appendAttributedString(*AttributedString::make("slanted", {{FontAttributeName, Font("Helvetica-Oblique", 12)}}));
    text->appendAttributedString(*AttributedString::make(" caf\xC3\xA9 ", plain));
    Attributes underlined = plain;
    underlined.emplace(UnderlineStyleAttributeName, Value(1));
    text->appendAttributedString(*AttributedString::make("under", underlined));
    text->appendAttributedString(*AttributedString::make("\nnext", plain));
    std::string rtf = asText(RTFWriter::write(*text, Range{0, text->length()}));

    std::string json = pandoc(rtf, "-f rtf -t json");
    // Looks for fragments instead of comparing the whole output, which also holds pandoc's API
    // version and the spaces between the words.
    for (const char* expected : {"{\"t\":\"Strong\",\"c\":[{\"t\":\"Str\",\"c\":\"strong\"}]}",
                                 "{\"t\":\"Emph\",\"c\":[{\"t\":\"Str\",\"c\":\"slanted\"}]}",
                                 "{\"t\":\"Underline\",\"c\":[{\"t\":\"Str\",\"c\":\"under\"}]}",
                                 "{\"t\":\"Str\",\"c\":\"Plain\"}", "{\"t\":\"Str\",\"c\":\"caf\xC3\xA9\"}",
                                 "{\"t\":\"Str\",\"c\":\"next\"}"})
        EXPECT_NE(json.find(expected), std::string::npos) << expected << "\n" << json << "\n" << rtf;
}

TEST_F(PandocInterop, WeReadWhatPandocWritesFromMarkdown) {
    // -s asks for a complete document; without it pandoc writes only a fragment that lacks the RTF
    // header.
    std::string rtf = pandoc("Hello **strong** and *slanted* caf\xC3\xA9\n\nSecond paragraph\n", "-f markdown -t rtf -s");
    auto text = readRTF(rtf);
    ASSERT_TRUE(text) << rtf;
    EXPECT_EQ(text->string(), "Hello strong and slanted caf\xC3\xA9\nSecond paragraph\n");
    // find counts UTF-8 bytes while attribute indexes count UTF-16 units. The two agree here only
    // because the accented letter comes after both words that are looked up.
    size_t strong = text->string().find("strong");
    // Asks the font whether it is bold instead of comparing names, since the face follows from
    // what pandoc wrote and from the installed fonts.
    EXPECT_TRUE(Font(fontNameAt(*text, strong), 12).isBold()) << fontNameAt(*text, strong);
    EXPECT_FALSE(Font(fontNameAt(*text, 0), 12).isBold());
    EXPECT_TRUE(Font(fontNameAt(*text, text->string().find("slanted")), 12).isItalic());
    EXPECT_EQ(styleAt(*text, 0).alignment, TextAlignment::Left);
    EXPECT_EQ(styleAt(*text, 0).paragraphSpacing, 9);  // \sa180
}

TEST(RTFD, TextWithAnAttachmentSurvives) {
    auto text = pvtest::everyAttributeKind()->mutableCopy();
    // The zero byte in the middle would cut the contents short if they were handled as a C string
    // anywhere on the way.
    auto bytes = std::make_shared<const Data>(Data{0x89, 'P', 'N', 'G', 0, 1, 2});
    Attributes withFile = text->attributesAtIndex(0);
    // Starts from the attributes of the run it goes into, so the inserted character differs from
    // its neighbours only by the attachment.
    withFile.emplace(AttachmentAttributeName, TextAttachment{"picture.png", bytes});
    text->insertAttributedString(*AttributedString::makeWithUTF16(std::u16string(1, AttachmentCharacter), withFile), 2);

    Data rtfd = RTFD::dataFromAttributedString(*text, Range{0, text->length()});
    auto back = RTFD::attributedStringFromData(rtfd);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqualToAttributedString(*text)) << back->description();

    // Plain RTF leaves the attachment out; RTF given where RTFD is expected is read as RTF.
    auto plain = RTFD::attributedStringFromData(RTFWriter::write(*text, Range{0, text->length()}));
    ASSERT_TRUE(plain);
    // The attachment character goes as well, not just the file, so the string is that of the
    // fixture before the insertion.
    EXPECT_EQ(plain->string(), pvtest::everyAttributeKind()->string());
}

TEST(RTFD, ReadsARTFDFolder) {
    pvtest::TemporaryDirectory folder;
    // In both inner groups one character follows the \NeXTGraphic group, \'ac or "x", and is
    // replaced by the attachment character. Both files are closed at the end of their statements,
    // before the folder is read.
    std::ofstream(folder / "TXT.rtf") << "{\\rtf1 see {{\\NeXTGraphic a.png \\width20}\\'ac} and {{\\NeXTGraphic gone.png}x}}";
    std::ofstream(folder / "a.png") << "bytes";
    auto text = RTFD::attributedStringFromFolder(folder.path());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->utf16(), u"see \uFFFC and \uFFFC");
    auto attachment = text->attributeAtIndex(AttachmentAttributeName, 4);
    ASSERT_TRUE(attachment);
    EXPECT_EQ(std::get<TextAttachment>(*attachment).fileName, "a.png");
    EXPECT_EQ(*std::get<TextAttachment>(*attachment).contents, (Data{'b', 'y', 't', 'e', 's'}));
    // Index 10 is the second attachment character: "see " takes 0 to 3, the first one 4 and " and
    // " 5 to 9. A missing file costs the attachment, not its place in the text.
    EXPECT_FALSE(text->attributeAtIndex(AttachmentAttributeName, 10));  // no such file
    EXPECT_FALSE(RTFD::attributedStringFromFolder(folder / "missing"));
}

}  // namespace
