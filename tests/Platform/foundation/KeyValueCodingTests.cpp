/*
 * Reads, writes and validates properties by string key, on single objects and along dotted key
 * paths. A key the class knows goes to its accessor; others end in the undefined-key hooks, which
 * throw unless a class forwards them. Null takes its own route: it is stored for object keys and
 * handed to a separate hook for scalar ones. Failures are told apart by exception name.
 */
#include "KeyValueTestClasses.h"

#include <gtest/gtest.h>

namespace {

using namespace kvtest;
using platform::Exception;
using platform::make;

// Gives the name of the platform exception that f throws, or "no exception" if it returns
// normally. Exceptions of other types pass through and fail the test.
std::string exceptionName(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.name();
    }
    return "no exception";
}

TEST(KeyValueCoding, ClassAnswersItsKeysFromItsTable) {
    auto transform = make<TestTransform>();
    transform->setValueForKey(2.5, "zoom");
    transform->setValueForKey(3.0, "x");
    EXPECT_EQ(transform->zoom(), 2.5);
    EXPECT_EQ(transform->valueForKey("zoom"), Value(2.5));
    // Writing "x" shows up here because x is the first element of position; y was never set and
    // stays 0.
    EXPECT_EQ(transform->valueForKey("position"), Value::array({3.0, 0.0}));
}

TEST(KeyValueCoding, UnknownAndReadOnlyKeysReachTheUndefinedKeyHooks) {
    auto transform = make<TestTransform>();
    EXPECT_EQ(exceptionName([&] { transform->valueForKey("colour"); }), "UndefinedKeyException");
    EXPECT_EQ(exceptionName([&] { transform->setValueForKey(1, "colour"); }), "UndefinedKeyException");
    // Position can be read by key but not written, and a write ends in the same exception as an
    // unknown key.
    EXPECT_EQ(exceptionName([&] { transform->setValueForKey(Value::array({1, 2}), "position"); }),
              "UndefinedKeyException");
}

TEST(KeyValueCoding, NullForAScalarKeyGoesToSetNilValueForKey) {
    auto transform = make<TestTransform>();
    // Zoom starts at 1, so it is moved away first; otherwise a null that was silently ignored
    // would pass too.
    transform->setZoom(4);
    transform->setValueForKey(Value(), "zoom");
    EXPECT_EQ(transform->zoom(), 1) << "the class maps nil zoom to 1";
    EXPECT_EQ(exceptionName([&] { transform->setValueForKey(Value(), "x"); }), "InvalidArgumentException")
        << "the base refuses nil for keys the class does not map";
}

TEST(KeyValueCoding, NullForAnObjectKeyIsStored) {
    auto node = make<TestNode>();
    // A child is set first so that storing null makes a visible difference.
    node->setChild(make<TestNode>());
    node->setValueForKey(Value(), "child");
    EXPECT_EQ(node->child(), nullptr);
}

TEST(KeyValueCoding, KeyPathsWalkTheObjects) {
    auto root = make<TestNode>();
    root->setChild(make<TestNode>());
    root->child()->setTransform(make<TestTransform>());
    root->setValueForKeyPath(7.0, "child.transform.zoom");
    EXPECT_EQ(root->child()->transform()->zoom(), 7.0);
    EXPECT_EQ(root->valueForKeyPath("child.transform.zoom"), Value(7.0));
    EXPECT_EQ(root->valueForKeyPath("transform.zoom"), Value()) << "a null on the way answers null";
    EXPECT_NO_THROW(root->setValueForKeyPath(1.0, "transform.zoom")) << "writing through a null does nothing";

    EXPECT_EQ(root->valueForKeyPath("self.child.self"), Value(root->child())) << "\"self\" answers the object";

    root->setName("root");
    // The name is a string, not an object with keys, so the path cannot go on through it. This
    // differs from a null on the way, which ends the walk quietly.
    EXPECT_EQ(exceptionName([&] { root->valueForKeyPath("name.length"); }), "UndefinedKeyException");
    // An empty component is a malformed path, reported as an invalid argument and not as an
    // unknown key.
    EXPECT_EQ(exceptionName([&] { root->valueForKeyPath("child..name"); }), "InvalidArgumentException");
    EXPECT_EQ(exceptionName([&] { root->valueForKeyPath("child.colour"); }), "UndefinedKeyException");
}

TEST(KeyValueCoding, UnknownKeysCanBeForwardedToAHelper) {
    auto item = make<TestForwardingItem>();
    // The item has no "name" of its own, so both the write and the later read must end at the
    // helper.
    item->setValueForKey(std::string("helper's"), "name");
    EXPECT_EQ(item->helper()->name(), "helper's");
    EXPECT_EQ(item->valueForKey("name"), Value("helper's"));
    EXPECT_EQ(item->valueForKey("title"), Value("item"));
    EXPECT_EQ(exceptionName([&] { item->valueForKey("colour"); }), "UndefinedKeyException")
        << "keys the helper does not know either still fail";
}

TEST(KeyValueCoding, ValidationClampsInPlace) {
    auto transform = make<TestTransform>();
    struct Case {
        Value proposed;
        bool accepted;
        Value result;
    };
    // Zoom must stay above zero: -3 and 0 are both raised to 1e-6 and still count as accepted. A
    // value of the wrong type is refused and left unchanged.
    const Case cases[] = {
        {Value(-3.0), true, Value(1e-6)},
        {Value(0), true, Value(1e-6)},
        {Value(2.0), true, Value(2.0)},
        {Value("big"), false, Value("big")},
    };
    for (const auto& c : cases) {
        // Validation may rewrite its argument, so it works on a copy and the proposed value stays
        // available for the messages.
        Value value = c.proposed;
        EXPECT_EQ(transform->validateValue(value, "zoom"), c.accepted) << c.proposed.description();
        EXPECT_EQ(value, c.result) << c.proposed.description();
    }
    Value untouched(-3.0);
    EXPECT_TRUE(transform->validateValue(untouched, "x"));
    EXPECT_EQ(untouched, Value(-3.0)) << "the base accepts every value as it is";
}

}  // namespace
