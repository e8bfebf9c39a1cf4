// Property lists against Python's plistlib, an independent implementation: what we write it reads
// with the same values, and what it writes we read with the same values. Both sides are compared
// through the canonical JSON text of tests/support/plist_interop.py.
#include <Platform/foundation/PropertyList.h>

#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

using platform::Array;
using platform::Data;
using platform::Date;
using platform::Dictionary;
using platform::PropertyList;
using platform::PropertyListFormat;
using platform::Uid;
using platform::Value;

namespace {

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

std::string hex(const std::string& s) { return hex(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// The canonical JSON of a value, as plist_interop.py prints it.
std::string canonical(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Bool:
        return std::string("[\"bool\",") + (v.asBool() ? "true]" : "false]");
    case Value::Kind::Integer:
        return "[\"int\",\"" +
               (v.isUnsignedInteger() ? std::to_string(v.asUnsignedInteger()) : std::to_string(v.asInteger())) +
               "\"]";
    case Value::Kind::Real: {
        double d = v.asReal();
        if (std::isnan(d)) return "[\"real\",\"nan\"]";
        uint8_t bytes[8];
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(bits >> (56 - 8 * i));
        return "[\"real\",\"" + hex(bytes, 8) + "\"]";
    }
    case Value::Kind::String:
        return "[\"str\",\"" + hex(v.asString()) + "\"]";
    case Value::Kind::Data:
        return "[\"data\",\"" + hex(v.asData().data(), v.asData().size()) + "\"]";
    case Value::Kind::Date:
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
        for (const auto& [key, item] : v.asDictionary()) {
            out += (first ? "[\"" : ",[\"") + hex(key) + "\"," + canonical(item) + "]";
            first = false;
        }
        return out + "]]";
    }
    default:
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
        {"reals", Value::array({0.0, 0.1, 1.0, -2.5, 1e300, -1e-300, 5e-324, 3.141592653589793,
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::nan("")})},
        {"data", Value::array({Data{}, Data{0, 1, 2, 0xfe, 0xff}, Data(300, 0xab)})},
        {"dates", Value::array({Date{0}, Date{-86400 * 365.0}, Date{777777777}, Date{binary ? 1.25 : 1.0}})},
        {"unicode ключ 😀", "value"},
    };
    if (binary) root.set("uids", Value::array({Uid{0}, Uid{1}, Uid{255}, Uid{256}, Uid{70000}}));
    return Value(std::move(root));
}

std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

std::string script() { return (pvtest::sourceDir() / "tests/support/plist_interop.py").string(); }

class PropertyListInterop : public testing::TestWithParam<PropertyListFormat> {
protected:
    const char* formatName() const { return GetParam() == PropertyListFormat::XML ? "xml" : "binary"; }
    pvtest::TemporaryDirectory dir_;
};

TEST_P(PropertyListInterop, PlistlibReadsWhatWeWrite) {
    Value value = sample(GetParam());
    Data bytes = PropertyList::write(value, GetParam());
    std::ofstream(dir_ / "ours.plist", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    EXPECT_EQ(run("python3 " + script() + " to-json " + (dir_ / "ours.plist").string()), canonical(value));
}

TEST_P(PropertyListInterop, WeReadWhatPlistlibWrites) {
    Value value = sample(GetParam());
    std::string expected = canonical(value);
    std::ofstream(dir_ / "value.json") << expected;
    run("python3 " + script() + " from-json " + (dir_ / "value.json").string() + " " +
        (dir_ / "theirs.plist").string() + " " + formatName());
    std::ifstream in(dir_ / "theirs.plist", std::ios::binary);
    Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PropertyListFormat found{};
    Value read = PropertyList::read(bytes, &found);
    EXPECT_EQ(found, GetParam());
    EXPECT_EQ(canonical(read), expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, PropertyListInterop,
                         testing::Values(PropertyListFormat::XML, PropertyListFormat::Binary),
                         [](const auto& info) { return info.param == PropertyListFormat::XML ? "XML" : "Binary"; });

}  // namespace
