// PVObject: will-dealloc blocks and observer blocks.
#include <PVCore/model/PVObject.h>

#include <tests/PVCore/model/ModelTestSupport.h>

#include <Platform/foundation/Exception.h>

#include <tests/support/LogCapture.h>
#include <tests/support/ExpectFinishes.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using pvtest::Node;

namespace {

// Two strong references to the node are made so that the moment of the run can be pinned: dropping
// the first must leave `events` empty, and dropping the second must run both blocks, in the order
// they were added.
TEST(PVObjectWillDealloc, BlocksRunInOrderOnceJustBeforeDestruction) {
    std::vector<std::string> events;
    auto object = Node::make();
    std::weak_ptr<Node> weak = object;
    object->addWillDeallocBlock([&] { events.push_back("first"); });
    object->addWillDeallocBlock([&] { events.push_back("second"); });
    object->addWillDeallocBlock({});  // ignored
    // Three calls were made but the count is 2, because an empty block is not stored at all rather
    // than stored and skipped later.
    EXPECT_EQ(object->willDeallocBlockCount(), 2u);

    auto copy = object;
    object.reset();
    EXPECT_TRUE(events.empty()) << "a reference is left";
    copy.reset();
    EXPECT_EQ(events, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(weak.expired());
}

// The first block calls back into the node while that node is being destroyed. Adding is refused
// with an exception at that point, and the refusal must not stop the second block from getting its
// turn.
TEST(PVObjectWillDealloc, AddingFromARunningBlockThrowsAndTheOtherBlocksStillRun) {
    pvtest::LogCapture log;
    bool threw = false;
    bool laterBlockRan = false;
    auto object = Node::make();
    // The block needs a plain pointer: reset() empties `object` before the node is destroyed, so
    // `object` is already null when the block runs.
    Node* raw = object.get();
    object->addWillDeallocBlock([&] {
        try {
            raw->addWillDeallocBlock([] {});
        } catch (const platform::Exception& e) {
            threw = e.name() == platform::Exception::InternalInconsistency;
            // Rethrowing lets the exception leave the block, so that whatever runs the blocks has
            // to catch and log it; the log count below depends on this.
            throw;
        }
    });
    object->addWillDeallocBlock([&] { laterBlockRan = true; });
    object.reset();
    EXPECT_TRUE(threw);
    EXPECT_TRUE(laterBlockRan);
    EXPECT_EQ(log.count("a will-dealloc block of pvtest::Node threw"), 1u);
}

TEST(PVObjectWillDealloc, ABlockThrowingANonStandardExceptionIsLoggedAndTheOtherBlocksStillRun) {
    pvtest::LogCapture log;
    bool laterBlockRan = false;
    auto object = Node::make();
    // An int is not a std::exception, so a handler for that type alone would miss it. shared_ptr's
    // reset() is noexcept, so an exception that got out would terminate the whole test program.
    object->addWillDeallocBlock([] { throw 42; });
    object->addWillDeallocBlock([&] { laterBlockRan = true; });
    object.reset();
    EXPECT_TRUE(laterBlockRan);
    EXPECT_EQ(log.count("a will-dealloc block of pvtest::Node threw"), 1u);
}

// ---- Observer blocks ----

TEST(PVObjectObserverBlocks, BlockRunsOnEveryChangeAlongTheKeyPathAndEndsWithTheObjectsItStartedOn) {
    auto root = Node::make();
    auto original = Node::make();
    root->setChild(original);
    int calls = 0;
    auto id = root->addObserverForKeyPath("child.value", [&] { ++calls; });
    ASSERT_TRUE(id);
    EXPECT_TRUE(root->isObservingKeyPath("child.value"));
    // Running count: 1 after this change of `value`, 2 after `child` is replaced, 3 after the
    // replacement's `value` changes, and still 3 once the observation has ended.
    original->setValue(1);
    EXPECT_EQ(calls, 1);
    auto replacement = Node::make();
    root->setChild(replacement);  // the path now runs through the replacement
    EXPECT_EQ(calls, 2);
    replacement->setValue(5);
    EXPECT_EQ(calls, 3);
    // The object that was on the path when the observation began goes: the observation ends.
    original.reset();
    // `root` gave up its reference when the child was replaced, so the reset destroyed `original`.
    // The replacement is alive and on the path, yet that does not keep the observation going.
    EXPECT_FALSE(root->isObservingKeyPath("child.value"));
    replacement->setValue(6);
    EXPECT_EQ(calls, 3);
}

// Without a path or a block there is nothing to observe, so the caller gets a null identifier
// instead of an exception. The count of 0 shows that no removal block was put on the object
// either.
TEST(PVObjectObserverBlocks, EmptyKeyPathOrBlockGivesNoObservation) {
    auto object = Node::make();
    EXPECT_EQ(object->addObserverForKeyPath("", [] {}), nullptr);
    EXPECT_EQ(object->addObserverForKeyPath("value", {}), nullptr);
    EXPECT_FALSE(object->isObservingKeyPath("value"));
    EXPECT_EQ(object->willDeallocBlockCount(), 0u);
}

TEST(PVObjectObserverBlocks, MalformedKeyPathThrowsAndLeavesNothingBehind) {
    auto object = Node::make();
    // The double dot leaves an empty key between `child` and `value`. Unlike a wholly empty path,
    // which returns null, this throws, and the path must not be left registered afterwards.
    EXPECT_THROW(object->addObserverForKeyPath("child..value", [] {}), platform::Exception);
    EXPECT_FALSE(object->isObservingKeyPath("child..value"));
}

// A node whose "broken" key throws something that is not a std::exception.
class BrokenKeyNode : public Node {
public:
    platform::Value valueForKey(const std::string& key) const override {
        if (key == "broken") throw 42;
        // All other keys keep Node's behaviour, so only a path through "broken" fails.
        return Node::valueForKey(key);
    }
};

// Starting the observation reads the keys on the path and so meets the throwing one. The exception
// is logged, not passed on, and the caller still receives an identifier that can end the
// observation.
TEST(PVObjectObserverBlocks, AKeyOnThePathThatThrowsAnythingIsLoggedAndTheObservationStands) {
    pvtest::LogCapture log;
    auto object = platform::make<BrokenKeyNode>();
    PVObject::ObserverBlock id;
    EXPECT_NO_THROW(id = object->addObserverForKeyPath("broken.value", [] {}));
    EXPECT_TRUE(id);
    EXPECT_TRUE(object->isObservingKeyPath("broken.value"));
    // A lower bound, because the test does not fix how many times the key is read and logged.
    EXPECT_GE(log.count("BrokenKeyNode"), 1u);
    object->removeObserverForKeyPath("broken.value", id);
    EXPECT_FALSE(object->isObservingKeyPath("broken.value"));
}

TEST(PVObjectObserverBlocks, TwoBlocksOnOneKeyPathBothRunOncePerChange) {
    auto object = Node::make();
    int first = 0;
    int second = 0;
    auto a = object->addObserverForKeyPath("value", [&] { ++first; });
    auto b = object->addObserverForKeyPath("value", [&] { ++second; });
    // The same path on the same object still gives two distinct identifiers, so either block can
    // be removed without touching the other.
    EXPECT_NE(a, b);
    object->setValue(3);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

// A PVObject whose "value" may be set from several threads at once.
class SharedCounter : public PVObject {
public:
    void setValue(long value) {
        // The scope has to be opened before the store and lives until the function returns, so the
        // new value is written between the start and the end of the change.
        platform::KeyValueChangeScope change(*this, "value");
        value_ = value;
    }
    platform::Value valueForKey(const std::string& key) const override {
        // load() takes one atomic snapshot as a plain long, which is what the Value is built from.
        if (key == "value") return platform::Value(value_.load());
        return PVObject::valueForKey(key);
    }

private:
    // Atomic because several writers store here while observers on other threads may read it
    // through valueForKey(); a plain long would be a data race.
    std::atomic<long> value_ = 0;
};

// Four threads change `value` without pause while this thread adds and removes an observation 200
// times. How many calls arrive depends on timing, so only the state after the last removal is
// checked.
TEST(PVObjectObserverBlocks, ChangesOnOtherThreadsMeetAddingAndRemovingSafely) {
    auto counter = platform::make<SharedCounter>();
    std::atomic<int> calls = 0;
    std::atomic<bool> stop = false;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop goes on changing it after the thread has
        // started; the rest is shared by reference and outlives the threads, which are joined
        // below.
        writers.emplace_back([&, t] {
            for (long i = 0; !stop; ++i) counter->setValue(t * 1000000 + i);
        });
    }
    for (int i = 0; i < 200; ++i) {
        auto id = counter->addObserverForKeyPath("value", [&] { ++calls; });
        // Even rounds remove by identifier and odd rounds remove everything on the path with null.
        // Each round starts with no observation, so both forms must leave none behind.
        if (i % 2 == 0) counter->removeObserverForKeyPath("value", id);
        else counter->removeObserverForKeyPath("value", nullptr);
    }
    stop = true;
    // Joining first means no writer can still raise `calls` between the reading of `before` and
    // the final comparison.
    for (auto& writer : writers) writer.join();
    EXPECT_FALSE(counter->isObservingKeyPath("value"));
    const int before = calls;
    // The writers only store values from 0 up, so -1 is certainly a new value; an observation that
    // survived would have a real change to report.
    counter->setValue(-1);
    EXPECT_EQ(calls, before);
}

// Which observation is asked to end, and what is left of the two on "value".
struct RemovalCase {
    const char* name;
    int identifier;  // 0: the first block's, 1: one that was never added, 2: nil
    // The two flags become expected counts of 1 or 0 after a single change of `value`.
    bool firstStillRuns;
    bool secondStillRuns;
    bool stillObserving;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name; without
// it, a failure would show the struct's raw bytes.
void PrintTo(const RemovalCase& c, std::ostream* out) { *out << c.name; }

class PVObjectObserverRemoval : public testing::TestWithParam<RemovalCase> {};

TEST_P(PVObjectObserverRemoval, RemovesWhatTheIdentifierNames) {
    const RemovalCase& c = GetParam();
    auto object = Node::make();
    int first = 0;
    int second = 0;
    auto a = object->addObserverForKeyPath("value", [&] { ++first; });
    // The identifier is thrown away on purpose: an observation does not depend on the caller
    // keeping it.
    object->addObserverForKeyPath("value", [&] { ++second; });
    // Stays null for case 2, which asks for every observation on the path to end.
    PVObject::ObserverBlock identifier;
    if (c.identifier == 0) identifier = a;
    // Identifiers are compared by the block object they point to. The copy does the same work but
    // lives at another address, so it matches nothing and both observations stay.
    if (c.identifier == 1) identifier = std::make_shared<PVObject::Block>(*a);  // an equal copy, not the same block
    object->removeObserverForKeyPath("value", identifier);
    object->removeObserverForKeyPath("otherKey", nullptr);  // a key path without observations: nothing
    object->setValue(1);
    EXPECT_EQ(first, c.firstStillRuns ? 1 : 0);
    EXPECT_EQ(second, c.secondStillRuns ? 1 : 0);
    EXPECT_EQ(object->isObservingKeyPath("value"), c.stillObserving);
}

// The lambda turns each case's name into the test's suffix; GoogleTest accepts only letters,
// digits and underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(Identifiers, PVObjectObserverRemoval,
                         testing::Values(RemovalCase{"ByIdentifier", 0, false, true, true},
                                         RemovalCase{"UnknownIdentifier", 1, true, true, true},
                                         RemovalCase{"NilIdentifier", 2, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PVObjectObserverBlocks, RemoveAllObserverBlocksEndsEveryObservation) {
    auto object = Node::make();
    int calls = 0;
    object->addObserverForKeyPath("value", [&] { ++calls; });
    object->addObserverForKeyPath("child", [&] { ++calls; });
    object->removeAllObserverBlocks();
    // Both observed keys are changed after the removal, so an observation left on either path
    // would raise `calls` above 0.
    object->setValue(1);
    object->setChild(Node::make());
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(object->isObservingKeyPath("value"));
    EXPECT_FALSE(object->isObservingKeyPath("child"));
}

// Every observation puts a removal block on the observing object and the objects on its path, and
// takes them back when it ends, however it ends.
TEST(PVObjectObserverBlocks, RemovalBlocksGoWithTheirObservation) {
    auto observer = Node::make();
    auto middle = Node::make();
    observer->setChild(middle);
    // If one round left a removal block behind, the next would count 2 instead of 1 and stop the
    // test. Odd rounds remove by identifier and even rounds with null, so both ways are checked
    // for leftovers.
    for (int i = 0; i < 1000; ++i) {
        auto id = observer->addObserverForKeyPath("child.value", [] {});
        ASSERT_EQ(observer->willDeallocBlockCount(), 1u);
        ASSERT_EQ(middle->willDeallocBlockCount(), 1u);
        observer->removeObserverForKeyPath("child.value", i % 2 ? id : nullptr);
    }
    EXPECT_EQ(observer->willDeallocBlockCount(), 0u);
    EXPECT_EQ(middle->willDeallocBlockCount(), 0u);

    observer->addObserverForKeyPath("child.value", [] {});
    observer->removeAllObserverBlocks();
    EXPECT_EQ(middle->willDeallocBlockCount(), 0u);

    observer->addObserverForKeyPath("child.value", [] {});
    // Drops the observer's reference without reporting a change, so that the reset on the next
    // line releases the last one and the node's death alone ends the observation.
    observer->setChildQuietly(nullptr);
    middle.reset();  // its removal block ends the observation and takes the observer's block back
    EXPECT_FALSE(observer->isObservingKeyPath("child.value"));
    EXPECT_EQ(observer->willDeallocBlockCount(), 0u);
}

// An object that the path reached only after re-binding has no removal block; when it dies, the
// observation ends on the platform's side and must leave the table too.
TEST(PVObjectObserverBlocks, ObservationEndedByAnObjectReachedAfterRebindingIsForgotten) {
    auto observer = Node::make();
    auto first = Node::make();  // kept: its death would end the observation through its removal block
    observer->setChild(first);
    int calls = 0;
    observer->addObserverForKeyPath("child.value", [&] { ++calls; });
    auto later = Node::make();
    observer->setChild(later);
    // Removal blocks are placed when the observation begins, and `later` was not on the path then.
    // Its death therefore cannot be noticed through a block of its own.
    EXPECT_EQ(later->willDeallocBlockCount(), 0u);
    observer->setChildQuietly(nullptr);
    later.reset();
    EXPECT_FALSE(observer->isObservingKeyPath("child.value"));
    EXPECT_EQ(observer->willDeallocBlockCount(), 0u);
    // `first` is still alive, so its block did not vanish with it; it was taken back when the
    // observation was forgotten.
    EXPECT_EQ(first->willDeallocBlockCount(), 0u);
    // `calls` reached 1 when `later` replaced `first`. If the observation were still in place,
    // this new child would make it 2.
    observer->setChild(Node::make());
    EXPECT_EQ(calls, 1) << "only the re-binding was reported";
}

// A removal block runs under whatever locks the destroying thread holds; it must not wait for the
// observation's block running on another thread, which may need one of those locks.
TEST(PVObjectObserverBlocks, RemovalByAWillDeallocBlockDoesNotWaitForARunningBlock) {
    auto observer = Node::make();
    auto middle = Node::make();
    observer->setChild(middle);
    std::mutex held;  // held by the destroying thread, needed by the block
    // These fix the order of the two threads: the block reports that it is running, then waits
    // until the other thread owns `held`. A promise can be set only once, so the block must run
    // exactly once.
    std::promise<void> blockEntered, lockHeld;
    observer->addObserverForKeyPath("child.value", [&] {
        blockEntered.set_value();
        lockHeld.get_future().wait();
        std::lock_guard guard(held);
    });
    auto finished = std::async(std::launch::async, [&] {
        // Announcing a change of `child` without making one is enough to run the block, which then
        // stays active on this second thread.
        std::thread announcer([&] {
            observer->willChangeValueForKey("child");
            observer->didChangeValueForKey("child");
        });
        blockEntered.get_future().wait();
        {
            std::lock_guard guard(held);
            // Set only after `held` is taken, so the block is bound to stop at its own lock_guard
            // until this scope ends.
            lockHeld.set_value();
            observer->setChildQuietly(nullptr);
            // If the removal waited here for the running block, neither side could go on: this
            // thread would hold `held` while waiting, and the block would need `held` to finish.
            middle.reset();  // dies here, under `held`
        }
        // The join must come after the inner scope. The announcer cannot finish while its block
        // waits for `held`, so joining under the lock would hang.
        announcer.join();
    });
    pvtest::expectFinishes(finished, "a removal block waited for a block that needs the destroying thread's lock");
    EXPECT_FALSE(observer->isObservingKeyPath("child.value"));
}

TEST(PVObjectObserverBlocks, SelfInTheKeyPathGivesNoRemovalBlockOnTheObservingObject) {
    auto object = Node::make();
    int calls = 0;
    object->addObserverForKeyPath("self.value", [&] { ++calls; });
    // Through `self` the observing object is also an object on its own path, and in that case it
    // gets no removal block. The observation itself still works, as the count of 1 below shows.
    EXPECT_EQ(object->willDeallocBlockCount(), 0u);
    object->setValue(2);
    EXPECT_EQ(calls, 1);

    auto plain = Node::make();
    plain->addObserverForKeyPath("value", [] {});
    // For contrast, the same node type observed through a plain "value" path does carry one block.
    EXPECT_EQ(plain->willDeallocBlockCount(), 1u);
}

// An observation of root."child.child.value" ends with whichever of the three objects goes first;
// the removal blocks of the others then find nothing.
enum class FirstToGo { ObservingObject, FirstValue, SecondValue };

std::string nameOf(FirstToGo which) {
    switch (which) {
    case FirstToGo::ObservingObject: return "ObservingObject";
    case FirstToGo::FirstValue: return "FirstValue";
    case FirstToGo::SecondValue: return "SecondValue";
    }
    // Reached only for a number outside the three enumerators; leaving `default` out of the switch
    // lets compilers warn when an enumerator is added and not handled.
    return "?";
}

void PrintTo(FirstToGo which, std::ostream* out) { *out << nameOf(which); }

class PVObjectThreeKeyObservation : public testing::TestWithParam<FirstToGo> {};

TEST_P(PVObjectThreeKeyObservation, EndsWhenAnyObjectOnThePathGoes) {
    auto root = Node::make();
    auto first = Node::make();
    auto second = Node::make();
    // The block captures this pointer by value and so shares ownership of the counter. That is how
    // the end of the test can tell whether the block itself was released.
    auto calls = std::make_shared<int>(0);
    root->setChild(first);
    first->setChild(second);
    root->addObserverForKeyPath("child.child.value", [calls] { ++*calls; });
    EXPECT_EQ(first->willDeallocBlockCount(), 1u);
    EXPECT_EQ(second->willDeallocBlockCount(), 1u);
    second->setValue(1);
    ASSERT_EQ(*calls, 1);

    std::weak_ptr<int> callsAlive = calls;
    switch (GetParam()) {
    case FirstToGo::ObservingObject:
        root.reset();
        break;
    case FirstToGo::FirstValue:
        first.reset();
        // The first value is held by both the local variable and `root`, so both references must
        // go before it dies.
        root->setChild(nullptr);  // the last reference to the first value
        EXPECT_FALSE(root->isObservingKeyPath("child.child.value"));
        break;
    case FirstToGo::SecondValue: {
        std::weak_ptr<Node> gone = second;
        second.reset();
        first->setChild(nullptr);
        ASSERT_TRUE(gone.expired());
        EXPECT_FALSE(root->isObservingKeyPath("child.child.value"));
        break;
    }
    }
    // Read only after the switch, because setting a child to null on the observed path may itself
    // be reported before the observation ends.
    const int before = *calls;
    // The object that went has a null pointer here, so only survivors are changed: both when the
    // observing object went, otherwise the one that is left.
    if (second) second->setValue(2);
    if (first) first->setChild(Node::make());
    EXPECT_EQ(*calls, before) << "the observation has ended";
    // The survivors go too; their removal blocks change nothing.
    root.reset();
    first.reset();
    second.reset();
    calls.reset();
    // The test's own reference was dropped on the line above, so a counter still alive could only
    // be held by a block that was never released.
    EXPECT_TRUE(callsAlive.expired()) << "nothing holds the ended observation's block";
}

INSTANTIATE_TEST_SUITE_P(FirstToGo, PVObjectThreeKeyObservation,
                         testing::Values(FirstToGo::ObservingObject, FirstToGo::FirstValue, FirstToGo::SecondValue),
                         [](const auto& info) { return nameOf(info.param); });

}  // namespace
