// The keyed-archive form of attributed text: every attribute kind survives, Python's plistlib
// reads our run table, and a hand-built archive in the platform's layout reads as it should.
#include "TextFixtures.h"

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/PropertyList.h>
#include <Platform/text/MutableAttributedString.h>

#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace platform::text;
using platform::Color;
using platform::Data;
using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::Range;
using platform::Value;

namespace {

// Decoding is limited to the classes that attributedStringArchiveClasses() lists. The result may
// be null, so the tests assert it before use.
std::shared_ptr<AttributedString> unarchive(const Data& bytes) {
    return KeyedUnarchiver::unarchivedValueFromData(bytes, attributedStringArchiveClasses())
        .objectAs<AttributedString>();
}

// Exchanges files with a Python script through a temporary directory, so that archives are checked
// by a second implementation and not only by the code that wrote them.
class AttributedStringArchive : public testing::Test {
protected:
    void write(const std::string& name, const Data& bytes) {
        // The stream is a temporary, so the file is flushed and closed when this statement ends
        // and is complete before a script opens it.
        std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    Data read(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        // The empty braces become the end-of-stream iterator, so the whole file is read; a file
        // that cannot be opened gives empty data.
        return Data(std::istreambuf_iterator<char>(in), {});
    }
    // True only when the shell reports exit status 0, so a missing interpreter or an error in the
    // script fails the calling test.
    bool script(const std::string& arguments) {
        std::string line = "python3 '" + (pvtest::sourceDir() / "tests/support/attributed_text_interop.py").string() +
                           "' " + arguments;
        return std::system(line.c_str()) == 0;
    }
    // Quoted for the shell, because the result is pasted into the command line that script()
    // builds.
    std::string path(const std::string& name) { return "'" + (dir_ / name).string() + "'"; }

    pvtest::TemporaryDirectory dir_;
};

TEST_F(AttributedStringArchive, EveryAttributeKindSurvives) {
    auto text = pvtest::everyAttributeKind()->mutableCopy();
    // An attribute name made up for this test, to show that unknown attributes survive the round
    // trip as well. It needs the mutable copy made above.
    text->addAttribute("PVCustomAttribute", Value("kept as it is"), Range{0, 2});
    auto back = unarchive(KeyedArchiver::archivedDataWithRootValue(Value(text)));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqualToAttributedString(*text)) << back->description() << "\n" << text->description();
    // Equality compares the text and attributes, so the mutable class of the archived object is
    // checked separately.
    EXPECT_EQ(back->className(), "NSMutableAttributedString");

    // One run: a dictionary and no run table; no text: no attributes at all.
    for (const char* characters : {"single", ""}) {
        // With no characters there is nothing for the kerning to apply to, so the empty string
        // checks that reading copes with a text that has no runs.
        auto single = AttributedString::make(characters, {{KernAttributeName, Value(2.0)}});
        auto read = unarchive(KeyedArchiver::archivedDataWithRootValue(Value(single)));
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->isEqualToAttributedString(*single)) << characters;
    }
}

TEST_F(AttributedStringArchive, PlistlibReadsTheRunTableInUTF16Units) {
    auto text = pvtest::everyAttributeKind();
    write("archive", KeyedArchiver::archivedDataWithRootValue(Value(text)));
    ASSERT_TRUE(script("runs " + path("archive") + " " + path("runs")));
    Value runs = platform::PropertyList::read(read("runs"));
    // The run lengths below add up to the same number: 5 + 2 + 4 + 6 = 17.
    EXPECT_EQ(runs.get("utf16Length").integerValue(), 17);  // the emoji counts two
    EXPECT_EQ(runs.get("dictionaries").integerValue(), 4);
    // Each pair is a run's length in UTF-16 units and the index of its attribute dictionary: {2,
    // 1} means two units that use dictionary 1.
    Value expected = Value::array({Value::array({5, 0}), Value::array({2, 1}), Value::array({4, 2}),
                                   Value::array({6, 3})});
    EXPECT_EQ(runs.get("runs"), expected) << runs.description();
}

TEST_F(AttributedStringArchive, ReadsAHandBuiltArchive) {
    ASSERT_TRUE(script("build " + path("archive")));
    auto text = unarchive(read("archive"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->string(), "abcd");
    // A missing attribute turns into a colour with components of -1, which equals none of the
    // expected ones, so the comparison fails readably instead of dereferencing an empty result.
    const auto colorAt = [&](unsigned long index) {
        auto value = text->attributeAtIndex(ForegroundColorAttributeName, index);
        return value ? std::get<Color>(*value) : Color::rgb(-1, -1, -1);
    };
    EXPECT_EQ(colorAt(0), Color::rgb(0.2, 0.4, 0.6, 1));  // no alpha written: opaque
    EXPECT_EQ(colorAt(1), Color::gray(0.5));
    EXPECT_EQ(colorAt(2), Color::rgb(1, 0, 0));           // the catalogue colour's fallback
    // Index 3 is the last character of "abcd", which carries the shadow instead of a colour under
    // test.
    auto shadow = std::get<Shadow>(*text->attributeAtIndex(ShadowAttributeName, 3));
    EXPECT_EQ(shadow.shadowOffset, (platform::Size{2, -3}));  // "NSShadowVert" holds the negated height
    EXPECT_EQ(shadow.shadowBlurRadius, 1);
    EXPECT_EQ(shadow.shadowColor, Shadow::defaultColor());
}

}  // namespace
