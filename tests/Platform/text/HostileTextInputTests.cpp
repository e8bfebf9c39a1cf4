// Hostile attributed text, one table per form: RTF, flattened RTFD and keyed archives. Each case
// must give nothing or the text read so far, within the bounds, and never crash (the suite runs
// under AddressSanitizer in CI).
#include "TextFixtures.h"

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/text/RTFD.h>
#include <Platform/text/RTFReader.h>

#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace platform::text;
using platform::Data;
using platform::Range;
using platform::Value;

namespace {

Data bytesOf(const std::string& text) { return Data(text.begin(), text.end()); }

// Writes the lowest byte first whatever the byte order of the host: 0x01020304 goes out as 04 03
// 02 01.
void appendUInt32(Data& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// A flattened RTFD of the given entries, each a file.
Data container(const std::vector<std::pair<std::string, std::string>>& entries) {
    // Layout built here: the magic, two fixed numbers, the number of entries, every name with its
    // length before it, every entry's length, and then the entries' bytes in the same order. The
    // tests below patch single fields by counting back from the end, so a change of order here
    // shifts their offsets.
    Data out = bytesOf("rtfd");
    appendUInt32(out, 0);
    appendUInt32(out, 3);
    appendUInt32(out, uint32_t(entries.size()));
    for (const auto& [name, bytes] : entries) {
        appendUInt32(out, uint32_t(name.size()));
        out.insert(out.end(), name.begin(), name.end());
    }
    // An entry's length covers the four bytes of its type as well as its contents, so a file of 35
    // bytes is listed with 39.
    for (const auto& [name, bytes] : entries) appendUInt32(out, uint32_t(bytes.size() + 4));
    for (const auto& [name, bytes] : entries) {
        appendUInt32(out, 1);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

TEST(HostileText, RTF) {
    struct Case {
        const char* name;
        std::string rtf;
        std::optional<std::u16string> text;  // nothing: no text at all
    };
    const Case cases[] = {
        {"100,000 open groups", "{\\rtf1 ab" + std::string(100000, '{'), u"ab"},
        {"deep skipped groups", "{\\rtf1 a{\\*\\x " + std::string(100000, '{') + "}", u"a"},
        {"a font size past 32 bits", "{\\rtf1 a\\fs99999999999 b}", u"ab"},
        {"a code point out of range", "{\\rtf1 \\u99999999?x}", u"\uFFFDx"},
        {"a bad hexadecimal escape", "{\\rtf1 a\\'zzb\\'}", u"ab"},
        {"\\bin past 32 bits", "{\\rtf1 a\\bin4294967295 xyz}", u"a"},
        {"\\bin past the end", "{\\rtf1 a\\bin50 xyz}", u"a"},
        {"\\bin inside a skipped group", "{\\rtf1 a{\\*\\x\\bin9999 }b}", u"a"},
        {"unclosed", "{\\rtf1 abc", u"abc"},
        {"a control word of 5,000 letters", "{\\rtf1 a\\" + std::string(5000, 'q') + " b}", u"ab"},
        {"a skip count past 32 bits", "{\\rtf1\\uc99999999999\\u233 ab}", u"\u00E9b"},  // the skip count stays 1
        {"a colour index past the table", "{\\rtf1{\\colortbl;}\\cf2147483647\\shad\\shadc-5 a}", u"a"},
        {"nothing after the backslash", "{\\rtf1 a\\", u"a"},
        {"not RTF", "plain text", std::nullopt},
        {"empty", "", std::nullopt},
    };
    // Has to be in place before the first read, because the messages are looked up only after the
    // whole loop.
    pvtest::LogCapture log;
    for (const Case& c : cases) {
        auto text = RTFReader::read(c.rtf);
        // An assertion rather than an expectation, so that the comparison below never dereferences
        // an empty c.text.
        ASSERT_EQ(bool(text), bool(c.text)) << c.name;
        if (text) {
            EXPECT_EQ(text->utf16(), *c.text) << c.name;
        }
    }
    // The log is shared by all cases, so this proves that at least one of them gave the message,
    // not which one.
    EXPECT_TRUE(log.contains("nested deeper than 256"));
    EXPECT_TRUE(log.contains("breaks off"));

    // The header and the closing brace add eight characters to the kMaxBytes of text, so the input
    // is just past the limit although it is well formed.
    std::string huge = "{\\rtf1 " + std::string(RTFReader::kMaxBytes, 'x') + "}";
    EXPECT_FALSE(RTFReader::read(huge));
}

TEST(HostileText, RTFD) {
    pvtest::LogCapture log;
    const std::string rtf = "{\\rtf1 a{{\\NeXTGraphic ../x}\\'ac}b}";
    // The container really holds an entry called "../x". The attachment is therefore missing
    // because its name is refused, not because there is nothing to find under it.
    Data valid = container({{"TXT.rtf", rtf}, {"../x", "secret"}, {".", ""}});
    auto text = RTFD::attributedStringFromData(valid);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->utf16(), u"a\uFFFCb");
    // Index 1 is the attachment character itself: it stays in the text, but without an attachment.
    EXPECT_FALSE(text->attributeAtIndex(AttachmentAttributeName, 1));
    EXPECT_TRUE(log.contains("\"../x\" is not one file name"));

    // Tries every shorter prefix, from no bytes at all to one byte short. The last entry is empty,
    // so even the longest prefix cuts into the four bytes of its type.
    for (size_t length = 0; length < valid.size(); ++length)
        EXPECT_FALSE(RTFD::attributedStringFromData(Data(valid.begin(), valid.begin() + length))) << length;

    Data manyEntries = bytesOf("rtfd");
    appendUInt32(manyEntries, 0);
    appendUInt32(manyEntries, 3);
    // The header promises a billion entries, but the 4080 bytes left after it hold at most 1020
    // name lengths of four bytes. The count cannot be believed when memory is set aside.
    appendUInt32(manyEntries, 1000000000);
    manyEntries.resize(4096);
    EXPECT_FALSE(RTFD::attributedStringFromData(manyEntries));

    struct Case {
        const char* name;
        Data data;
    };
    Data shortEntry = container({{"TXT.rtf", rtf}});
    // With a single entry the data ends in its length, its type and the RTF, so the length starts
    // eight bytes before the RTF. It was 35 + 4 = 39, whose upper three bytes are zero, so
    // changing the lowest byte makes the whole number 2.
    shortEntry[shortEntry.size() - rtf.size() - 8] = 2;  // its length, below the four bytes of its type
    Data folderEntry = container({{"TXT.rtf", rtf}});
    // The lowest byte of the type, just before the RTF: 1 for a file becomes 3 for a folder.
    folderEntry[folderEntry.size() - rtf.size() - 4] = 3;
    const Case broken[] = {
        {"an entry shorter than its type", shortEntry},
        {"the text is a folder", folderEntry},
        {"no text", container({{"other.rtf", rtf}})},
        {"another magic", bytesOf("rtfx")},
    };
    for (const Case& c : broken) EXPECT_FALSE(RTFD::attributedStringFromData(c.data)) << c.name;
}

// Archives of "abc" in two runs whose run table is replaced.
TEST(HostileText, ArchiveRunTables) {
    auto text = platform::text::MutableAttributedString::make("abc");
    text->addAttribute(KernAttributeName, Value(1.0), Range{0, 1});
    const Value archive = platform::KeyedArchiver::archivedValueWithRootValue(Value(text));
    // Swaps the run table inside a finished archive. Objects refer to each other by their index in
    // $objects, so the way leads from the root entry of $top to the text object, from there to its
    // NSAttributeInfo, and to the bytes in that object.
    const auto withInfo = [&](Data info) {
        Value changed = archive;
        platform::Array& objects = changed["$objects"].asArray();
        uint64_t root = changed.get("$top").get("root").asUid().value;
        uint64_t infoUid = objects[root].get("NSAttributeInfo").asUid().value;
        objects[infoUid].set("NS.data", std::move(info));
        return changed;
    };
    const auto decodes = [&](const Value& candidate) {
        return platform::KeyedUnarchiver::unarchivedValue(candidate, attributedStringArchiveClasses())
            .objectAs<AttributedString>();
    };
    // The control: a table that fits the two runs, of one and two characters, still gives the same
    // text. It shows that withInfo replaces the table the decoder reads, so the failures below
    // come from the tables themselves.
    ASSERT_TRUE(decodes(withInfo(Data{1, 0, 2, 1}))->isEqualToAttributedString(*text));

    struct Case {
        const char* name;
        Data info;
    };
    const Case cases[] = {
        {"runs past the text", Data{1, 0, 9, 1}},
        {"runs short of the text", Data{1, 0, 1, 1}},
        {"a dictionary past the array", Data{1, 0, 2, 7}},
        {"a number of six bytes", Data{0x81, 0x80, 0x80, 0x80, 0x80, 0x00, 0}},
        {"a number above 32 bits", Data{0x80, 0x80, 0x80, 0x80, 0x7F, 0}},
        {"a cut number", Data{1, 0, 2, 0x81}},
        {"lengths adding up past 64 bits", Data{0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 1}},
    };
    for (const Case& c : cases) EXPECT_THROW(decodes(withInfo(c.info)), platform::Exception) << c.name;
}

}  // namespace
