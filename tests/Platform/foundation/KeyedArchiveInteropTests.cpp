// Keyed archives against Python's plistlib, an independent implementation of binary lists with UIDs:
// tests/support/keyed_archive_interop.py reads our archives with its own small decoder, and builds
// archives in the standard layout that we decode.
#include "KeyedArchiveTestNode.h"

#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/PropertyList.h>
#include <Platform/foundation/Value.h>

#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

using platform::Data;
using platform::Date;
using platform::Dictionary;
using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::PropertyList;
using platform::PropertyListFormat;
using platform::Value;
using pvtest::TestNode;

namespace {

class KeyedArchiveInterop : public testing::Test {
protected:
    static void SetUpTestSuite() { TestNode::registerClass(); }

    void write(const std::string& name, const Data& bytes) {
        std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    Data read(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        return Data(std::istreambuf_iterator<char>(in), {});
    }
    // Runs the script with a command and the two files; true when it exits with 0.
    bool script(const std::string& command) {
        std::string line = "python3 '" + (pvtest::sourceDir() / "tests/support/keyed_archive_interop.py").string() +
                           "' " + command + " '" + (dir_ / "archive").string() + "' '" +
                           (dir_ / "expected").string() + "'";
        return std::system(line.c_str()) == 0;
    }

    pvtest::TemporaryDirectory dir_;
};

TEST_F(KeyedArchiveInterop, PythonReadsWhatWeWrite) {
    auto node = TestNode::make("shared ✓");
    node->count = 3;
    node->weight = 0.25;
    node->blob = {9, 8, 7};
    Value notes = Value::array({"ünïcödé", "日本語 🎞", "ünïcödé"});
    Value root = Dictionary{
        {"notes", notes},
        {"again", notes},
        {"node", node},
        {"sameNode", node},
        {"dates", Value::array({Date{0}, Date{-1e9}, Date{700000000.125}})},
        {"data", Value::array({Data{}, Data{0, 0xff, 0x7f}})},
        {"numbers", Value::array({true, false, 0, -1L, int64_t(1) << 62, 1.5, -0.0})},
        {"nested", Dictionary{{"$key", Dictionary{{"empty", Value::array()}, {"emptier", Value::dictionary()}}}}},
    };
    // How the script's decoder shows the node: its keys, with "class" and without nil values.
    Value nodeAsSeen = Dictionary{{"class", "TestNode"}, {"name", "shared ✓"}, {"count", 3},      {"weight", 0.25},
                                  {"flag", false},       {"blob", Data{9, 8, 7}},  {"children", Value::array()}};
    Value expected = root;
    expected.set("node", nodeAsSeen);
    expected.set("sameNode", nodeAsSeen);

    write("archive", KeyedArchiver::archivedDataWithRootValue(root));
    write("expected", PropertyList::write(expected, PropertyListFormat::Binary));
    EXPECT_TRUE(script("check"));
}

TEST_F(KeyedArchiveInterop, WeReadWhatPythonWrites) {
    ASSERT_TRUE(script("build"));
    Value decoded = KeyedUnarchiver::unarchivedValueFromData(read("archive"), KeyedUnarchiver::propertyListClasses());
    Value expected = PropertyList::read(read("expected"));
    EXPECT_EQ(decoded, expected) << decoded.description() << "\n" << expected.description();
}

}  // namespace
