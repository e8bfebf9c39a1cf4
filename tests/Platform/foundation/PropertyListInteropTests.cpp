// Property lists against Python's plistlib, an independent implementation: what we write it reads
// with the same values, and what it writes we read with the same values. Both sides are compared
// through the canonical JSON text of tests/support/plist_interop.py.
#include <Platform/foundation/PropertyList.h>

#include <Platform/foundation/Exception.h>

#include <tests/support/BinaryPropertyList.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using platform::Array;
using platform::Data;
using platform::Date;
using platform::Dictionary;
using platform::PropertyList;
using platform::PropertyListFormat;
using platform::Uid;
using platform::Value;

namespace {

// Two lower-case digits per byte, high half first: the bytes 0x0a 0xfe give "0afe".
std::string hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// Strings go into the JSON as the hex of their bytes, so quotes, control characters and non-ASCII
// text need no escaping: "é" in UTF-8 becomes "c3a9".
std::string hex(const std::string& s) { return hex(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// The canonical JSON of a value, as plist_interop.py prints it.
std::string canonical(const Value& v) {
    // Each value carries a tag for its kind, so that true, 1 and 1.0 give three different texts
    // and a list that changes a kind on the way fails the comparison.
    switch (v.kind()) {
    case Value::Kind::Bool:
        return std::string("[\"bool\",") + (v.asBool() ? "true]" : "false]");
    case Value::Kind::Integer:
        // Integers are printed as decimal strings, not JSON numbers, which many parsers round to a
        // double. Values above the signed range, such as 2^63, have to go through the unsigned
        // accessor.
        return "[\"int\",\"" +
               (v.isUnsignedInteger() ? std::to_string(v.asUnsignedInteger()) : std::to_string(v.asInteger())) +
               "\"]";
    case Value::Kind::Real: {
        double d = v.asReal();
        // NaN has many bit patterns, and the two sides may pick different ones, so all of them
        // share one spelling.
        if (std::isnan(d)) return "[\"real\",\"nan\"]";
        uint8_t bytes[8];
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        // Prints the bit pattern with the highest byte first on any machine: 1.0 gives
        // 3ff0000000000000. Comparing bits instead of decimal text demands an exact match and
        // would tell -0.0 from 0.0.
        for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(bits >> (56 - 8 * i));
        return "[\"real\",\"" + hex(bytes, 8) + "\"]";
    }
    case Value::Kind::String:
        return "[\"str\",\"" + hex(v.asString()) + "\"]";
    case Value::Kind::Data:
        return "[\"data\",\"" + hex(v.asData().data(), v.asData().size()) + "\"]";
    case Value::Kind::Date:
        // Dates are compared in whole microseconds, the resolution of Python's datetime: 1.25
        // seconds gives 1250000. Rounding absorbs the small error that the multiplication may add.
        return "[\"date\",\"" + std::to_string(std::llround(v.asDate().secondsSinceReferenceDate * 1e6)) + "\"]";
    case Value::Kind::Uid:
        return "[\"uid\",\"" + std::to_string(v.asUid().value) + "\"]";
    case Value::Kind::Array: {
        std::string out = "[\"array\",[";
        for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + canonical(v.at(i));
        return out + "]]";
    }
    case Value::Kind::Dictionary: {
        std::string out = "[\"dict\",[";
        bool first = true;
        // Entries follow the iteration order of the dictionary. Because whole texts are compared,
        // the script has to print entries in the same order.
        for (const auto& [key, item] : v.asDictionary()) {
            out += (first ? "[\"" : ",[\"") + hex(key) + "\"," + canonical(item) + "]";
            first = false;
        }
        return out + "]]";
    }
    default:
        // A kind that property lists cannot carry, such as null, fails the test here; the empty
        // text only lets the function return.
        ADD_FAILURE() << "no canonical form for " << Value::kindName(v.kind());
        return {};
    }
}

// A show-like list with every kind plistlib shares with us; UIDs and fractional dates only where
// the format carries them. -0.0 is left out: plistlib's binary writer merges it with 0.0.
Value sample(PropertyListFormat format) {
    const bool binary = format == PropertyListFormat::Binary;
    Value items = Value::array({
        Dictionary{{"class", "PVImageItem"}, {"opacity", 0.75}, {"locked", false},
                   {"transform", Dictionary{{"position", "{12.5, -3}"}, {"zoom", 1.0}, {"rotation", -90}}}},
        Dictionary{{"class", "PVTitleItem"}, {"text", "Grüße, 日本語, 😀 𝄞"}, {"locked", true}},
    });
    Dictionary root{
        {"settings", Dictionary{{"loop", true}, {"stageWidth", 1920}, {"name", ""}, {"empty", Value::dictionary()}}},
        {"slides", Value::array({Dictionary{{"items", items}, {"duration", 5.5}, {"nested", Value::array({Value::array({})})}}})},
        {"integers", Value::array({0, -1, 1, -42, 255, 256, 65535, 65536, int64_t(4294967296LL),
                                   std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                                   uint64_t(1) << 63, std::numeric_limits<uint64_t>::max()})},
        {"reals", Value::array({0.0, 0.1, 1.0, -2.5, 1e300, -1e-300, 5e-324, 3.141592653589793, 1e19,
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::nan("")})},
        {"data", Value::array({Data{}, Data{0, 1, 2, 0xfe, 0xff}, Data(300, 0xab)})},
        // 1900, 2100 and 4000 too; fractions of a second where plistlib keeps them.
        {"dates", Value::array({Date{0}, Date{-86400 * 365.0}, Date{777777777}, Date{binary ? 1.25 : 1.0},
                                Date{-3187296000.0}, Date{3155673599.0}, Date{63087422400.0}})},
        {"unicode ключ 😀", "value"},
    };
    // UIDs at the edges of the byte widths: 255 is the last to fit one byte, 256 needs two and
    // 70000 more than two.
    if (binary) root.set("uids", Value::array({Uid{0}, Uid{1}, Uid{255}, Uid{256}, Uid{70000}}));
    return Value(std::move(root));
}

// Runs the command through the shell and returns what it prints, without the newlines at the end.
// A failing exit status is recorded as a test failure but does not stop the caller; if the pipe
// cannot be opened, the result is empty. Paths go into the command unquoted, so they must hold no
// spaces or shell characters.
std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // The output has been read to its end by now, so the child is not left blocked on a full pipe
    // while pclose waits for it and fetches its status.
    int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// Binary mode keeps the bytes as they are. The stream is a temporary, so it is flushed and closed
// when the statement ends, and the script can open a complete file straight afterwards.
void save(const std::filesystem::path& path, const Data& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string script() { return (pvtest::sourceDir() / "tests/support/plist_interop.py").string(); }

// Runs each test once per format. Every test gets its own temporary directory for the files it
// exchanges with the script, and formatName gives the format argument that the script expects.
class PropertyListInterop : public testing::TestWithParam<PropertyListFormat> {
protected:
    const char* formatName() const { return GetParam() == PropertyListFormat::XML ? "xml" : "binary"; }
    pvtest::TemporaryDirectory dir_;
};

TEST_P(PropertyListInterop, PlistlibReadsWhatWeWrite) {
    Value value = sample(GetParam());
    Data bytes = PropertyList::write(value, GetParam());
    save(dir_ / "ours.plist", bytes);
    // The script prints its reading in canonical form, so equal text means that plistlib found the
    // same kinds and values.
    EXPECT_EQ(run("python3 " + script() + " to-json " + (dir_ / "ours.plist").string()), canonical(value));
}

TEST_P(PropertyListInterop, WeReadWhatPlistlibWrites) {
    Value value = sample(GetParam());
    std::string expected = canonical(value);
    // The canonical text of our value is the input from which the script builds its own list, so
    // both directions share one notation. The temporary stream closes here, before the script
    // starts.
    std::ofstream(dir_ / "value.json") << expected;
    run("python3 " + script() + " from-json " + (dir_ / "value.json").string() + " " +
        (dir_ / "theirs.plist").string() + " " + formatName());
    std::ifstream in(dir_ / "theirs.plist", std::ios::binary);
    Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The reader reports the format it detected; checking it proves that the script wrote the
    // format asked for and not merely a list with equal values.
    PropertyListFormat found{};
    Value read = PropertyList::read(bytes, &found);
    EXPECT_EQ(found, GetParam());
    EXPECT_EQ(canonical(read), expected);
}

// The generator turns the parameter into a readable suffix for the test name, in place of a bare
// index.
INSTANTIATE_TEST_SUITE_P(Formats, PropertyListInterop,
                         testing::Values(PropertyListFormat::XML, PropertyListFormat::Binary),
                         [](const auto& info) { return info.param == PropertyListFormat::XML ? "XML" : "Binary"; });

// Lists at the edges, read by both sides: each is read alike, refused by both, or read by one side
// only where this reader refuses on purpose (strings with NUL, integers beyond 64 bits) or keeps
// more (fractions of a second in XML dates).
enum class Outcome { Same, BothRefuse, OnlyPlistlibReads, OnlyWeRead };

// One list and what each side should make of it. The name also serves as the file name and as the
// trace label, so it has to be unique.
struct EdgeCase {
    const char* name;
    Data bytes;
    Outcome outcome;
    Value ours = Value();  // what we read where plistlib refuses
};

Data xml(const std::string& element) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + element + "</plist>\n";
    return Data(text.begin(), text.end());
}

// Builds a binary list from raw objects, which refer to each other by their index in the vector.
// The cases below put the top object first.
Data binary(std::vector<Data> objects) { return pvtest::BinaryPropertyList{std::move(objects)}.bytes(); }

// An array object of `count` references to the objects after it.
Data arrayOfNext(size_t count) {
    // The count sits in the low half of the marker, so it must stay below 15, the value that
    // announces a separate count. References are two bytes wide and start at 1, which fits only an
    // array that is object 0: a count of 2 gives A2 0001 0002.
    Data o{uint8_t(0xA0 | count)};
    for (size_t i = 1; i <= count; ++i) pvtest::appendBigEndian(o, i, 2);
    return o;
}

// A marker followed by big-endian words of the given width: number(0x11, {0xFFFF}, 2) gives 11 FF
// FF. Two words of eight bytes form one 16-byte number, the high word first.
Data number(uint8_t marker, std::initializer_list<uint64_t> words, size_t width) {
    Data o{marker};
    for (uint64_t w : words) pvtest::appendBigEndian(o, w, width);
    return o;
}

Data real(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    // In marker 0x23 the high half means a real and the low half is the power of two of its size,
    // 2^3 = 8 bytes.
    return number(0x23, {bits}, 8);
}

Data date(double seconds) {
    Data o = real(seconds);
    // A binary date is stored like an eight-byte real and differs only in its marker.
    o[0] = 0x33;
    return o;
}

std::vector<EdgeCase> edgeCases() {
    using pvtest::asciiObject;
    using pvtest::dictionaryObject;
    using pvtest::utf16Object;
    // In BinaryIntegerWidths, integers of one, two and four bytes are unsigned, while those of
    // eight and sixteen are signed. So eight bytes of FF read as -1 and 2^63 in eight bytes as
    // -2^63, whereas 2^64 - 1 needs the sixteen-byte form with a zero high word. The bad keys
    // differ in one invalid byte each, which a lenient decoder could merge into one key.
    return {
        {"XmlStringNotUtf8", xml("<string>a\xff</string>"), Outcome::BothRefuse},
        {"XmlKeysNotUtf8", xml("<dict><key>a\xff</key><true/><key>a\xfe</key><false/></dict>"), Outcome::BothRefuse},
        {"XmlNulReference", xml("<string>a&#0;b</string>"), Outcome::BothRefuse},
        {"XmlHexIntegers", xml("<array><integer>0x10</integer><integer>0XfF</integer>"
                               "<integer>0xFFFFFFFFFFFFFFFF</integer></array>"), Outcome::Same},
        {"XmlDates", xml("<array><date>1900-01-01T00:00:00Z</date><date>2100-12-31T23:59:59Z</date>"
                         "<date>4000-02-29T12:00:00Z</date><date>2001-02-03T04Z</date></array>"), Outcome::Same},
        {"XmlFractionalDate", xml("<date>2001-01-01T00:00:01.5Z</date>"), Outcome::OnlyWeRead, Date{1.5}},
        {"XmlRealsAndIntegers", xml("<array><real>nan</real><real>inf</real><real>-inf</real><real>1e19</real>"
                                    "<real>-9.223372036854775808e18</real><integer>-9223372036854775808</integer>"
                                    "<integer>10000000000000000000</integer></array>"), Outcome::Same},
        {"XmlEmptyData", xml("<data></data>"), Outcome::Same},
        {"XmlIntegerBeyond64Bits", xml("<integer>18446744073709551616</integer>"), Outcome::OnlyPlistlibReads},
        {"BinaryKeyNotUtf8", binary({dictionaryObject({1, 2}), asciiObject("a\xff"), {0x09}}), Outcome::BothRefuse},
        {"BinaryAsciiAbove7F", binary({asciiObject("caf\xe9")}), Outcome::BothRefuse},
        {"BinaryLoneSurrogate", binary({utf16Object({'a', 0xD800})}), Outcome::BothRefuse},
        {"BinaryNulInAscii", binary({asciiObject(std::string("a\0b", 3))}), Outcome::OnlyPlistlibReads},
        {"BinaryNulInUtf16", binary({utf16Object({'a', 0, 'b'})}), Outcome::OnlyPlistlibReads},
        {"BinaryEmptyUtf16", binary({utf16Object({})}), Outcome::Same},
        {"BinaryIntegerWidths",
         binary({arrayOfNext(8), number(0x10, {0xFF}, 1), number(0x11, {0xFFFF}, 2), number(0x12, {0xFFFFFFFF}, 4),
                 number(0x13, {~uint64_t(0)}, 8), number(0x13, {uint64_t(1) << 63}, 8),
                 number(0x14, {0, ~uint64_t(0)}, 8), number(0x14, {~uint64_t(0), uint64_t(1) << 63}, 8),
                 number(0x14, {0, 5}, 8)}),
         Outcome::Same},
        {"BinaryDates", binary({arrayOfNext(4), date(-3187296000.0), date(3155673599.0), date(63087422400.0), date(1.25)}),
         Outcome::Same},
        {"BinaryReals", binary({arrayOfNext(5), real(std::nan("")), real(HUGE_VAL), real(1e19), real(-9.223372036854775808e18),
                                {0x22, 0x3F, 0xC0, 0, 0}}),
         Outcome::Same},
        {"BinaryEmptyData", binary({{0x40}}), Outcome::Same},
        {"BinaryWideUid", binary({number(0x88, {0, 5}, 8)}), Outcome::Same},
    };
}

// What we read, in canonical form, or ["refused"].
std::string ourReading(const Data& bytes) {
    // A refusal becomes a text of its own, so it can be compared like a reading. An exception with
    // another name than Malformed fails the test but still counts as a refusal.
    try {
        return canonical(PropertyList::read(bytes));
    } catch (const platform::Exception& e) {
        EXPECT_STREQ(e.name().c_str(), platform::Exception::Malformed) << e.reason();
        return "[\"refused\"]";
    }
}

TEST(PropertyListInteropEdges, BothSidesAgreeOrDifferOnlyAsIntended) {
    pvtest::TemporaryDirectory dir;
    std::vector<EdgeCase> cases = edgeCases();
    std::string files;
    for (const EdgeCase& c : cases) {
        save(dir / c.name, c.bytes);
        files += " " + (dir / c.name).string();
    }
    // One script process reads all the files, which spares a Python start per case. It answers
    // with one line per file, in the order of the arguments.
    std::istringstream theirs(run("python3 " + script() + " to-json" + files));
    const std::string refused = "[\"refused\"]";
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string plistlib, ours = ourReading(c.bytes);
        // Takes a line for every case, whatever its outcome, because skipping one would pair all
        // later cases with the wrong answer.
        std::getline(theirs, plistlib);
        switch (c.outcome) {
        case Outcome::Same:
            // Two refusals have equal text as well, so equality alone would not show that the list
            // was read.
            EXPECT_NE(ours, refused);
            EXPECT_EQ(ours, plistlib);
            break;
        case Outcome::BothRefuse:
            EXPECT_EQ(ours, refused);
            EXPECT_EQ(plistlib, refused);
            break;
        case Outcome::OnlyPlistlibReads:
            EXPECT_EQ(ours, refused);
            // Only the fact that plistlib reads the list matters here; there is no value of ours
            // to compare with.
            EXPECT_NE(plistlib, refused);
            break;
        case Outcome::OnlyWeRead:
            // The expected value comes from the case itself: the date 1.5 has to give 1500000
            // microseconds.
            EXPECT_EQ(ours, canonical(c.ours));
            EXPECT_EQ(plistlib, refused);
            break;
        }
    }
}

}  // namespace
