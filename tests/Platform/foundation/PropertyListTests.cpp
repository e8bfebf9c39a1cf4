#include <Platform/foundation/Exception.h>
#include <Platform/foundation/PropertyList.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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

namespace {

Data bytesOf(const std::string& s) { return Data(s.begin(), s.end()); }

void appendBigEndian(Data& out, uint64_t v, size_t n) {
    for (size_t i = n; i-- > 0;) out.push_back(uint8_t(v >> (8 * i)));
}

// A binary list assembled by hand from encoded objects, for inputs no writer makes.
struct BinaryList {
    std::vector<Data> objects;
    uint64_t top = 0;
    uint8_t refSize = 2;
    uint8_t offsetSize = 4;

    Data bytes() const {
        Data out = bytesOf("bplist00");
        std::vector<uint64_t> offsets;
        for (const Data& o : objects) {
            offsets.push_back(out.size());
            out.insert(out.end(), o.begin(), o.end());
        }
        uint64_t table = out.size();
        for (uint64_t o : offsets) appendBigEndian(out, o, offsetSize);
        out.insert(out.end(), 6, 0);
        out.push_back(offsetSize);
        out.push_back(refSize);
        appendBigEndian(out, objects.size(), 8);
        appendBigEndian(out, top, 8);
        appendBigEndian(out, table, 8);
        return out;
    }
};

// An array object (marker 0xA) referring to `refs`, with 2-byte references.
Data arrayObject(std::initializer_list<uint64_t> refs) {
    Data o{uint8_t(0xA0 | refs.size())};
    for (uint64_t r : refs) appendBigEndian(o, r, 2);
    return o;
}

void expectMalformed(const Data& bytes, const PropertyListLimits& limits = {}) {
    try {
        Value v = PropertyList::read(bytes, nullptr, limits);
        ADD_FAILURE() << "read succeeded: " << v.description().substr(0, 200);
    } catch (const Exception& e) {
        EXPECT_STREQ(e.name().c_str(), Exception::Malformed) << e.reason();
        EXPECT_FALSE(e.reason().empty());
    }
}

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
        {"string", "a < b & c > d 😀"},
        {"empty", ""},
        {"list", Value::array({Value::dictionary(), Value::array(), Data{}})},
    });
}

class PropertyListFormats : public testing::TestWithParam<PropertyListFormat> {};

TEST_P(PropertyListFormats, RoundTripKeepsKinds) {
    Value value = sample();
    PropertyListFormat found{};
    Value back = PropertyList::read(PropertyList::write(value, GetParam()), &found);
    EXPECT_EQ(found, GetParam());
    EXPECT_EQ(back, value) << back.description();
    EXPECT_TRUE(back.get("huge").isUnsignedInteger());
    EXPECT_EQ(back.get("negative").asInteger(), -7);
}

TEST_P(PropertyListFormats, RealsRoundTripExactly) {
    const double reals[] = {0.1, 1e300, -1e-300, 5e-324, 1.0 / 3, std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
    for (double d : reals) EXPECT_EQ(PropertyList::read(PropertyList::write(d, GetParam())), Value(d)) << d;
    EXPECT_TRUE(std::isnan(PropertyList::read(PropertyList::write(std::nan(""), GetParam())).asReal()));
}

TEST_P(PropertyListFormats, DatesKeepTheirRange) {
    // libplist holds int32 seconds since 2001; the extremes survive, anything beyond is refused.
    for (double s : {-2147483647.0, 2147483647.0, 0.0})
        EXPECT_EQ(PropertyList::read(PropertyList::write(Date{s}, GetParam())).asDate().secondsSinceReferenceDate, s);
    for (double s : {-2147483649.0, 2147483648.0, 1e18, std::nan("")}) {
        try {
            PropertyList::write(Date{s}, GetParam());
            ADD_FAILURE() << s;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.name().c_str(), Exception::InvalidArgument);
        }
    }
}

TEST_P(PropertyListFormats, RefusesValuesNoListHolds) {
    const Value values[] = {Value(), Value(Value::array({Value()})), Value(std::string("a\0b", 3)),
                            Value(Dictionary{{std::string("k\0", 2), 1}}), Value(Uid{uint64_t(1) << 32})};
    for (const Value& v : values) {
        try {
            PropertyList::write(v, GetParam());
            ADD_FAILURE();
        } catch (const Exception& e) {
            EXPECT_STREQ(e.name().c_str(), Exception::InvalidArgument);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Both, PropertyListFormats, testing::Values(PropertyListFormat::XML, PropertyListFormat::Binary),
                         [](const auto& info) { return info.param == PropertyListFormat::XML ? "XML" : "Binary"; });

TEST(PropertyList, WritesXmlWithDoctypeAndTabs) {
    Data xml = PropertyList::write(Value(Dictionary{{"a", Value::array({1})}}), PropertyListFormat::XML);
    EXPECT_EQ(std::string(xml.begin(), xml.end()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n<dict>\n\t<key>a</key>\n\t<array>\n\t\t<integer>1</integer>\n\t</array>\n"
              "</dict>\n</plist>\n");
}

TEST(PropertyList, NegativeZeroKeepsItsSignInBinaryOnly) {
    // libplist's XML writer prints -0.0 as "0.0".
    EXPECT_TRUE(std::signbit(PropertyList::read(PropertyList::write(-0.0, PropertyListFormat::Binary)).asReal()));
    EXPECT_FALSE(std::signbit(PropertyList::read(PropertyList::write(-0.0, PropertyListFormat::XML)).asReal()));
}

TEST(PropertyList, ReadsXmlUidDictionariesAsUids) {
    Value v = PropertyList::read(bytesOf(
        "<plist><array><dict><key>CF$UID</key><integer>7</integer></dict>"
        "<dict><key>CF$UID</key><string>7</string></dict></array></plist>"));
    EXPECT_EQ(v.at(0), Value(Uid{7}));
    EXPECT_TRUE(v.at(1).isDictionary());

    // Binary lists have UIDs of their own: a dictionary that happens to have that key stays one.
    Value dictionary(Dictionary{{"CF$UID", 7}});
    EXPECT_EQ(PropertyList::read(PropertyList::write(dictionary, PropertyListFormat::Binary)), dictionary);
}

TEST(PropertyList, ReadsXmlEntitiesAndIntegerEdges) {
    Value v = PropertyList::read(bytesOf(
        "<?xml version=\"1.0\"?><!-- <dict> --><plist version=\"1.0\"><array>"
        "<string>&lt;&amp;&gt;&#x1F600;</string><integer> -9223372036854775808 </integer>"
        "<integer>18446744073709551615</integer><true/><false/></array></plist>"));
    EXPECT_EQ(v, Value(Value::array({"<&>😀", std::numeric_limits<int64_t>::min(),
                                     std::numeric_limits<uint64_t>::max(), true, false})));
}

TEST(PropertyList, LimitsBoundTheInput) {
    Data deep = PropertyList::write(Value::array({Value::array({Value::array({})})}), PropertyListFormat::Binary);
    Data many = PropertyList::write(Value::array({1, 2, 3, 4}), PropertyListFormat::XML);
    Data deepXml = PropertyList::write(Value::array({Value::array({Value::dictionary()})}), PropertyListFormat::XML);
    expectMalformed(deep, {.maxDepth = 2});
    expectMalformed(deepXml, {.maxDepth = 2});
    EXPECT_EQ(PropertyList::read(deepXml, nullptr, {.maxDepth = 3}).size(), 1u);
    expectMalformed(many, {.maxObjects = 4});
    expectMalformed(many, {.maxBytes = many.size() - 1});
    EXPECT_EQ(PropertyList::read(deep, nullptr, {.maxDepth = 3}).size(), 1u);
    EXPECT_EQ(PropertyList::read(many, nullptr, {.maxObjects = 5}).size(), 4u);
}

TEST(PropertyList, TruncatedBinaryListsAreMalformed) {
    Data whole = PropertyList::write(sample(), PropertyListFormat::Binary);
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        expectMalformed(Data(whole.begin(), whole.begin() + cut));
    }
}

TEST(PropertyList, TruncatedXmlListsAreMalformed) {
    Data whole = PropertyList::write(sample(), PropertyListFormat::XML);
    for (size_t cut = 0; cut < whole.size() - 10; cut += 7) {
        SCOPED_TRACE(cut);
        expectMalformed(Data(whole.begin(), whole.begin() + cut));
    }
}

struct BadBinary {
    const char* name;
    BinaryList list;
};

BinaryList withTrailer(BinaryList l, uint8_t offsetSize, uint8_t refSize) {
    l.offsetSize = offsetSize;
    l.refSize = refSize;
    return l;
}

const BinaryList kTwoStrings{{arrayObject({1, 1}), {0x51, 'x'}}, 0};

std::vector<BadBinary> badBinaries() {
    BinaryList topOutOfRange = kTwoStrings;
    topOutOfRange.top = 2;
    BinaryList noObjects;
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
        {"BadRealWidth", {{{0x21, 0, 0}}, 0}},
        {"DateBeyondRange", {{{0x33, 0x43, 0xE0, 0, 0, 0, 0, 0, 0}}, 0}},
        {"DateNaN", {{{0x33, 0x7F, 0xF8, 0, 0, 0, 0, 0, 0}}, 0}},
        {"UidTooWide", {{{0x87, 0, 0, 0, 0, 0, 0, 0, 1}}, 0}},
        {"NullObject", {{{0x00}}, 0}},
        {"UnknownMarker", {{{0x70}}, 0}},
        {"NonStringKey", {{{0xD1, 0, 1, 0, 1}, {0x10, 5}}, 0}},
        {"NulInAsciiKey", {{{0xD1, 0, 1, 0, 2}, {0x53, 'a', 0, 'b'}, {0x09}}, 0}},
        {"NulInUtf16Key", {{{0xD1, 0, 1, 0, 2}, {0x62, 0, 'a', 0, 0}, {0x09}}, 0}},
    };
    return cases;
}

void PrintTo(const BadBinary& c, std::ostream* os) { *os << c.name; }

class PropertyListBadBinary : public testing::TestWithParam<BadBinary> {};

TEST_P(PropertyListBadBinary, IsMalformed) { expectMalformed(GetParam().list.bytes()); }

INSTANTIATE_TEST_SUITE_P(Cases, PropertyListBadBinary, testing::ValuesIn(badBinaries()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PropertyList, SharedBinaryReferencesAreNotCycles) {
    EXPECT_EQ(PropertyList::read(kTwoStrings.bytes()), Value(Value::array({"x", "x"})));
}

// An array of `count` references to one string of `length` bytes: small to store, each reference
// read as a copy.
BinaryList repeatedString(uint16_t count, uint32_t length) {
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
    expectMalformed(small, {.maxStringBytes = 99999});
    EXPECT_EQ(PropertyList::read(small, nullptr, {.maxStringBytes = 100000}).size(), 100u);
    // 2 GB of copies from a list of 1 MB.
    expectMalformed(repeatedString(2048, 1 << 20).bytes());
}

// Level k is an array referring twice to level k + 1: 2^(levels + 1) - 1 values once read.
TEST(PropertyList, SharedBinaryContainersCannotExpandPastTheDefaultLimit) {
    BinaryList dag;
    const uint64_t levels = 22;
    for (uint64_t k = 0; k < levels; ++k) dag.objects.push_back(arrayObject({k + 1, k + 1}));
    dag.objects.push_back({0x09});
    expectMalformed(dag.bytes());
}

TEST(PropertyList, CorruptedTrailerAndOffsetsAreMalformed) {
    Data good = PropertyList::write(sample(), PropertyListFormat::Binary);
    // Every trailer byte that matters, and each offset-table entry, set to extreme values.
    size_t trailer = good.size() - 32;
    size_t table = 0;
    for (int i = 0; i < 8; ++i) table = (table << 8) | good[trailer + 24 + i];
    for (size_t at = trailer + 6; at < good.size(); ++at) {
        for (uint8_t v : {uint8_t(0x00), uint8_t(0x7F), uint8_t(0xFF)}) {
            Data bad = good;
            if (bad[at] == v) continue;
            bad[at] = v;
            SCOPED_TRACE(at);
            // A changed top-object index may still name a valid object.
            if (at >= trailer + 16 && at < trailer + 24) {
                try { PropertyList::read(bad); } catch (const Exception& e) { EXPECT_STREQ(e.name().c_str(), Exception::Malformed); }
            } else {
                expectMalformed(bad);
            }
        }
    }
    uint8_t offsetSize = good[trailer + 6];
    for (size_t at = table; at < trailer; at += offsetSize) {
        Data bad = good;
        for (size_t i = 0; i < offsetSize; ++i) bad[at + i] = 0xFF;
        expectMalformed(bad);
    }
}

TEST(PropertyList, DeepBinaryNestingIsMalformed) {
    BinaryList chain;
    const uint64_t depth = 100000;
    for (uint64_t i = 0; i + 1 < depth; ++i) chain.objects.push_back(arrayObject({0}));
    chain.refSize = 4;
    for (uint64_t i = 0; i + 1 < depth; ++i) {
        chain.objects[i] = {0xA1};
        appendBigEndian(chain.objects[i], i + 1, 4);
    }
    chain.objects.push_back({0xA0});
    expectMalformed(chain.bytes());
}

TEST(PropertyList, BinaryReferenceExplosionIsBounded) {
    // Each array refers twice to the next: 2^40 visits if shared references were expanded freely.
    BinaryList dag;
    for (uint64_t i = 0; i < 40; ++i) dag.objects.push_back(arrayObject({i + 1, i + 1}));
    dag.objects.push_back({0x51, 'x'});
    expectMalformed(dag.bytes());
}

struct BadXml {
    const char* name;
    std::string text;
};

std::vector<BadXml> badXmls() {
    return {
        {"Empty", ""},
        {"Whitespace", "   \n"},
        {"NoPlist", "hello world"},
        {"WrongCloseTag", "<plist><array><string>x</array></plist>"},
        {"Unbalanced", "<plist><dict><key>a</key><string>b</string></plist>"},
        {"CloseWithoutOpen", "<plist></array></plist>"},
        {"UnterminatedTag", "<plist><array"},
        {"UnterminatedComment", "<plist><!-- x"},
        {"KeyWithoutValue", "<plist><dict><key>a</key></dict></plist>"},
        {"ValueWithoutKey", "<plist><dict><string>a</string></dict></plist>"},
        {"UnknownTag", "<plist><banana/></plist>"},
        {"BadInteger", "<plist><integer>12x</integer></plist>"},
        {"IntegerAbove64Bits", "<plist><integer>18446744073709551616</integer></plist>"},
        {"IntegerBelow64Bits", "<plist><integer>-9223372036854775809</integer></plist>"},
        {"DateBeyondRange", "<plist><date>1900-01-01T00:00:00Z</date></plist>"},
        {"TwoKeysInARow", "<plist><dict><key>a</key><key>b</key><true/></dict></plist>"},
        {"NulCharacterReference", "<plist><dict><key>a&#0;</key><true/></dict></plist>"},
        {"SurrogateReference", "<plist><string>&#xD800;</string></plist>"},
        {"RawNul", std::string("<plist><string>a\0</string></plist>", 34)},
        {"EntityDefinition", "<!DOCTYPE plist [<!ENTITY a \"aaaa\">]><plist><string>&a;</string></plist>"},
    };
}

void PrintTo(const BadXml& c, std::ostream* os) { *os << c.name; }

class PropertyListBadXml : public testing::TestWithParam<BadXml> {};

TEST_P(PropertyListBadXml, IsMalformed) { expectMalformed(bytesOf(GetParam().text)); }

INSTANTIATE_TEST_SUITE_P(Cases, PropertyListBadXml, testing::ValuesIn(badXmls()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PropertyList, DeepXmlNestingIsMalformed) {
    std::string text = "<plist>";
    for (int i = 0; i < 100000; ++i) text += "<array>";
    for (int i = 0; i < 100000; ++i) text += "</array>";
    expectMalformed(bytesOf(text + "</plist>"));
}

TEST(PropertyList, RandomAndMutatedInputNeverCrashes) {
    std::mt19937 rng(12345);
    Data binary = PropertyList::write(sample(), PropertyListFormat::Binary);
    Data xml = PropertyList::write(sample(), PropertyListFormat::XML);
    for (int round = 0; round < 3000; ++round) {
        Data input;
        switch (round % 3) {
        case 0:
            input.resize(8 + rng() % 200);
            for (auto& b : input) b = uint8_t(rng());
            if (round % 2) std::copy_n("bplist00", 8, input.begin());
            break;
        case 1:
            input = binary;
            for (int i = 0; i < 4; ++i) input[8 + rng() % (input.size() - 8)] = uint8_t(rng());
            break;
        default:
            input = xml;
            for (int i = 0; i < 4; ++i) input[rng() % input.size()] = "<>/&;x\0"[rng() % 7];
            break;
        }
        try {
            PropertyList::read(input);
        } catch (const Exception& e) {
            EXPECT_STREQ(e.name().c_str(), Exception::Malformed) << e.reason();
        }
    }
}

}  // namespace
