/*
 * Observes keys and key paths of objects and checks which calls arrive, with which values, and
 * when they stop. A setter announces a change before and after its store; the observation reads
 * the path around it and passes the result to a callback, which the tests mostly collect in a
 * recorder. Paths must follow objects as they are replaced, and end when one on the path is
 * destroyed. Removal is final: once it has returned, the callback does not run again, even with
 * changes on other threads.
 */
#include "KeyValueTestClasses.h"

#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

using namespace kvtest;
using platform::KeyValueChange;
using platform::make;
using platform::Object;
using platform::ObservationToken;
using platform::ObservingOptions;
using pvtest::LogCapture;

// One recorded call. The object is a bare pointer, kept for comparing identity only, so a recorder
// never prolongs the life of what it observes.
struct Call {
    std::string keyPath;
    const Object* object;
    KeyValueChange change;
    void* context;
};

// Collects the calls of the observations it makes.
class Recorder {
public:
    // The returned token is needed only for removal; tests that drop it still get their calls,
    // because the observation does not depend on it.
    ObservationToken observe(Object& object, const std::string& keyPath, ObservingOptions options = {},
                             void* context = nullptr) {
        return object.addObserver(keyPath, options, callback(), context);
    }
    // The callback holds a pointer to this recorder, so the recorder must not be moved, and must
    // outlive every change that can still reach it.
    platform::ObserverCallback callback() {
        return [this](const std::string& keyPath, Object& object, const KeyValueChange& change, void* context) {
            std::lock_guard guard(mutex_);
            calls_.push_back({keyPath, &object, change, context});
        };
    }
    // Returns a copy made under the lock, so the result can be examined while further calls
    // arrive.
    std::vector<Call> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    size_t count() const { return calls().size(); }
    // Needs at least one recorded call, since back() on an empty vector is undefined; tests
    // therefore assert the count first.
    Call last() const { return calls().back(); }

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// Initial and prior calls are left off, so one change gives one recorded call.
const ObservingOptions kOldAndNew{.newValue = true, .oldValue = true};

TEST(KeyValueObserving, SettingReportsOldAndNewValuesWithContextAndObject) {
    auto transform = make<TestTransform>();
    Recorder recorder;
    // Only the address matters: the context pointer must come back unchanged with the call.
    int context = 0;
    recorder.observe(*transform, "zoom", kOldAndNew, &context);
    transform->setZoom(2);
    ASSERT_EQ(recorder.count(), 1u);
    const Call call = recorder.last();
    EXPECT_EQ(call.keyPath, "zoom");
    EXPECT_EQ(call.object, transform.get());
    EXPECT_EQ(call.context, &context);
    EXPECT_EQ(call.change.kind, platform::KeyValueChangeKind::Setting);
    EXPECT_EQ(call.change.oldValue, Value(1.0));
    EXPECT_EQ(call.change.newValue, Value(2.0));
    EXPECT_FALSE(call.change.isPrior);

    transform->setPosition(1, 1);
    EXPECT_EQ(recorder.count(), 1u) << "other keys are not reported";
}

TEST(KeyValueObserving, ValuesOnlyWhereAskedForInitialAndPriorCalls) {
    auto transform = make<TestTransform>();
    Recorder plain, initial, prior;
    plain.observe(*transform, "zoom");
    // This call is made before addObserver returns, without any change, and carries the current
    // zoom of 1.
    initial.observe(*transform, "zoom", {.newValue = true, .initial = true});
    ASSERT_EQ(initial.count(), 1u) << "the initial call comes from addObserver";
    EXPECT_EQ(initial.last().change.newValue, Value(1.0));
    prior.observe(*transform, "zoom", {.oldValue = true, .prior = true});

    transform->setZoom(3);
    // This observer asked for no values, so both are null although the zoom went from 1 to 3.
    EXPECT_TRUE(plain.last().change.oldValue.isNull());
    EXPECT_TRUE(plain.last().change.newValue.isNull());
    const auto priorCalls = prior.calls();
    // With the prior option a single change calls twice: first before the store, marked as prior
    // and already carrying the old value, then again after it.
    ASSERT_EQ(priorCalls.size(), 2u);
    EXPECT_TRUE(priorCalls[0].change.isPrior);
    EXPECT_EQ(priorCalls[0].change.oldValue, Value(1.0));
    EXPECT_FALSE(priorCalls[1].change.isPrior);
}

TEST(KeyValueObserving, NeverFiresAfterRemoval) {
    auto transform = make<TestTransform>();
    Recorder recorder, other;
    auto token = recorder.observe(*transform, "zoom");
    other.observe(*transform, "zoom");
    transform->setZoom(2);
    EXPECT_TRUE(transform->removeObserver(token));
    EXPECT_FALSE(transform->removeObserver(token)) << "a token is removed once";
    // An empty token matches nothing and is refused like a used one.
    EXPECT_FALSE(transform->removeObserver(ObservationToken()));
    transform->setZoom(3);
    EXPECT_EQ(recorder.count(), 1u);
    // The other observer saw both changes, to 2 and to 3; the removed one saw only the first.
    EXPECT_EQ(other.count(), 2u) << "removal by token leaves the other observation";
}

TEST(KeyValueObserving, TokenOfAnotherObjectRemovesNothing) {
    auto a = make<TestTransform>();
    auto b = make<TestTransform>();
    Recorder recorder;
    auto token = recorder.observe(*a, "zoom");
    // A token is valid only for the object that issued it. Even an object of the same class
    // refuses it, and the observation on the first one goes on.
    EXPECT_FALSE(b->removeObserver(token));
    a->setZoom(2);
    EXPECT_EQ(recorder.count(), 1u);
}

// root.child.transform.zoom, built as root -> middle -> leaf.
struct PathFixture : ::testing::Test {
    std::shared_ptr<TestNode> root = make<TestNode>();
    std::shared_ptr<TestNode> middle = make<TestNode>();
    std::shared_ptr<TestTransform> leaf = make<TestTransform>();
    Recorder recorder;
    void SetUp() override {
        // The path is complete before it is observed, so building it records nothing and each test
        // starts from a count of zero.
        middle->setTransform(leaf);
        root->setChild(middle);
        recorder.observe(*root, "child.transform.zoom", kOldAndNew);
    }
};

TEST_F(PathFixture, ChangesOfEveryComponentFire) {
    leaf->setZoom(2);
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.last().change.oldValue, Value(1.0));
    EXPECT_EQ(recorder.last().change.newValue, Value(2.0));
    EXPECT_EQ(recorder.last().object, root.get());

    auto otherLeaf = make<TestTransform>();
    // The new leaf gets its zoom while still off the path, so the single report comes from the
    // replacement: old value 2 through the old leaf, new value 5 through the new one.
    otherLeaf->setZoom(5);
    middle->setTransform(otherLeaf);
    ASSERT_EQ(recorder.count(), 2u);
    EXPECT_EQ(recorder.last().change.oldValue, Value(2.0));
    EXPECT_EQ(recorder.last().change.newValue, Value(5.0));

    middle->setTransform(nullptr);
    ASSERT_EQ(recorder.count(), 3u);
    EXPECT_TRUE(recorder.last().change.newValue.isNull()) << "a broken path reads null";
}

TEST_F(PathFixture, KeepsFiringAfterTheMiddleObjectIsReplaced) {
    auto newMiddle = make<TestNode>();
    auto newLeaf = make<TestTransform>();
    newMiddle->setTransform(newLeaf);
    root->setChild(newMiddle);
    ASSERT_EQ(recorder.count(), 1u);

    std::weak_ptr<TestNode> oldMiddle = middle;
    // The root let go of the old middle in setChild, so this is the last strong reference the test
    // knows of. If the observation held another, the object would survive.
    middle.reset();
    EXPECT_TRUE(oldMiddle.expired()) << "the observation holds the old middle object weakly";

    newLeaf->setZoom(4);
    ASSERT_EQ(recorder.count(), 2u) << "the path follows the new middle object";
    EXPECT_EQ(recorder.last().change.newValue, Value(4.0));
    // The fixture still owns the old leaf, so this is a real change on a living object that merely
    // left the path.
    leaf->setZoom(9);
    EXPECT_EQ(recorder.count(), 2u) << "the old leaf is no longer on the path";
    newMiddle->setTransform(make<TestTransform>());
    EXPECT_EQ(recorder.count(), 3u);
}

TEST_F(PathFixture, NeverFiresAfterRemoval) {
    // This second observation shares the fixture's recorder, so the final count covers both. The
    // rename is on the removed path only and the new child is on both, which leaves one call, from
    // the fixture's observation.
    ObservationToken token = recorder.observe(*root, "child.name");
    ASSERT_TRUE(root->removeObserver(token));
    middle->setName("renamed");
    root->setChild(make<TestNode>());
    EXPECT_EQ(recorder.count(), 1u) << "only the fixture's observation saw the new child";
}

// Destruction differs from replacement: an object that dies while still bound to the path, with no
// announced change before it, ends the observation for good. Later announced changes do not revive
// it, even if they make the path complete again.
TEST(KeyValueObservingLifetime, StopsWhenAnyObjectOnThePathIsDestroyed) {
    enum class Destroyed { Middle, Leaf };
    for (Destroyed destroyed : {Destroyed::Middle, Destroyed::Leaf}) {
        SCOPED_TRACE(destroyed == Destroyed::Middle ? "middle" : "leaf");
        auto root = make<TestNode>();
        auto middle = make<TestNode>();
        auto leaf = make<TestTransform>();
        middle->setTransform(leaf);
        root->setChild(middle);
        Recorder recorder;
        auto token = recorder.observe(*root, "child.transform.zoom");

        // Dropped through storage setters, which do not announce.
        if (destroyed == Destroyed::Middle) {
            // The root must drop its reference before the local one is reset, or the middle would
            // stay alive.
            root->setChildQuietly(nullptr);
            middle.reset();
        } else {
            middle->setTransformQuietly(nullptr);
            leaf.reset();
        }
        // In the leaf case the middle is still alive and gets a fresh transform, which would be
        // reported if the observation still listened there. In the middle case the pointer is
        // null.
        if (middle) middle->setTransform(make<TestTransform>());
        root->setChild(make<TestNode>());
        EXPECT_EQ(recorder.count(), 0u) << "the observation ended with the object";
        EXPECT_FALSE(root->removeObserver(token)) << "an ended observation is gone from its object";
    }
}

// The callback owns the sentinel, so the sentinel expires exactly when the callback is destroyed.
// That makes the release visible from outside.
TEST(KeyValueObservingLifetime, DestroyingTheObservedObjectReleasesTheCallback) {
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> weakSentinel = sentinel;
    auto root = make<TestNode>();
    root->setChild(make<TestNode>());
    root->addObserver("child.name", {}, [s = std::move(sentinel)](auto&, auto&, auto&, auto) {});
    // Keeps the child alive beyond the root. Its later change must not reach for the root, which
    // no longer exists.
    auto child = root->child();
    root.reset();
    EXPECT_TRUE(weakSentinel.expired());
    EXPECT_NO_THROW(child->setName("still alive"));
}

TEST(KeyValueObserving, DependentKeysFire) {
    auto transform = make<TestTransform>();
    Recorder x, y;
    x.observe(*transform, "x", kOldAndNew);
    y.observe(*transform, "y", kOldAndNew);
    // Both x and y derive from position, so setting x announces y as well. Values are not compared
    // before reporting: y is reported although it was 0 and stays 0.
    transform->setX(3);
    ASSERT_EQ(x.count(), 1u);
    EXPECT_EQ(x.last().keyPath, "x");
    EXPECT_EQ(x.last().change.oldValue, Value(0.0));
    EXPECT_EQ(x.last().change.newValue, Value(3.0));
    EXPECT_EQ(y.count(), 1u) << "y depends on position too";
    EXPECT_EQ(y.last().change.newValue, Value(0.0));
}

TEST(KeyValueObserving, DependentKeysAlongAPathFollowReplacedObjects) {
    auto node = make<TestNode>();
    node->setTransform(make<TestTransform>());
    Recorder recorder;
    recorder.observe(*node, "transform.x", {.newValue = true});
    auto replacement = make<TestTransform>();
    // This replacement is the first report. The second comes from setPosition, which shows that
    // the dependency of x on position was set up again on the new object.
    node->setTransform(replacement);
    replacement->setPosition(8, 1);
    ASSERT_EQ(recorder.count(), 2u);
    EXPECT_EQ(recorder.last().change.newValue, Value(8.0));
}

// Makes "a" depend on "b" and "b" on "a". Reads answer 0 for any key, so no unknown-key message
// can mix with the one about the cycle.
class CyclicKeys : public platform::Object {
public:
    Value valueForKey(const std::string&) const override { return 0; }
    std::vector<std::string> keyPathsForValuesAffectingValueForKey(const std::string& key) const override {
        return {key == "a" ? "b" : "a"};
    }
};

TEST(KeyValueObserving, DependencyCycleIsLoggedNotFollowedForEver) {
    LogCapture log;
    auto object = make<CyclicKeys>();
    Recorder recorder;
    recorder.observe(*object, "a");
    // The cycle is found when the observation is added, before any change, and logged once.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("form a cycle"), std::string::npos) << log.lines()[0];
    object->willChangeValueForKey("b");
    object->didChangeValueForKey("b");
    // Only a lower bound: a change of "b" must still reach the observer of "a", but how many calls
    // the cycle causes is left open.
    EXPECT_GE(recorder.count(), 1u);
}

TEST(KeyValueObserving, ToManyChangesCarryKindIndexesAndElements) {
    auto node = make<TestNode>();
    node->insertPoint("{0, 0}", 0);
    node->insertPoint("{1, 0}", 1);
    Recorder recorder;
    recorder.observe(*node, "points", kOldAndNew);
    using Kind = platform::KeyValueChangeKind;
    struct Step {
        std::function<void()> act;
        Kind kind;
        size_t index;
        Value oldValue, newValue;
    };
    // The steps build on each other and must run in this order. Starting from {0, 0} and {1, 0},
    // the insertion moves {1, 0} to index 2, where the replacement finds it, and the removal then
    // takes {0, 0} from the front. An insertion has no old value and a removal no new one.
    const Step steps[] = {
        {[&] { node->insertPoint("{0.5, 1}", 1); }, Kind::Insertion, 1, Value(), Value::array({"{0.5, 1}"})},
        {[&] { node->replacePoint(2, "{1, 1}"); }, Kind::Replacement, 2, Value::array({"{1, 0}"}),
         Value::array({"{1, 1}"})},
        {[&] { node->removePoint(0); }, Kind::Removal, 0, Value::array({"{0, 0}"}), Value()},
    };
    for (const auto& step : steps) {
        step.act();
        const auto change = recorder.last().change;
        EXPECT_EQ(change.kind, step.kind);
        EXPECT_EQ(change.indexes, std::vector<size_t>{step.index});
        EXPECT_EQ(change.oldValue, step.oldValue);
        EXPECT_EQ(change.newValue, step.newValue);
    }
    EXPECT_EQ(node->points(), (std::vector<std::string>{"{0.5, 1}", "{1, 1}"}));
}

TEST(KeyValueObserving, ToManyChangeOfAnIntermediateKeyIsASetting) {
    auto root = make<TestNode>();
    root->setChild(make<TestNode>());
    Recorder recorder;
    recorder.observe(*root, "child.points");
    root->child()->insertPoint("{0, 0}", 0);
    EXPECT_EQ(recorder.last().change.kind, platform::KeyValueChangeKind::Insertion);
    // Replacing the child exchanges the whole collection, so there are no element indexes to give
    // and the kind falls back to a setting.
    root->setChild(make<TestNode>());
    EXPECT_EQ(recorder.last().change.kind, platform::KeyValueChangeKind::Setting);
    EXPECT_TRUE(recorder.last().change.indexes.empty());
}

TEST(KeyValueObserving, CallbacksMayAddAndRemoveObservations) {
    auto transform = make<TestTransform>();
    Recorder added;
    ObservationToken self;
    int calls = 0;
    // The token is captured by reference because it is assigned only when addObserver returns.
    // That is early enough here: no initial call is requested, so the callback first runs at
    // setZoom.
    self = transform->addObserver("zoom", {}, [&](auto&, Object& object, auto&, auto) {
        ++calls;
        EXPECT_TRUE(object.removeObserver(self)) << "removing itself does not wait for itself";
        // Added while the change to 2 is being reported, so it misses that one and records only
        // the change to 3.
        added.observe(object, "zoom");
    });
    transform->setZoom(2);
    transform->setZoom(3);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(added.count(), 1u) << "an observation added during a change sees the next one";
}

TEST(KeyValueObserving, ThrowingCallbackIsLoggedAndOthersStillRun) {
    LogCapture log;
    auto transform = make<TestTransform>();
    // Added before the recorder, on the same key. Its exception must neither stop the recorder's
    // call nor escape from the setter.
    transform->addObserver("zoom", {}, [](auto&, auto&, auto&, auto) { throw std::runtime_error("observer broke"); });
    Recorder recorder;
    recorder.observe(*transform, "zoom");
    EXPECT_NO_THROW(transform->setZoom(2));
    EXPECT_EQ(recorder.count(), 1u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("observer broke"), std::string::npos);
}

TEST(KeyValueObserving, MisuseIsRefusedOrLogged) {
    LogCapture log;
    auto transform = make<TestTransform>();
    Recorder recorder;
    EXPECT_THROW(recorder.observe(*transform, ""), platform::Exception);
    EXPECT_THROW(recorder.observe(*transform, "a..b"), platform::Exception);
    EXPECT_THROW(transform->addObserver("zoom", {}, nullptr), platform::Exception);
    // This object is not made with make like the others, and observing it is refused.
    TestTransform onTheStack;
    EXPECT_THROW(recorder.observe(onTheStack, "zoom"), platform::Exception);

    recorder.observe(*transform, "zoom");
    // With no matching will-change there is nothing to report, so the call is logged and dropped.
    transform->didChangeValueForKey("zoom");
    EXPECT_EQ(recorder.count(), 0u) << "a did-change without will-change is not announced";
    // The exact count is checked before the unknown key below is observed, since that adds to the
    // log.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("without a will-change"), std::string::npos);

    recorder.observe(*transform, "colour.red");  // an unknown key reads as null, logged
    // Announcing the pair by hand is enough to report the first component of the path, even though
    // the class has no such key.
    transform->willChangeValueForKey("colour");
    transform->didChangeValueForKey("colour");
    EXPECT_EQ(recorder.count(), 1u);
}

TEST(KeyValueObservingThreads, RemovalWaitsForACallbackRunningOnAnotherThread) {
    auto transform = make<TestTransform>();
    // Two one-time signals fix the order: the callback announces that it is running, then blocks
    // until the test lets it go on.
    std::promise<void> entered, release;
    std::atomic<bool> finished{false}, removed{false};
    auto token = transform->addObserver("zoom", {}, [&](auto&, auto&, auto&, auto) {
        EXPECT_FALSE(removed.load()) << "fired after removeObserver returned";
        entered.set_value();
        release.get_future().wait();
        // Set as the callback's last step, so the remover can tell a finished callback from one
        // still running.
        finished = true;
    });
    std::thread announcer([&] { transform->setZoom(2); });
    // Without this wait the remover could take the observation away before the callback had
    // started, and nothing would be tested.
    entered.get_future().wait();
    std::thread remover([&] {
        ASSERT_TRUE(transform->removeObserver(token));
        removed = true;
        EXPECT_TRUE(finished.load()) << "removeObserver returned while the callback was still running";
    });
    // The remover may or may not be waiting by now; in either order its removal may return only
    // once the callback has finished.
    release.set_value();
    remover.join();
    announcer.join();
    // A callback still registered would run again here and fail its check, as the removed flag is
    // now true.
    transform->setZoom(3);
}

// One thread replaces the middle object, one changes the leaf it finds and one adds and removes
// observations, all on the same root. The steady observation runs through all of it and must still
// stand at the end.
TEST(KeyValueObservingThreads, ConcurrentChangesRebindingAndRemoval) {
    auto root = make<TestNode>();
    root->setChild(make<TestNode>());
    root->child()->setTransform(make<TestTransform>());
    std::atomic<int> steadyCalls{0};
    auto steady = root->addObserver("child.transform.y", {.newValue = true},
                                    [&](auto&, auto&, auto&, auto) { ++steadyCalls; });

    std::vector<std::thread> threads;
    threads.emplace_back([&] {  // replaces the middle object again and again
        for (int i = 0; i < 200; ++i) {
            auto middle = make<TestNode>();
            middle->setTransform(make<TestTransform>());
            root->setChild(middle);
        }
    });
    threads.emplace_back([&] {  // changes whatever leaf is on the path
        for (int i = 0; i < 400; ++i) {
            // The two local shared pointers keep the child and its transform alive while the first
            // thread may be replacing them.
            if (auto child = root->child())
                if (auto transform = child->transform()) transform->setPosition(i, i);
        }
    });
    threads.emplace_back([&] {  // observes and stops observing
        for (int i = 0; i < 200; ++i) {
            // The flag lives for one round and the callback refers to it, so removal has to wait
            // for running calls: a later one would use a variable that is gone.
            std::atomic<bool> removed{false};
            auto token = root->addObserver("child.transform.x", kOldAndNew, [&](auto&, auto&, auto&, auto) {
                EXPECT_FALSE(removed.load()) << "fired after removeObserver returned";
            });
            EXPECT_TRUE(root->removeObserver(token));
            removed = true;
        }
    });
    for (auto& t : threads) t.join();
    // A lower bound, because position changes made on the current leaf by the second thread add
    // further calls in varying numbers.
    EXPECT_GE(steadyCalls.load(), 200) << "every replacement of the middle object was reported";
    EXPECT_TRUE(root->removeObserver(steady)) << "the observation outlived every replaced object";
}

}  // namespace
