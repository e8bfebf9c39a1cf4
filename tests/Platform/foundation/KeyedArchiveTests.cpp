/*
 * Checks the archiver and unarchiver mainly on the archive's Value tree, a dictionary whose
 * "$objects" list holds entries that refer to each other by UID, starting from "root" in "$top".
 * Some tests archive values and inspect or decode the result; others use the helpers to find a
 * record by UID or node name and edit it in place before decoding. The BadArchive rows carry such
 * an edit and the expected error text, and one parameterised test applies each to a new archive of
 * family(). Later tests set depth and size limits, and the last two work on serialised bytes.
 */
#include "KeyedArchiveTestNode.h"

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/Value.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>

using platform::Array;
using platform::Dictionary;
using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::Uid;
using platform::Value;
using pvtest::TestNode;

namespace {

// Property list classes plus TestNode, enough to decode an archive of family(). The set is built
// on the first call and kept, so the reference stays valid.
const KeyedUnarchiver::ClassSet& allClasses() {
    static const KeyedUnarchiver::ClassSet classes = KeyedUnarchiver::propertyListClassesAnd({TestNode::ClassName});
    return classes;
}

// The reference points into the archive itself, so edits made through it are what the unarchiver
// later sees.
Array& objectsOf(Value& archive) { return archive["$objects"].asArray(); }
uint64_t rootUid(const Value& archive) { return archive.get("$top").get("root").asUid().value; }

// The UID of the first "$objects" entry that satisfies the test.
uint64_t findEntry(Value& archive, const std::function<bool(const Value&)>& test) {
    // An entry's index in "$objects" is its UID, so the loop index is the answer. With no match
    // the test is marked failed but runs on with 0, the UID of "$null".
    Array& objects = objectsOf(archive);
    for (size_t i = 0; i < objects.size(); ++i)
        if (test(objects[i])) return i;
    ADD_FAILURE() << "no such entry";
    return 0;
}

// The UID of the TestNode record with the given name.
uint64_t nodeUid(Value& archive, const std::string& name) {
    // A record holds its name as a UID, not as text, so the match takes two steps: for "first",
    // name may be UID 5 and entry 5 the string "first". The isUid test skips entries without such
    // a reference before it is followed.
    const Array& objects = objectsOf(archive);
    return findEntry(archive, [&](const Value& v) {
        return v.get("name").isUid() && objects.at(v.get("name").asUid().value) == Value(name);
    });
}

class KeyedArchive : public testing::Test {
protected:
    static void SetUpTestSuite() { TestNode::registerClass(); }

    // A parent with two children; the second child also sits in the parent's "$extra" value.
    static std::shared_ptr<TestNode> family() {
        auto parent = TestNode::make("parent");
        parent->count = -42;
        parent->weight = 2.5;
        parent->flag = true;
        parent->blob = {0, 1, 2, 255};
        auto first = TestNode::make("first");
        auto second = TestNode::make("second");
        parent->addChild(first);
        parent->addChild(second);
        parent->extra = Dictionary{{"again", second}, {"note", "ünïcödé ✓"}};
        return parent;
    }
};

TEST_F(KeyedArchive, WritesThePlatformLayout) {
    Value archive = KeyedArchiver::archivedValueWithRootValue(
        Dictionary{{"list", Value::array({"a", 7, "a"})}, {"when", platform::Date{10.5}}});

    EXPECT_EQ(archive.get("$archiver"), Value("NSKeyedArchiver"));
    EXPECT_EQ(archive.get("$version"), Value(100000));
    const Array& objects = objectsOf(archive);
    EXPECT_EQ(objects.at(0), Value("$null"));

    // Each step through the layout follows a UID: root to its class record, then to a key, then to
    // the value at the same index of "NS.objects".
    const Value& root = objects.at(rootUid(archive));
    const Value& dictionaryClass = objects.at(root.get("$class").asUid().value);
    EXPECT_EQ(dictionaryClass.get("$classname"), Value("NSDictionary"));
    EXPECT_EQ(dictionaryClass.get("$classes"), Value::array({"NSDictionary", "NSObject"}));
    ASSERT_EQ(root.get("NS.keys").size(), 2u);
    EXPECT_EQ(objects.at(root.get("NS.keys").at(0).asUid().value), Value("list"));

    const Value& list = objects.at(root.get("NS.objects").at(0).asUid().value);
    EXPECT_EQ(objects.at(list.get("$class").asUid().value).get("$classname"), Value("NSArray"));
    const Value& items = list.get("NS.objects");
    EXPECT_EQ(objects.at(items.at(1).asUid().value), Value(7));
    EXPECT_EQ(items.at(0), items.at(2)) << "equal strings are stored once";

    const Value& when = objects.at(root.get("NS.objects").at(1).asUid().value);
    EXPECT_EQ(when.get("NS.time"), Value(10.5));
    EXPECT_EQ(objects.at(when.get("$class").asUid().value).get("$classes"), Value::array({"NSDate", "NSObject"}));
}

TEST_F(KeyedArchive, PlainValuesRoundTrip) {
    // These values can be confused with the format itself or sit at the edge of a type: the string
    // "$null" must not come back as null, a "$class" key must not turn a dictionary into a record,
    // and 18446744073709551615 is the largest uint64_t, beyond int64_t.
    const Value values[] = {
        Value(),
        Value(true),
        Value(0),
        Value(-1L),
        Value(uint64_t(18446744073709551615ull)),
        Value(1e-300),
        Value(""),
        Value("$null"),
        Value("日本語 and emoji 🎞"),
        Value(platform::Data{}),
        Value(platform::Data{0, 0xff, 0x10}),
        Value(platform::Date{-978307200.0}),
        Value::array(),
        Value::dictionary(),
        Dictionary{{"$class", "not a record"}, {"nested", Value::array({Value::array({1.5, false}), Dictionary{{"k", "v"}}})}},
    };
    for (const Value& value : values) {
        Value archive = KeyedArchiver::archivedValueWithRootValue(value);
        EXPECT_EQ(KeyedUnarchiver::unarchivedValue(archive, KeyedUnarchiver::propertyListClasses()), value)
            << value.description();
    }
}

TEST_F(KeyedArchive, ObjectsRoundTripWithBackReferencesToTheirParent) {
    Value decoded = KeyedUnarchiver::unarchivedValue(KeyedArchiver::archivedValueWithRootValue(family()), allClasses());

    auto parent = decoded.objectAs<TestNode>();
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->name, "parent");
    EXPECT_EQ(parent->count, -42);
    EXPECT_EQ(parent->weight, 2.5);
    EXPECT_TRUE(parent->flag);
    EXPECT_EQ(parent->blob, (platform::Data{0, 1, 2, 255}));
    EXPECT_TRUE(parent->parent.expired());
    ASSERT_EQ(parent->children.size(), 2u);
    // Each child refers back to a parent that is still being decoded. As a conditional reference
    // this is allowed, where a strong one counts as a cycle.
    for (const auto& child : parent->children) EXPECT_EQ(child->parent.lock(), parent) << child->name;
    EXPECT_EQ(parent->extra.get("again").objectAs<TestNode>(), parent->children[1]) << "one object, one instance";
    EXPECT_EQ(parent->extra.get("note"), Value("ünïcödé ✓"));
}

TEST_F(KeyedArchive, AnObjectArchivedTwiceIsStoredOnce) {
    auto node = TestNode::make("shared");
    Value archive = KeyedArchiver::archivedValueWithRootValue(Value::array({node, node}));

    const Value& root = objectsOf(archive).at(rootUid(archive));
    EXPECT_EQ(root.get("NS.objects").at(0), root.get("NS.objects").at(1));
    size_t records = 0;
    // Only a TestNode record has "name" as a UID here, so the sum of these booleans counts the
    // nodes and skips strings, class records and the array.
    for (const Value& entry : objectsOf(archive)) records += entry.get("name").isUid();
    EXPECT_EQ(records, 1u);

    Value decoded = KeyedUnarchiver::unarchivedValue(archive, allClasses());
    EXPECT_EQ(decoded.at(0).objectAs<TestNode>(), decoded.at(1).objectAs<TestNode>());
}

TEST_F(KeyedArchive, ConditionalObjectsAreKeptOnlyWhenArchivedAnyway) {
    // Held for the whole test: child links to its parent weakly, so without this pointer the
    // parent would be gone and the checks below would prove nothing. The document needs its own
    // pointer for the same reason.
    auto parent = family();
    auto child = parent->children[0];

    // The parent is not in an archive of the child alone, nor is a document that cannot be archived.
    auto document = std::make_shared<platform::Object>();
    child->document = document;
    Value alone = KeyedArchiver::archivedValueWithRootValue(child);
    // UID 0 leads to "$null", so a dropped conditional object reads as null rather than as a
    // missing key.
    EXPECT_EQ(objectsOf(alone).at(rootUid(alone)).get("parentElement"), Value(Uid{0}));
    EXPECT_EQ(objectsOf(alone).at(rootUid(alone)).get("document"), Value(Uid{0}));
    EXPECT_TRUE(KeyedUnarchiver::unarchivedValue(alone, allClasses()).objectAs<TestNode>()->parent.expired());

    // Met conditionally first and unconditionally later, it becomes a reference.
    Value both = KeyedArchiver::archivedValueWithRootValue(Value::array({child, parent}));
    EXPECT_EQ(objectsOf(both).at(nodeUid(both, "first")).get("parentElement"), Value(Uid{nodeUid(both, "parent")}));
    // Decoding meets the parent first through the child's conditional reference, and the parent's
    // strong reference back to the child still being decoded is a cycle: a clean error.
    EXPECT_THROW(KeyedUnarchiver::unarchivedValue(both, allClasses()), platform::Exception);
}

TEST_F(KeyedArchive, KeysBeginningWithDollarAreEscaped) {
    auto node = TestNode::make("n");
    node->extra = "x";
    Value archive = KeyedArchiver::archivedValueWithRootValue(node);
    const Value& record = objectsOf(archive).at(rootUid(archive));
    // The archive's own keys, such as "$class", start with a dollar sign; the doubled one keeps a
    // coder's key apart from them. initWithCoder still asks for "$extra" and finds it.
    EXPECT_TRUE(record.contains("$$extra"));
    EXPECT_FALSE(record.contains("$extra"));
    EXPECT_EQ(KeyedUnarchiver::unarchivedValue(archive, allClasses()).objectAs<TestNode>()->extra, Value("x"));
}

TEST_F(KeyedArchive, RefusesValuesNoArchiveHolds) {
    class Plain : public platform::Object {};
    // Inherits the coding methods but reports a name that was never registered, while Plain has no
    // coding methods at all. The third refused value is a raw UID, which inside an archive is a
    // reference and not data.
    class Unregistered : public TestNode {
        std::string className() const override { return "Unregistered"; }
    };
    const Value values[] = {Value(Uid{3}), Value(std::make_shared<Plain>()), Value(std::make_shared<Unregistered>())};
    for (const Value& value : values) {
        try {
            KeyedArchiver::archivedValueWithRootValue(Value::array({value}));
            ADD_FAILURE() << "archived " << value.description();
        } catch (const platform::Exception& e) {
            EXPECT_STREQ(e.name().c_str(), platform::Exception::InvalidArgument);
        }
    }
}

// Malformed archives: each is a well-formed archive of family() with one fault.
struct BadArchive {
    // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // Edits the archive in place; does nothing in the rows where the allowed set is the fault.
    std::function<void(Value& archive)> damage;
    const char* reason;  // a fragment of the exception's reason
    const KeyedUnarchiver::ClassSet* allowed = nullptr;  // all classes when null
};

void PrintTo(const BadArchive& bad, std::ostream* os) { *os << bad.name; }

// These helpers look the entry up anew on each call and return references into the archive. A node
// is found by its name, so an edit to the name or the whole record hides it from later lookups.
Value& record(Value& archive, const std::string& node) { return objectsOf(archive)[nodeUid(archive, node)]; }
Value& entryAt(Value& archive, const Value& uid) { return objectsOf(archive)[uid.asUid().value]; }
Value& childrenArray(Value& archive) { return entryAt(archive, record(archive, "parent").get("children")); }
Value& extraDictionary(Value& archive) { return entryAt(archive, record(archive, "parent").get("$$extra")); }
Value& nodeClassRecord(Value& archive) { return entryAt(archive, record(archive, "parent").get("$class")); }
// Appends an entry and answers its UID.
Uid append(Value& archive, Value entry) {
    // Adding at the end leaves existing UIDs valid, but growth may move the entries, so references
    // must be taken afterwards. The rows that assign append's result do this: C++17 evaluates the
    // right side of an assignment first. With 12 entries, the new one gets UID 12.
    objectsOf(archive).push_back(std::move(entry));
    return Uid{objectsOf(archive).size() - 1};
}

// The table below stores the addresses of these sets, so they live at namespace scope. The first
// three each lack one class that the archive of family() uses; withUnknown allows a name that has
// no registration, so only the registration check can refuse it.
const KeyedUnarchiver::ClassSet propertyListOnly = KeyedUnarchiver::propertyListClasses();
const KeyedUnarchiver::ClassSet withoutArrays{TestNode::ClassName, "NSString", "NSNumber", "NSMutableData", "NSDictionary"};
const KeyedUnarchiver::ClassSet withoutStrings{TestNode::ClassName, "NSNumber", "NSArray", "NSMutableData", "NSDictionary"};
const KeyedUnarchiver::ClassSet withUnknown = KeyedUnarchiver::propertyListClassesAnd({TestNode::ClassName, "Unknown"});

// The reason fragment shows which check refused a row. A UID equal to the size of "$objects" is
// the first one out of range, as the last entry has index size - 1. UID 0 is in range but is
// "$null", so as a class it is refused with the same "outside" text. The two cycle rows make a
// strong reference lead back to a record still being decoded, once through a node and once through
// an array.
const BadArchive badArchives[] = {
    {"RootUidOutOfRange", [](Value& a) { a["$top"]["root"] = Uid{objectsOf(a).size()}; }, "outside \"$objects\""},
    {"ChildUidOutOfRange", [](Value& a) { childrenArray(a)["NS.objects"].asArray()[0] = Uid{1u << 30}; }, "outside"},
    {"ConditionalUidOutOfRange", [](Value& a) { record(a, "first")["parentElement"] = Uid{UINT64_MAX}; }, "outside"},
    {"ClassUidOutOfRange", [](Value& a) { record(a, "parent")["$class"] = Uid{999}; }, "outside"},
    {"ClassUidNull", [](Value& a) { record(a, "parent")["$class"] = Uid{0}; }, "outside"},
    {"StrongCycle", [](Value& a) { childrenArray(a)["NS.objects"].asArray()[1] = a["$top"]["root"]; }, "cycle"},
    {"ArrayHoldingItself", [](Value& a) { childrenArray(a)["NS.objects"].asArray()[0] = record(a, "parent")["children"]; }, "cycle"},
    {"ClassNotAllowed", [](Value&) {}, "TestNode is not allowed", &propertyListOnly},
    {"ArraysNotAllowed", [](Value&) {}, "NSArray is not allowed", &withoutArrays},
    {"StringsNotAllowed", [](Value&) {}, "NSString is not allowed", &withoutStrings},
    {"UnregisteredClass", [](Value& a) { nodeClassRecord(a)["$classname"] = "Unknown"; }, "Unknown is not registered",
     &withUnknown},
    {"ArchiverMissing", [](Value& a) { a.asDictionary().erase("$archiver"); }, "\"$archiver\""},
    {"ArchiverWrong", [](Value& a) { a["$archiver"] = "NSArchiver"; }, "\"$archiver\""},
    {"VersionWrong", [](Value& a) { a["$version"] = 99999; }, "\"$version\""},
    {"VersionNotInteger", [](Value& a) { a["$version"] = "100000"; }, "\"$version\""},
    {"TopMissing", [](Value& a) { a.asDictionary().erase("$top"); }, "\"$top\""},
    {"TopNotDictionary", [](Value& a) { a["$top"] = Value::array({Uid{1}}); }, "\"$top\""},
    {"TopWithoutRoot", [](Value& a) { a["$top"] = Dictionary{{"base", Uid{1}}}; }, "\"root\""},
    {"RootNotUid", [](Value& a) { a["$top"]["root"] = 1; }, "expected a UID"},
    {"ObjectsNotArray", [](Value& a) { a["$objects"] = Dictionary{{"0", "$null"}}; }, "\"$objects\" is not an array"},
    {"ObjectsEmpty", [](Value& a) { a["$objects"] = Value::array(); }, "\"$null\""},
    {"ObjectsWithoutNull", [](Value& a) { objectsOf(a)[0] = "null"; }, "\"$null\""},
    {"ClassRecordNotDictionary", [](Value& a) { nodeClassRecord(a) = "TestNode"; }, "not a class record"},
    {"ClassRecordWithoutName", [](Value& a) { nodeClassRecord(a).asDictionary().erase("$classname"); }, "not a class record"},
    {"ClassNameNotString", [](Value& a) { nodeClassRecord(a)["$classname"] = 7; }, "not a class record"},
    {"ClassesNotArray", [](Value& a) { nodeClassRecord(a)["$classes"] = "TestNode"; }, "not a class record"},
    {"ClassesEmpty", [](Value& a) { nodeClassRecord(a)["$classes"] = Value::array(); }, "not a class record"},
    {"ClassesHoldNumber", [](Value& a) { nodeClassRecord(a)["$classes"].push_back(1); }, "non-string"},
    {"ClassNotUid", [](Value& a) { record(a, "parent")["$class"] = "TestNode"; }, "\"$class\" is not a UID"},
    {"RecordWithoutClass", [](Value& a) { record(a, "parent").asDictionary().erase("$class"); }, "no \"$class\""},
    {"EntryIsArray", [](Value& a) { record(a, "parent") = Value::array({1}); }, "no object"},
    {"EntryIsUid", [](Value& a) { childrenArray(a) = Uid{1}; }, "no object"},
    {"ArrayWithoutObjects", [](Value& a) { childrenArray(a).asDictionary().erase("NS.objects"); }, "\"NS.objects\""},
    {"ArrayObjectsNotArray", [](Value& a) { childrenArray(a)["NS.objects"] = Uid{1}; }, "\"NS.objects\""},
    {"ArrayItemNotUid", [](Value& a) { childrenArray(a)["NS.objects"].asArray()[0] = "first"; }, "expected a UID"},
    {"KeysAndObjectsDiffer", [](Value& a) { extraDictionary(a)["NS.keys"].asArray().pop_back(); }, "differ in size"},
    {"DictionaryKeyNotString", [](Value& a) { extraDictionary(a)["NS.keys"].asArray()[0] = append(a, 5); }, "key is not a string"},
    {"DateTimeNotReal",
     [](Value& a) {
         // Taken before the entry is overwritten, after which no record named "parent" is left to
         // find. That entry is the root, so decoding meets the date first.
         Uid date = Uid{nodeUid(a, "parent")};
         Uid dateClass = append(a, Dictionary{{"$classname", "NSDate"}, {"$classes", Value::array({"NSDate"})}});
         objectsOf(a)[date.value] = Dictionary{{"$class", dateClass}, {"NS.time", "yesterday"}};
     },
     "\"NS.time\""},
    {"DateTimeNotFinite",
     [](Value& a) {
         Uid dateClass = append(a, Dictionary{{"$classname", "NSDate"}, {"$classes", Value::array({"NSDate"})}});
         // NaN is a real number, so it passes the type check that the row above fails and has to
         // be caught by the check for finite values.
         record(a, "parent") = Dictionary{{"$class", dateClass}, {"NS.time", std::nan("")}};
     },
     "not finite"},
    {"DataNotData",
     [](Value& a) {
         Uid dataClass = append(a, Dictionary{{"$classname", "NSMutableData"}, {"$classes", Value::array({"NSData"})}});
         record(a, "parent") = Dictionary{{"$class", dataClass}, {"NS.data", "bytes"}};
     },
     "\"NS.data\""},
    {"IntegerKeyHoldsString", [](Value& a) { record(a, "parent")["count"] = "x"; }, "key \"count\": expected integer, found string"},
    {"IntegerKeyOutOfRange", [](Value& a) { record(a, "parent")["count"] = uint64_t(1) << 63; }, "out of range"},
    {"BoolKeyHoldsInteger", [](Value& a) { record(a, "parent")["flag"] = 1; }, "key \"flag\": expected bool"},
    {"DoubleKeyHoldsData", [](Value& a) { record(a, "parent")["weight"] = platform::Data{1}; }, "key \"weight\": expected real"},
    {"StringKeyHoldsInlineValue", [](Value& a) { record(a, "parent")["name"] = 5; }, "expected a UID"},
    {"StringKeyRefersToNumber", [](Value& a) { record(a, "parent")["name"] = append(a, 5); }, "key \"name\": expected string"},
    {"DataKeyRefersToString", [](Value& a) { record(a, "parent")["blob"] = record(a, "parent")["name"]; }, "key \"blob\": expected data"},
    {"ConditionalRefersToString", [](Value& a) { record(a, "first")["parentElement"] = record(a, "first")["name"]; }, "expected object"},
    {"ChildrenOfWrongKind", [](Value& a) { record(a, "parent")["children"] = record(a, "parent")["name"]; }, "expected array"},
    {"ChildOfAnotherClass", [](Value& a) { childrenArray(a)["NS.objects"].asArray()[0] = record(a, "first")["name"]; },
     "expected object"},
};

// Derives from KeyedArchive for its class registration and family(); the interface adds GetParam.
class KeyedArchiveBadInput : public KeyedArchive, public testing::WithParamInterface<BadArchive> {};

TEST_P(KeyedArchiveBadInput, IsACleanError) {
    const BadArchive& bad = GetParam();
    Value archive = KeyedArchiver::archivedValueWithRootValue(family());
    // Shows that the decode works before the damage, so a later error comes from the row's edit or
    // its narrower class set.
    ASSERT_NO_THROW(KeyedUnarchiver::unarchivedValue(archive, allClasses())) << "the undamaged archive decodes";
    bad.damage(archive);
    try {
        KeyedUnarchiver::unarchivedValue(archive, bad.allowed ? *bad.allowed : allClasses());
        ADD_FAILURE() << "decoded";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), platform::Exception::Malformed) << e.what();
        EXPECT_NE(e.reason().find(bad.reason), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KeyedArchiveBadInput, testing::ValuesIn(badArchives),
                         [](const testing::TestParamInfo<BadArchive>& info) { return std::string(info.param.name); });

// n arrays around a string.
Value nestedArrays(size_t n) {
    Value value = "leaf";
    for (size_t i = 0; i < n; ++i) value = Value::array({value});
    return value;
}

TEST_F(KeyedArchive, NestingIsBounded) {
    platform::KeyedArchiveLimits limits;
    // The string counts as a level too: 7 arrays and the leaf make 8 and pass, 8 arrays and the
    // leaf make 9 and are refused.
    limits.maxDepth = 8;
    const auto& classes = KeyedUnarchiver::propertyListClasses();
    EXPECT_EQ(KeyedUnarchiver::unarchivedValue(KeyedArchiver::archivedValueWithRootValue(nestedArrays(7)), classes, limits),
              nestedArrays(7));
    EXPECT_THROW(KeyedUnarchiver::unarchivedValue(KeyedArchiver::archivedValueWithRootValue(nestedArrays(8)), classes, limits),
                 platform::Exception);

    // A flat list of 100000 arrays, each holding the next: deep only once decoded.
    Value chain = KeyedArchiver::archivedValueWithRootValue(nestedArrays(1));
    Array& objects = objectsOf(chain);
    Value link = objects.at(rootUid(chain));
    for (int i = 0; i < 100000; ++i) {
        // Points at the entry that is last before the push, so after the first pass each link
        // holds the one before it. The UID has to be computed first, as the push changes the size.
        link["NS.objects"] = Value::array({Uid{objects.size() - 1}});
        objects.push_back(link);
    }
    chain["$top"]["root"] = Uid{objects.size() - 1};
    // No limits are passed, so the default ones have to stop this.
    EXPECT_THROW(KeyedUnarchiver::unarchivedValue(chain, classes), platform::Exception);
}

// Level k is an array of `width` references to level k + 1, down to one leaf.
Value expandingArchive(const Value& leaf, int levels, size_t width) {
    Value archive = KeyedArchiver::archivedValueWithRootValue(leaf);
    // A string or data leaf brings no array class into the archive, so one is added for the levels
    // to share.
    Uid arrayClass = append(archive, Dictionary{{"$classname", "NSArray"}, {"$classes", Value::array({"NSArray"})}});
    // Built from the leaf upwards: each pass adds one record with width copies of the previous
    // UID. 2 levels of width 3 add 2 records but decode to 9 leaves.
    Uid level = Uid{rootUid(archive)};
    for (int k = 0; k < levels; ++k)
        level = append(archive, Dictionary{{"$class", arrayClass}, {"NS.objects", Array(width, level)}});
    archive["$top"]["root"] = level;
    return archive;
}

TEST_F(KeyedArchive, RepeatedReferencesCannotMultiplyTheResult) {
    struct Case {
        Value archive;
        const char* reason;
    };
    platform::KeyedArchiveLimits limits;
    // 64^6 is about 69 billion leaves, far over 10000 values. The 20 by 20 cases have 400 leaves
    // in 21 arrays, well under that, but 400 times 1000 is 400000 bytes against a limit of 100000,
    // so there the byte limit is the one reached.
    limits.maxValues = 10000;
    limits.maxBytes = 100000;
    const Case cases[] = {
        {expandingArchive("leaf", 6, 64), "values"},                      // 64^6 strings
        {expandingArchive(std::string(1000, 'x'), 2, 20), "bytes"},      // 400 copies of 1000 bytes
        {expandingArchive(platform::Data(1000), 2, 20), "bytes"},
    };
    for (const Case& c : cases) {
        try {
            KeyedUnarchiver::unarchivedValue(c.archive, KeyedUnarchiver::propertyListClasses(), limits);
            ADD_FAILURE() << "decoded";
        } catch (const platform::Exception& e) {
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(KeyedUnarchiver::unarchivedValue(expandingArchive("leaf", 2, 3), KeyedUnarchiver::propertyListClasses(), limits),
              Value::array({Value::array({"leaf", "leaf", "leaf"}), Value::array({"leaf", "leaf", "leaf"}),
                            Value::array({"leaf", "leaf", "leaf"})}));
}

// References to one decoded object share it: they copy nothing, so they must not count as copies.
TEST_F(KeyedArchive, RepeatedReferencesToOneObjectAreNotChargedAsCopies) {
    auto shared = TestNode::make("shared");
    shared->blob = platform::Data(1000);
    platform::KeyedArchiveLimits limits;
    // One blob of 1000 bytes fits, while 50 of them, 50000 bytes, would not; decoding succeeds
    // only if the node is counted once.
    limits.maxBytes = 5000;
    limits.maxValues = 100;
    Value archive = KeyedArchiver::archivedValueWithRootValue(Array(50, Value(shared)));
    Value decoded = KeyedUnarchiver::unarchivedValue(archive, allClasses(), limits);
    ASSERT_EQ(decoded.size(), 50u);
    EXPECT_EQ(decoded.at(0).objectAs<TestNode>()->blob.size(), 1000u);
    EXPECT_EQ(decoded.at(0).objectAs<TestNode>(), decoded.at(49).objectAs<TestNode>());
}

TEST_F(KeyedArchive, BytesInEitherFormatDecode) {
    for (auto format : {platform::PropertyListFormat::Binary, platform::PropertyListFormat::XML}) {
        platform::Data bytes = KeyedArchiver::archivedDataWithRootValue(Value::array({family(), "tail"}), format);
        // The format is not passed in, so the reader has to tell binary from XML by the bytes.
        Value decoded = KeyedUnarchiver::unarchivedValueFromData(bytes, allClasses());
        auto parent = decoded.at(0).objectAs<TestNode>();
        ASSERT_EQ(parent->children.size(), 2u);
        EXPECT_EQ(parent->children[1]->parent.lock(), parent);
        EXPECT_EQ(decoded.at(1), Value("tail"));
    }
}

TEST_F(KeyedArchive, TruncatedBytesAreACleanError) {
    platform::Data bytes = KeyedArchiver::archivedDataWithRootValue(family());
    // Tries each cut from the empty input to one byte short of the whole. The cut can hit any part
    // of the layout, so only the exception's type is checked.
    for (size_t length = 0; length < bytes.size(); ++length) {
        platform::Data truncated(bytes.begin(), bytes.begin() + length);
        EXPECT_THROW(KeyedUnarchiver::unarchivedValueFromData(truncated, allClasses()), platform::Exception)
            << length << " of " << bytes.size() << " bytes";
    }
}

}  // namespace
