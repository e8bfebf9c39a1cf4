/*
 * Checks the property-list reader and writer in both formats: values survive a round trip, the
 * writer's exact output, the reader's limits, and the refusal of damaged input. Well-formed input
 * mostly comes from the writer itself, while broken binary lists are put together object by object
 * with BinaryPropertyList and broken XML is written out as text. Two helpers hold the error
 * contract: bad input must raise Malformed and an unwritable value InvalidArgument. The last part
 * covers long binary arrays, whose result, limits and errors must match a reading in order.
 */
#include <Platform/foundation/Exception.h>
#include <Platform/foundation/PropertyList.h>

#include <fuzz/PropertyListRoundTrip.h>
#include <tests/support/BinaryPropertyList.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>

using platform::Array;
using platform::Data;
using platform::Date;
using platform::Dictionary;
using platform::Exception;
using platform::PropertyList;
using platform::PropertyListFormat;
using platform::PropertyListLimits;
using platform::Uid;
using platform::Value;
using pvtest::appendBigEndian;
using pvtest::arrayObject;
using pvtest::asciiObject;
using pvtest::dictionaryObject;
using pvtest::utf16Object;
using BinaryList = pvtest::BinaryPropertyList;

namespace {

Data bytesOf(const std::string& s) { return Data(s.begin(), s.end()); }
std::string textOf(const Data& d) { return std::string(d.begin(), d.end()); }

// Passes only if the reader throws a platform Exception named Malformed with a reason. Another
// type of exception is not caught here and fails the test in the framework. The limits argument
// lets a sound list be refused for its size.
void expectMalformed(const Data& bytes, const PropertyListLimits& limits = {}) {
    try {
        Value v = PropertyList::read(bytes, nullptr, limits);
        // The description is cut to 200 characters, since a wrongly accepted list may be huge.
        ADD_FAILURE() << "read succeeded: " << v.description().substr(0, 200);
    } catch (const Exception& e) {
        EXPECT_STREQ(e.name().c_str(), Exception::Malformed) << e.reason();
        EXPECT_FALSE(e.reason().empty());
    }
}

// The writer's counterpart: a value that the format cannot hold is the caller's mistake, so the
// name must be InvalidArgument and not Malformed.
void expectUnwritable(const Value& value, PropertyListFormat format) {
    try {
        PropertyList::write(value, format);
        ADD_FAILURE() << "written: " << value.description().substr(0, 200);
    } catch (const Exception& e) {
        EXPECT_STREQ(e.name().c_str(), Exception::InvalidArgument) << e.reason();
    }
}

// The reader needs neither the XML declaration nor the document type, so the cases can give just
// the element.
Value xmlValue(const std::string& element) { return PropertyList::read(bytesOf("<plist>" + element + "</plist>")); }

// A list with every kind that both formats store, with neighbours that are easy to mix up: true, 1
// and 1.0. The huge integer lies beyond the signed range and the wide UID needs more than 32 bits.
// The truncation, corruption and mutation tests start from it too.
Value sample() {
    return Value(Dictionary{
        {"bool", true},
        {"int", 1},
        {"real", 1.0},
        {"negative", -7},
        {"huge", std::numeric_limits<uint64_t>::max()},
        {"date", Date{123456789}},
        {"data", Data{1, 2, 3}},
        {"uid", Uid{42}},
        {"wideUid", Uid{uint64_t(1) << 40}},
        {"string", "a < b & c > d 😀"},
        {"empty", ""},
        {"list", Value::array({Value::dictionary(), Value::array(), Data{}})},
    });
}

// Wraps the value in the given number of arrays, from the inside out: nested(2, x) is [[x]], and a
// depth of 0 returns x itself. Moving in a loop avoids copying the growing value at each level.
Value nested(size_t depth, Value innermost) {
    for (size_t i = 0; i < depth; ++i) {
        Value outer = Value::array();
        outer.push_back(std::move(innermost));
        innermost = std::move(outer);
    }
    return innermost;
}

class PropertyListFormats : public testing::TestWithParam<PropertyListFormat> {
protected:
    Value roundTrip(const Value& v) { return PropertyList::read(PropertyList::write(v, GetParam())); }
};

TEST_P(PropertyListFormats, RoundTripKeepsKinds) {
    Value value = sample();
    PropertyListFormat found{};
    Value back = PropertyList::read(PropertyList::write(value, GetParam()), &found);
    EXPECT_EQ(found, GetParam());
    EXPECT_EQ(back, value) << back.description();
    // 2^64 - 1 would turn into -1 if it passed through a signed integer on the way.
    EXPECT_TRUE(back.get("huge").isUnsignedInteger());
    EXPECT_EQ(back.get("negative").asInteger(), -7);
}

TEST_P(PropertyListFormats, RealsRoundTripExactly) {
    const double reals[] = {0.1, 1e300, -1e-300, 5e-324, 1.0 / 3, 1e19, -0.0, std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
    for (double d : reals) {
        double back = roundTrip(d).asReal();
        EXPECT_EQ(back, d);
        // -0.0 equals 0.0, so the comparison above would miss a lost sign.
        EXPECT_EQ(std::signbit(back), std::signbit(d)) << d;
    }
    // NaN is unequal to itself and therefore needs a check apart from the loop.
    EXPECT_TRUE(std::isnan(roundTrip(std::nan("")).asReal()));
}

TEST_P(PropertyListFormats, DatesRoundTripExactly) {
    // 1900, 2100, 4000, the first and last second of four-digit years, fractions on both sides of
    // the reference date.
    const double seconds[] = {-3187296000.0, 3155673599.0, 63087422400.0, -63113904000.0, 252423993599.75,
                              0.0, 1.25, -0.1, -1e-300, 5e-324, 123456789.123456789, -3187296000.5};
    for (double s : seconds)
        EXPECT_EQ(roundTrip(Date{s}).asDate().secondsSinceReferenceDate, s) << std::to_string(s);
    // Neither format can store a date that is not finite, so the writer must refuse it.
    for (double s : {std::nan(""), std::numeric_limits<double>::infinity()}) expectUnwritable(Date{s}, GetParam());
}

TEST_P(PropertyListFormats, StringsSurviveExactly) {
    std::string controls;
    // Starts at 1 because NUL is refused in strings, and ends at 0x1F, the last control character
    // before the space.
    for (char c = 1; c < 0x20; ++c) controls += c;
    const std::string strings[] = {controls, "a\r\nb\rc", "  ", "\n", "]]>", "\"quotes\" & 'apostrophes'",
                                   "\xEF\xBF\xBF and \xF4\x8F\xBF\xBF", "😀 𝄞 日本語"};
    for (const std::string& s : strings) {
        EXPECT_EQ(roundTrip(s), Value(s));
        // The same text goes through as a dictionary key, which must be escaped with the same
        // care. A raw carriage return would be read back from XML as a newline.
        EXPECT_EQ(roundTrip(Dictionary{{s, 1}}), Value(Dictionary{{s, 1}}));
    }
}

TEST_P(PropertyListFormats, RefusesValuesNoListHolds) {
    // Besides null and NUL there are four kinds of invalid UTF-8: a stray byte FF, a sequence cut
    // off after C3, the surrogate U+D800 encoded in three bytes, and a slash in an overlong
    // two-byte form. The last value has 1025 levels of arrays, more than the writer accepts.
    const Value values[] = {Value(), Value(Value::array({Value()})), Value(std::string("a\0b", 3)),
                            Value(Dictionary{{std::string("k\0", 2), 1}}), Value("a\xff"), Value(Dictionary{{"k\xc3", 1}}),
                            Value("\xed\xa0\x80"), Value("\xc0\xaf"), nested(1025, Value(1))};
    for (const Value& v : values) expectUnwritable(v, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Both, PropertyListFormats, testing::Values(PropertyListFormat::XML, PropertyListFormat::Binary),
                         [](const auto& info) { return info.param == PropertyListFormat::XML ? "XML" : "Binary"; });

TEST(PropertyList, WritesXmlInThePlatformLayout) {
    Data xml = PropertyList::write(
        Value(Dictionary{{"a", Value::array({1})},
                         {"d", Data(60, 7)},
                         {"date", Date{0.5}},
                         {"e", Value::array()},
                         {"f", Value::dictionary()},
                         {"r", 1.0},
                         {"s", "<&>\r\x01\t\n"},
                         {"u", Uid{3}},
                         {"z", Data{}}}),
        PropertyListFormat::XML);
    // The 60 data bytes give 80 base64 digits, broken after 68, so the second line holds the
    // remaining 12. The carriage return and the byte 1 are written as references, while tab and
    // newline stay raw. The UID takes the form of a dictionary with one key, and empty data still
    // has two tags, unlike the empty array.
    EXPECT_EQ(textOf(xml),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n<dict>\n"
              "\t<key>a</key>\n\t<array>\n\t\t<integer>1</integer>\n\t</array>\n"
              "\t<key>d</key>\n\t<data>\n"
              "\tBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcH\n"
              "\tBwcHBwcHBwcH\n"
              "\t</data>\n"
              "\t<key>date</key>\n\t<date>2001-01-01T00:00:00.5Z</date>\n"
              "\t<key>e</key>\n\t<array/>\n"
              "\t<key>f</key>\n\t<dict/>\n"
              "\t<key>r</key>\n\t<real>1</real>\n"
              "\t<key>s</key>\n\t<string>&lt;&amp;&gt;&#13;&#1;\t\n</string>\n"
              "\t<key>u</key>\n\t<dict>\n\t\t<key>CF$UID</key>\n\t\t<integer>3</integer>\n\t</dict>\n"
              "\t<key>z</key>\n\t<data>\n\t</data>\n"
              "</dict>\n</plist>\n");
}

TEST(PropertyList, XmlDatesSpellTheirSecondsExactly) {
    const std::pair<const char*, double> dates[] = {
        {"2001-01-01T00:00:00Z", 0.0},           {"2000-12-31T23:59:59.9Z", -0.1},
        {"1900-01-01T00:00:00Z", -3187296000.0}, {"0001-01-01T00:00:00Z", -63113904000.0},
        {"9999-12-31T23:59:59.75Z", 252423993599.75}, {"4000-02-29T12:00:00Z", 63087422400.0},
    };
    for (const auto& [text, seconds] : dates) {
        std::string element = std::string("<date>") + text + "</date>";
        EXPECT_EQ(xmlValue(element).asDate().secondsSinceReferenceDate, seconds) << text;
        // The same text must come out of the writer, so each spelling in the table has to be the
        // shortest one: -0.1 is 23:59:59.9 on the day before the reference date.
        EXPECT_NE(textOf(PropertyList::write(Date{seconds}, PropertyListFormat::XML)).find(element), std::string::npos)
            << text;
    }
    // As plistlib reads them: parts of the time may be left off; trailing zeros of a fraction say nothing.
    EXPECT_EQ(xmlValue("<date>2001-02-01Z</date>"), Value(Date{31 * 86400.0}));
    // One day and three hours after the reference date: 86400 + 10800 = 97200 seconds.
    EXPECT_EQ(xmlValue("<date>2001-01-02T03Z</date>"), Value(Date{86400.0 + 3 * 3600}));
    EXPECT_EQ(xmlValue("<date> 2001-01-01T00:00:00.500Z </date>"), Value(Date{0.5}));
    // Four-digit years are what the form holds; binary lists hold any finite date.
    for (double s : {-63113904000.5, 252423993600.0, 1e18}) {
        // The first value lies half a second before year 1 and the second is the first second of
        // year 10000, so both sides of the range are tested right at the edge.
        expectUnwritable(Date{s}, PropertyListFormat::XML);
        EXPECT_EQ(PropertyList::read(PropertyList::write(Date{s}, PropertyListFormat::Binary)), Value(Date{s}));
    }
}

TEST(PropertyList, ReadsXmlLeavesAsTheyAreSpelled) {
    // Numbers may have a sign and spaces around them; 1e400 overflows to infinity and 1e-400
    // underflows to zero. A raw line end CR LF becomes one newline, but a carriage return given as
    // a reference stays. The CDATA text joins the text around it, and the comment leaves nothing.
    // Missing base64 padding is accepted. A CF$UID entry makes a UID only with a non-negative
    // integer, and of two equal keys the later value wins: b ends as false.
    const std::pair<const char*, Value> leaves[] = {
        {"<integer>0x10</integer>", 16},
        {"<integer>0XfF</integer>", 255},
        {"<integer>0xFFFFFFFFFFFFFFFF</integer>", std::numeric_limits<uint64_t>::max()},
        {"<integer> +5 </integer>", 5},
        {"<integer>-9223372036854775808</integer>", std::numeric_limits<int64_t>::min()},
        {"<integer>18446744073709551615</integer>", std::numeric_limits<uint64_t>::max()},
        {"<real>-0.0</real>", -0.0},
        {"<real>.5</real>", 0.5},
        {"<real> 2.5e3 </real>", 2500.0},
        {"<real>-inf</real>", -HUGE_VAL},
        {"<real>+Infinity</real>", HUGE_VAL},
        {"<real>1e400</real>", HUGE_VAL},
        {"<real>1e-400</real>", 0.0},
        {"<string>&lt;&amp;&gt;&apos;&quot;&#x1F600;&#65;&#13;</string>", "<&>'\"😀A\r"},
        {"<string>a\r\nb\rc</string>", "a\nb\nc"},
        {"<string>  </string>", "  "},
        {"<string/>", ""},
        {"<string> <![CDATA[ <a> ]]> <!-- c --> b </string>", "  <a>   b "},
        {"<data> AAEC\n\t/w== </data>", Data{0, 1, 2, 0xFF}},
        {"<data>AAECAw</data>", Data{0, 1, 2, 3}},
        {"<data/>", Data{}},
        {"<dict><key>CF$UID</key><integer>18446744073709551615</integer></dict>", Uid{UINT64_MAX}},
        {"<dict><key>CF$UID</key><integer>-1</integer></dict>", Dictionary{{"CF$UID", -1}}},
        {"<dict><key>CF$UID</key><string>7</string></dict>", Dictionary{{"CF$UID", "7"}}},
        {"<dict>\n <key> k </key>\n <true/>\n</dict>", Dictionary{{" k ", true}}},
        {"<dict><key>b</key><true/><key>a</key><false/><key>b</key><false/></dict>",
         Dictionary{{"a", false}, {"b", false}}},
    };
    for (const auto& [element, expected] : leaves) EXPECT_EQ(xmlValue(element), expected) << element;
    // Checked apart from the table because NaN does not compare equal to itself.
    EXPECT_TRUE(std::isnan(xmlValue("<real>NaN</real>").asReal()));
    // Without the <plist> element, with a byte-order mark, with a UTF-8 declaration.
    EXPECT_EQ(PropertyList::read(bytesOf("<true/>")), Value(true));
    EXPECT_EQ(PropertyList::read(bytesOf("\xEF\xBB\xBF<plist><true/></plist>")), Value(true));
    // The encoding name is accepted in lower case as well.
    EXPECT_EQ(PropertyList::read(bytesOf("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<plist><false/></plist>\n")),
              Value(false));
}

TEST(PropertyList, XmlRefusesDictionariesThatWouldReadBackAsUids) {
    // In XML this dictionary is spelled just like Uid{7}, so writing it would change its kind on
    // the way back.
    expectUnwritable(Value(Dictionary{{"CF$UID", 7}}), PropertyListFormat::XML);
    // Binary lists have UIDs of their own: a dictionary that happens to have that key stays one.
    Value dictionary(Dictionary{{"CF$UID", 7}});
    EXPECT_EQ(PropertyList::read(PropertyList::write(dictionary, PropertyListFormat::Binary)), dictionary);
    // A negative number cannot be a UID, so this dictionary is unambiguous and may be written.
    Value notUid(Dictionary{{"CF$UID", -7}});
    EXPECT_EQ(PropertyList::read(PropertyList::write(notUid, PropertyListFormat::XML)), notUid);
}

TEST(PropertyList, XmlUidsAreNoLevelOfNesting) {
    // Two arrays around a UID use exactly the two levels allowed, although the XML spells the UID
    // as a dictionary. With a real empty dictionary in its place the depth is three and the same
    // limit refuses the list.
    Value value = nested(2, Value(Uid{1}));
    PropertyListLimits limits{.maxDepth = 2};
    EXPECT_EQ(PropertyList::read(PropertyList::write(value, PropertyListFormat::XML), nullptr, limits), value);
    expectMalformed(PropertyList::write(nested(2, Value::dictionary()), PropertyListFormat::XML), limits);
}

// Trailer fields of a written binary list.
struct Trailer {
    uint8_t offsetSize, refSize;
    uint64_t objects;
};

// The trailer is the last 32 bytes, so the list must be at least that long. Byte 6 holds the size
// of an offset, byte 7 the size of a reference, and bytes 8 to 15 the number of objects, highest
// byte first.
Trailer trailerOf(const Data& list) {
    const uint8_t* t = list.data() + list.size() - 32;
    uint64_t objects = 0;
    for (int i = 0; i < 8; ++i) objects = (objects << 8) | t[8 + i];
    return {t[6], t[7], objects};
}

// Finds the bytes at any position, without regard to where objects begin, so a needle should start
// with a marker to be telling.
bool contains(const Data& haystack, const Data& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(PropertyList, BinaryWriterStoresEqualScalarsOnceInTheSmallestSizes) {
    Value repeated = Value::array({"x", "x", 1, 1, 1.0, 1.0, true, true, Data{1}, Data{1}, "é", Uid{1}, Uid{1},
                                   Date{1}, Date{1}, -0.0, Value::array(), Value::array()});
    Data list = PropertyList::write(repeated, PropertyListFormat::Binary);
    Trailer t = trailerOf(list);
    EXPECT_EQ(t.objects, 12u);  // the outer array, 9 scalars, -0.0 apart from 0.0, two empty arrays
    // Twelve objects have indexes up to 11, and all of them start within the first 255 bytes, so
    // one byte is enough for both sizes.
    EXPECT_EQ(t.refSize, 1);
    EXPECT_EQ(t.offsetSize, 1);
    EXPECT_TRUE(contains(list, {0x51, 'x'}));           // ASCII
    EXPECT_TRUE(contains(list, {0x61, 0x00, 0xE9}));    // UTF-16
    EXPECT_TRUE(contains(list, {0xAF, 0x10, 18}));      // a count of 15 or more follows the marker
    EXPECT_EQ(PropertyList::read(list), repeated);

    Array distinct;
    // Numbers that all differ cannot be shared, which forces one object per item: 300 integers and
    // the array make 301.
    for (int i = 0; i < 300; ++i) distinct.push_back(1000 + i);
    Data wide = PropertyList::write(Value(distinct), PropertyListFormat::Binary);
    t = trailerOf(wide);
    EXPECT_EQ(t.objects, 301u);
    // Indexes run up to 300, beyond one byte. The array alone takes 604 bytes, so the objects
    // after it start beyond 255 and offsets need two bytes too.
    EXPECT_EQ(t.refSize, 2);
    EXPECT_EQ(t.offsetSize, 2);
    EXPECT_TRUE(contains(wide, {0x11, 0x03, 0xE8}));  // 1000 in two bytes
}

TEST(PropertyList, LimitsBoundTheInput) {
    // Each limit is tried at its exact edge: the list must be refused one below what it needs and
    // read at what it needs. Here that is three levels, as the innermost empty array counts as
    // one.
    Data deep = PropertyList::write(nested(2, Value::array()), PropertyListFormat::Binary);
    Data many = PropertyList::write(Value::array({1, 2, 3, 4}), PropertyListFormat::XML);
    Data deepXml = PropertyList::write(nested(2, Value::dictionary()), PropertyListFormat::XML);
    expectMalformed(deep, {.maxDepth = 2});
    expectMalformed(deepXml, {.maxDepth = 2});
    EXPECT_EQ(PropertyList::read(deepXml, nullptr, {.maxDepth = 3}).size(), 1u);
    // The array and its four integers are five objects.
    expectMalformed(many, {.maxObjects = 4});
    expectMalformed(many, {.maxBytes = many.size() - 1});
    EXPECT_EQ(PropertyList::read(deep, nullptr, {.maxDepth = 3}).size(), 1u);
    EXPECT_EQ(PropertyList::read(many, nullptr, {.maxObjects = 5}).size(), 4u);
    // The limit counts UTF-8 bytes and adds up all strings: four for abcd and two for é make six.
    Data strings = PropertyList::write(Value::array({"abcd", "é"}), PropertyListFormat::XML);
    expectMalformed(strings, {.maxStringBytes = 5});
    EXPECT_EQ(PropertyList::read(strings, nullptr, {.maxStringBytes = 6}).size(), 2u);
}

TEST(PropertyList, TruncatedBinaryListsAreMalformed) {
    Data whole = PropertyList::write(sample(), PropertyListFormat::Binary);
    // Cuts after every byte. The trailer is found from the end of the data, so even the loss of
    // one byte shifts all its fields.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        expectMalformed(Data(whole.begin(), whole.begin() + cut));
    }
}

TEST(PropertyList, TruncatedXmlListsAreMalformed) {
    Data whole = PropertyList::write(sample(), PropertyListFormat::XML);
    // The list ends in a nine-byte closing tag and newline, so stopping here keeps every prefix
    // without a complete plist end tag; a prefix that lost only the newline would still be a whole
    // list. Steps of 7 keep the run short.
    for (size_t cut = 0; cut < whole.size() - 10; cut += 7) {
        SCOPED_TRACE(cut);
        expectMalformed(Data(whole.begin(), whole.begin() + cut));
    }
}

// The name becomes part of the test's name, so it must be unique and hold only letters and digits.
struct BadBinary {
    const char* name;
    BinaryList list;
};

// Takes the list by value, so the shared constant that the cases start from stays as it is.
BinaryList withTrailer(BinaryList l, uint8_t offsetSize, uint8_t refSize) {
    l.offsetSize = offsetSize;
    l.refSize = refSize;
    return l;
}

// A sound list whose array refers twice to the string x. Cases below break one field of it at a
// time, and another test reads it unchanged.
const BinaryList kTwoStrings{{arrayObject({1, 1}), {0x51, 'x'}}, 0};

// A dictionary {key: true}.
BinaryList withKey(Data key) { return BinaryList{{dictionaryObject({1, 2}), std::move(key), {0x09}}, 0}; }

std::vector<BadBinary> badBinaries() {
    BinaryList topOutOfRange = kTwoStrings;
    // With two objects, 2 is the first index out of range.
    topOutOfRange.top = 2;
    BinaryList noObjects;
    // The counts aim at arithmetic. The dictionary claims 2^63 - 1 pairs, whose size in bytes
    // would overflow 64 bits; the string claims 2^32 bytes, which is 0 when cut to 32 bits.
    // StringRunsPastEnd claims ten characters but has two, so the rest would come from the offset
    // table. The two 16-byte integers are 2^64, one above the unsigned range, and a negative
    // number below -2^63. The nine-byte UID is 2^64 + 1. BadLengthMarker has a real where the
    // length's integer belongs.
    std::vector<BadBinary> cases = {
        {"ReferenceOutOfRange", {{arrayObject({5})}, 0}},
        {"SelfReference", {{arrayObject({0})}, 0}},
        {"IndirectCycle", {{arrayObject({1}), arrayObject({2}), arrayObject({0})}, 0}},
        {"TopOutOfRange", topOutOfRange},
        {"NoObjects", noObjects},
        {"OffsetSizeZero", withTrailer(kTwoStrings, 0, 2)},
        {"OffsetSizeThree", withTrailer(kTwoStrings, 3, 2)},
        {"RefSizeZero", withTrailer(kTwoStrings, 4, 0)},
        {"HugeArrayCount", {{{0xAF, 0x13, 0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, 0}},
        {"HugeDictCount", {{{0xDF, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, 0}},
        {"HugeStringLength", {{{0x5F, 0x13, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 'a'}}, 0}},
        {"HugeUtf16Length", {{{0x6F, 0x12, 0x7F, 0xFF, 0xFF, 0xFF, 0, 'a'}}, 0}},
        {"BadLengthMarker", {{{0x5F, 0x22, 0, 0, 0, 0}}, 0}},
        {"StringRunsPastEnd", {{{0x5A, 'a', 'b'}}, 0}},
        {"IntegerTooWide", {{{0x15, 1, 2, 3, 4}}, 0}},
        {"Integer128BeyondRange", {{{0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}}, 0}},
        {"Integer128BelowRange", {{{0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0}}, 0}},
        {"BadRealWidth", {{{0x21, 0, 0}}, 0}},
        {"DateInfinite", {{{0x33, 0x7F, 0xF0, 0, 0, 0, 0, 0, 0}}, 0}},
        {"DateNaN", {{{0x33, 0x7F, 0xF8, 0, 0, 0, 0, 0, 0}}, 0}},
        {"UidBeyond64Bits", {{{0x88, 1, 0, 0, 0, 0, 0, 0, 0, 1}}, 0}},
        {"NullObject", {{{0x00}}, 0}},
        {"SetObject", {{{0xC0}}, 0}},
        {"UnknownMarker", {{{0x70}}, 0}},
        {"NonStringKey", withKey({0x10, 5})},
        {"NulInAsciiKey", withKey(asciiObject(std::string("a\0b", 3)))},
        {"NulInUtf16Key", withKey(utf16Object({'a', 0}))},
        {"NonAsciiKey", withKey(asciiObject("a\xff"))},
        {"NulInAsciiString", {{asciiObject(std::string("a\0b", 3))}, 0}},
        {"NulInUtf16String", {{utf16Object({0})}, 0}},
        {"AsciiStringAbove7F", {{asciiObject("caf\xe9")}, 0}},
        {"LoneHighSurrogate", {{utf16Object({0xD83D, 'a'})}, 0}},
        {"HighSurrogateAtEnd", {{utf16Object({'a', 0xD83D})}, 0}},
        {"LoneLowSurrogate", {{utf16Object({0xDE00})}, 0}},
    };
    return cases;
}

// The test framework finds this overload by argument lookup and prints the name of a failing case
// instead of a dump of its bytes.
void PrintTo(const BadBinary& c, std::ostream* os) { *os << c.name; }

class PropertyListBadBinary : public testing::TestWithParam<BadBinary> {};

TEST_P(PropertyListBadBinary, IsMalformed) { expectMalformed(GetParam().list.bytes()); }

INSTANTIATE_TEST_SUITE_P(Cases, PropertyListBadBinary, testing::ValuesIn(badBinaries()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PropertyList, SharedBinaryReferencesAreNotCycles) {
    // Object 1 is reached twice, but not from within itself. Only an object met again while it is
    // still being read makes a cycle.
    EXPECT_EQ(PropertyList::read(kTwoStrings.bytes()), Value(Value::array({"x", "x"})));
}

// The check goes a word at a time, with overlapping words at the ends.
TEST(PropertyList, BinaryAsciiStringsAreCheckedAtEveryLengthAndPosition) {
    // Lengths from 1 to 20 cover strings shorter than an eight-byte word, of exactly one or two
    // words, and with a rest behind them.
    for (size_t length = 1; length <= 20; ++length) {
        std::string clean(length, 'a');
        EXPECT_EQ(PropertyList::read(BinaryList{{asciiObject(clean)}, 0}.bytes()), Value(clean)) << length;
        for (size_t at = 0; at < length; ++at) {
            // NUL is the one ASCII value refused, 0x80 is the first value above ASCII and 0xff the
            // last, so a check that looks at the top bit alone would miss the first.
            for (char bad : {'\0', '\x80', '\xff'}) {
                std::string s = clean;
                s[at] = bad;
                SCOPED_TRACE(std::to_string(length) + " " + std::to_string(at));
                expectMalformed(BinaryList{{asciiObject(s)}, 0}.bytes());
            }
        }
    }
}

TEST(PropertyList, ReadsBinaryUtf16Strings) {
    EXPECT_EQ(PropertyList::read(BinaryList{{utf16Object({})}, 0}.bytes()), Value(""));
    // The first two units are a surrogate pair that must join into one character: 0x10000 + 0x3D *
    // 0x400 + 0x200 = 0x1F600.
    EXPECT_EQ(PropertyList::read(BinaryList{{utf16Object({0xD83D, 0xDE00, 0xE9, 'a'})}, 0}.bytes()), Value("😀éa"));
}

// An array of `count` references to one string of `length` bytes: small to store, each reference
// read as a copy.
BinaryList repeatedString(uint16_t count, uint32_t length) {
    // The low half F says that the count follows as an integer object, here 0x11 with two bytes.
    // The string below does the same with 0x12 and four bytes.
    Data array{0xAF, 0x11};
    appendBigEndian(array, count, 2);
    for (uint16_t i = 0; i < count; ++i) appendBigEndian(array, 1, 2);
    Data string{0x5F, 0x12};
    appendBigEndian(string, length, 4);
    string.insert(string.end(), length, 'x');
    return BinaryList{{array, string}, 0};
}

TEST(PropertyList, RepeatedBinaryStringsCountEveryCopy) {
    Data small = repeatedString(100, 1000).bytes();
    // A hundred references to 1000 bytes count as 100000 bytes, although the string is stored
    // once. One less is refused, and exactly that many are read.
    expectMalformed(small, {.maxStringBytes = 99999});
    EXPECT_EQ(PropertyList::read(small, nullptr, {.maxStringBytes = 100000}).size(), 100u);
    // 2 MB of copies from a list of 5 KB.
    expectMalformed(repeatedString(2048, 1 << 10).bytes(), {.maxStringBytes = 1 << 20});
}

// Level k is an array referring twice to level k + 1: 2^(levels + 1) - 1 values once read.
BinaryList doublingArrays(uint64_t levels) {
    BinaryList dag;
    // Object k refers to object k + 1 twice, and the last object is the value true. With one level
    // this gives an array of two trues, so 2^2 - 1 = 3 values.
    for (uint64_t k = 0; k < levels; ++k) dag.objects.push_back(arrayObject({k + 1, k + 1}));
    dag.objects.push_back({0x09});
    return dag;
}

TEST(PropertyList, SharedBinaryContainersCountEveryCopy) {
    Data ten = doublingArrays(10).bytes();
    // Ten levels give 2^11 - 1 = 2047 values from only eleven stored objects.
    expectMalformed(ten, {.maxObjects = 2046});
    EXPECT_EQ(PropertyList::read(ten, nullptr, {.maxObjects = 2047}).size(), 2u);
    // 2^41 values if shared references were expanded freely.
    expectMalformed(doublingArrays(40).bytes(), {.maxObjects = 100000});
}

TEST(PropertyList, CorruptedTrailerAndOffsetsAreMalformed) {
    Data good = PropertyList::write(sample(), PropertyListFormat::Binary);
    // Every trailer byte that matters, and each offset-table entry, set to extreme values.
    size_t trailer = good.size() - 32;
    size_t table = 0;
    // Bytes 24 to 31 of the trailer hold the position of the offset table, highest byte first.
    for (int i = 0; i < 8; ++i) table = (table << 8) | good[trailer + 24 + i];
    for (size_t at = trailer + 6; at < good.size(); ++at) {
        for (uint8_t v : {uint8_t(0x00), uint8_t(0x7F), uint8_t(0xFF)}) {
            Data bad = good;
            // An unchanged byte would leave a sound list, which is read without an error.
            if (bad[at] == v) continue;
            bad[at] = v;
            SCOPED_TRACE(at);
            // A changed top-object index may still name a valid object.
            if (at >= trailer + 16 && at < trailer + 24) {
                // Either result is accepted, but a refusal must still carry the right name.
                try { PropertyList::read(bad); } catch (const Exception& e) { EXPECT_STREQ(e.name().c_str(), Exception::Malformed); }
            } else {
                expectMalformed(bad);
            }
        }
    }
    uint8_t offsetSize = good[trailer + 6];
    for (size_t at = table; at < trailer; at += offsetSize) {
        Data bad = good;
        // Sets the entry to the largest offset its width can hold. This is done for each object in
        // turn, because the reader must check the offset of every one of them.
        for (size_t i = 0; i < offsetSize; ++i) bad[at + i] = 0xFF;
        expectMalformed(bad);
    }
}

TEST(PropertyList, DeepBinaryNestingIsMalformed) {
    BinaryList chain;
    const uint64_t depth = 100000;
    // Two-byte references end at 65535, too few for 100000 objects. The width set here must match
    // the 4 passed to appendBigEndian below.
    chain.refSize = 4;
    for (uint64_t i = 0; i + 1 < depth; ++i) {
        chain.objects.push_back({0xA1});
        // The array was pushed just before as object i; its single reference leads to the next
        // one.
        appendBigEndian(chain.objects[i], i + 1, 4);
    }
    chain.objects.push_back({0xA0});
    // The depth limit has to stop the reader early, as a recursion of 100000 levels could exhaust
    // the stack.
    expectMalformed(chain.bytes());
}

struct BadXml {
    const char* name;
    // A string object and not a character pointer, because one case holds a NUL in the middle of
    // its text.
    std::string text;
};

std::vector<BadXml> badXmls() {
    // RawNul passes its length of 34, as the text would otherwise end at the NUL and test a
    // missing end tag instead. The two keys of KeyNotUtf8 differ only in an invalid byte and would
    // become equal if such bytes were replaced. Both integers lie one step outside the range,
    // 0x110000 is one above the last Unicode character, and 2001 had no 29 February. Five base64
    // digits leave six bits over, too few for a byte.
    return {
        {"Empty", ""},
        {"Whitespace", "   \n"},
        {"NoPlist", "hello world"},
        {"TextBeforeRoot", "junk <plist><true/></plist>"},
        {"TwoRoots", "<plist><true/></plist><plist><true/></plist>"},
        {"EmptyPlist", "<plist></plist>"},
        {"TwoValuesInPlist", "<plist><true/><false/></plist>"},
        {"WrongCloseTag", "<plist><array><string>x</array></plist>"},
        {"Unbalanced", "<plist><dict><key>a</key><string>b</string></plist>"},
        {"CloseWithoutOpen", "<plist></array></plist>"},
        {"UnterminatedTag", "<plist><array"},
        {"UnterminatedComment", "<plist><!-- x"},
        {"KeyWithoutValue", "<plist><dict><key>a</key></dict></plist>"},
        {"ValueWithoutKey", "<plist><dict><string>a</string></dict></plist>"},
        {"TwoKeysInARow", "<plist><dict><key>a</key><key>b</key><true/></dict></plist>"},
        {"TextInArray", "<plist><array>x<true/></array></plist>"},
        {"TextInTrue", "<plist><true>yes</true></plist>"},
        {"ElementInString", "<plist><string>a<b/>c</string></plist>"},
        {"UnknownTag", "<plist><banana/></plist>"},
        {"BadInteger", "<plist><integer>12x</integer></plist>"},
        {"EmptyInteger", "<plist><integer/></plist>"},
        {"NegativeHexInteger", "<plist><integer>-0x10</integer></plist>"},
        {"IntegerAbove64Bits", "<plist><integer>18446744073709551616</integer></plist>"},
        {"IntegerBelow64Bits", "<plist><integer>-9223372036854775809</integer></plist>"},
        {"BadReal", "<plist><real>1.5x</real></plist>"},
        {"HexReal", "<plist><real>0x10</real></plist>"},
        {"YearZero", "<plist><date>0000-01-01T00:00:00Z</date></plist>"},
        {"NoSuchDay", "<plist><date>2001-02-29T00:00:00Z</date></plist>"},
        {"DateWithoutZ", "<plist><date>2001-01-01T00:00:00</date></plist>"},
        {"DateWithoutDay", "<plist><date>2001-02Z</date></plist>"},
        {"EmptyFraction", "<plist><date>2001-01-01T00:00:00.Z</date></plist>"},
        {"Base64BadCharacter", "<plist><data>AA*B</data></plist>"},
        {"Base64AfterPadding", "<plist><data>AA==AA==</data></plist>"},
        {"Base64OneDigitOver", "<plist><data>AAAAA</data></plist>"},
        {"UnknownEntity", "<plist><string>&nbsp;</string></plist>"},
        {"UnterminatedEntity", "<plist><string>a &amp b</string></plist>"},
        {"NulCharacterReference", "<plist><dict><key>a&#0;</key><true/></dict></plist>"},
        {"SurrogateReference", "<plist><string>&#xD800;</string></plist>"},
        {"ReferenceBeyondUnicode", "<plist><string>&#x110000;</string></plist>"},
        {"RawNul", std::string("<plist><string>a\0</string></plist>", 34)},
        {"RawByteNotUtf8", "<plist><string>a\xff</string></plist>"},
        {"KeyNotUtf8", "<plist><dict><key>a\xff</key><true/><key>a\xfe</key><false/></dict></plist>"},
        {"OtherEncoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><true/></plist>"},
        {"EntityDefinition", "<!DOCTYPE plist [<!ENTITY a \"aaaa\">]><plist><string>&a;</string></plist>"},
    };
}

void PrintTo(const BadXml& c, std::ostream* os) { *os << c.name; }

class PropertyListBadXml : public testing::TestWithParam<BadXml> {};

// The conversion takes the whole string by its length, so a NUL in the text reaches the reader.
TEST_P(PropertyListBadXml, IsMalformed) { expectMalformed(bytesOf(GetParam().text)); }

INSTANTIATE_TEST_SUITE_P(Cases, PropertyListBadXml, testing::ValuesIn(badXmls()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PropertyList, DeepXmlNestingIsMalformed) {
    std::string text = "<plist>";
    // All the arrays are closed again, so the depth is the only thing wrong with the text.
    for (int i = 0; i < 100000; ++i) text += "<array>";
    for (int i = 0; i < 100000; ++i) text += "</array>";
    expectMalformed(bytesOf(text + "</plist>"));
}

TEST(PropertyList, RandomAndMutatedInputKeepsTheRoundTrip) {
    // A fixed seed repeats the same 3000 inputs in each run, so the round number printed with a
    // failure is enough to find its input again.
    std::mt19937 rng(12345);
    Data binary = PropertyList::write(sample(), PropertyListFormat::Binary);
    Data xml = PropertyList::write(sample(), PropertyListFormat::XML);
    for (int round = 0; round < 3000; ++round) {
        Data input;
        // The rounds take turns between random bytes, a damaged binary list and a damaged XML
        // list. Some damaged inputs are still readable, so the check accepts a refusal and
        // otherwise demands that the value survives writing; an empty text means success.
        switch (round % 3) {
        case 0:
            input.resize(8 + rng() % 200);
            for (auto& b : input) b = uint8_t(rng());
            // Random bytes rarely begin with the binary signature, so every second input of this
            // kind gets it and reaches the binary reader. The minimum size of 8 leaves room for
            // it.
            if (round % 2) std::copy_n("bplist00", 8, input.begin());
            break;
        case 1:
            input = binary;
            // Spares the first eight bytes, since a damaged signature would keep the input from
            // being taken for a binary list.
            for (int i = 0; i < 4; ++i) input[8 + rng() % (input.size() - 8)] = uint8_t(rng());
            break;
        default:
            input = xml;
            // Draws from characters that matter to an XML parser. The modulus 7 includes the NUL
            // written at the end of the literal.
            for (int i = 0; i < 4; ++i) input[rng() % input.size()] = "<>/&;x\0"[rng() % 7];
            break;
        }
        EXPECT_EQ(pvfuzz::checkPropertyListRoundTrip(input.data(), input.size()), "") << round;
    }
}

}  // namespace

// A long array of dictionaries, which the binary reader reads in runs on several threads: 200 items
// {"a": "xy", "b": true} sharing their keys and values, of which `odd` items are replaced.
BinaryList longArray(const std::map<size_t, Data>& odd = {}) {
    // Object 0 is the array and objects 1 to 200 are its items, so the shared scalars follow as
    // 201 for a, 202 for xy, 203 for b and 204 for true. The tests below use these numbers
    // directly, so the order of the pushes must not change.
    constexpr uint64_t items = 200, a = items + 1, xy = a + 1, b = a + 2, yes = a + 3;
    BinaryList list;
    Data top = pvtest::markerWithCount(0xA0, items);
    for (uint64_t i = 0; i < items; ++i) appendBigEndian(top, i + 1, 2);
    list.objects.push_back(top);
    // The keys of the map are positions in the array from 0, one less than the object's index. A
    // dictionary object lists all its key references first and then the values.
    for (size_t i = 0; i < items; ++i)
        list.objects.push_back(odd.count(i) ? odd.at(i) : dictionaryObject({a, b, xy, yes}));
    for (Data scalar : {asciiObject("a"), asciiObject("xy"), asciiObject("b"), Data{0x09}})
        list.objects.push_back(scalar);
    // No item refers to this object by default, and the list still reads: the reader judges only
    // objects that it reaches.
    list.objects.push_back(asciiObject(std::string("x\0y", 3)));  // 205: a string no list may hold
    list.objects.push_back(arrayObject({}));                      // 206
    return list;
}

// Compares the whole reason, not just the error's name, because the tests below must tell which of
// two faults was reported.
void expectMalformedBecause(const Data& bytes, const std::string& reason, const PropertyListLimits& limits = {}) {
    try {
        PropertyList::read(bytes, nullptr, limits);
        ADD_FAILURE() << "read succeeded";
    } catch (const Exception& e) {
        EXPECT_EQ(e.reason(), "property list: " + reason);
    }
}

// Read in runs, a long array gives what a reading in order gives: the same values, the limits to
// the value, and the error that an item met first in order causes, wherever the runs are cut.
TEST(PropertyList, LongBinaryArraysReadAsInOrder) {
    Value item(Dictionary{{"a", "xy"}, {"b", true}});
    Value nestedItem(Dictionary{{"a", Value::array()}, {"b", true}});
    Array expected(200, item);
    // The item at 150 has the empty array, object 206, in place of xy, which adds a third level
    // and takes two bytes of strings away.
    expected[150] = nestedItem;
    const Data list = longArray({{150, dictionaryObject({201, 203, 206, 204})}}).bytes();
    EXPECT_EQ(PropertyList::read(list), Value(expected));

    // 1 array, 200 items, 2 entries each; 4 bytes of strings per item but the nested one (2).
    EXPECT_EQ(PropertyList::read(list, nullptr, {.maxObjects = 601, .maxStringBytes = 798}).size(), 200u);
    // One below the exact total of 601. Threads that each counted only their own run would stay
    // under the limit and miss this.
    expectMalformedBecause(list, "too many objects", {.maxObjects = 600});
    expectMalformedBecause(list, "too many bytes of strings and data", {.maxStringBytes = 797});
    EXPECT_EQ(PropertyList::read(list, nullptr, {.maxDepth = 3}).size(), 200u);
    // The top array and an item make two levels; only the array inside item 150 needs the third.
    expectMalformedBecause(list, "nested too deeply", {.maxDepth = 2});

    const Data cycle = arrayObject({0});           // an item holding the array itself
    // Object 205 is the value of a here, so the item fails on its string.
    const Data nul = dictionaryObject({201, 203, 205, 204});
    // The first and the last item and two between them, so that the fault falls at different
    // places of a run.
    for (size_t first : {0, 37, 120, 199}) {
        SCOPED_TRACE(first);
        expectMalformedBecause(longArray({{first, cycle}}).bytes(), "reference cycle");
        // With the fault already at 199, the map below would get the same key twice and keep only
        // the first entry.
        if (first == 199) continue;
        // Two faults of different kinds, tried both ways round. The earlier item's error must be
        // reported even if another thread meets the later one first.
        expectMalformedBecause(longArray({{first, cycle}, {199, nul}}).bytes(), "reference cycle");
        expectMalformedBecause(longArray({{first, nul}, {199, cycle}}).bytes(), "string holds a NUL character");
    }
}
