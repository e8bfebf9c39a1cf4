/*
 * Drives coalesced delayed calls on a main loop that the tests advance by hand. A request names a
 * target, a selector string, sometimes an argument, and a delay; requests that agree in target,
 * selector and argument end in one call. The callbacks append to the target's list of calls, so a
 * test queues requests, lets time pass with advanceAndPump or runs due work with loop.pump, and
 * then compares the recorded text. The later tests turn to cancelling, destroyed targets, worker
 * threads, calls that request themselves again and refused arguments.
 */
#include "MainLoopFixture.h"

#include <Platform/foundation/CoalescedCalls.h>
#include <Platform/foundation/Exception.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

using platform::Object;
using platform::Value;

namespace {

// An object that records the calls it receives and drops its pending ones when destroyed.
class Target : public Object {
public:
    // Takes this object's requests out of the queue as it dies. DestroyedTargetGetsNoCall sets
    // this against a class that does no such thing.
    ~Target() override { platform::cancelAllDelayedSelectors(*this); }
    std::vector<std::string> calls;
};

// The cast is unchecked, so update and show may be requested only for a Target.
void update(Object& o) { static_cast<Target&>(o).calls.push_back("update"); }
// The argument becomes part of the record, so calls that differ only in it can be told apart:
// Value("a") gives "show a".
void show(Object& o, const Value& v) { static_cast<Target&>(o).calls.push_back("show " + v.stringValue()); }

}  // namespace

class CoalescedCallsTest : public MainLoopTest {
protected:
    // Requests take a shared_ptr; resetting this one is how a test destroys the target.
    std::shared_ptr<Target> target = std::make_shared<Target>();
};

// The first request is due at 1.0; those made at 0.25 and 0.75 would be due at 1.25 and 1.75 on
// their own. The checks come at 0.875, with nothing called, and at 1.0. The steps are binary
// fractions, so they add up to exactly 1.
TEST_F(CoalescedCallsTest, RequestsWithinTheDelayCollapseIntoOneCallAtTheFirstDeadline) {
    platform::performCoalescedSelector(target, "update", update, 1.0);
    advanceAndPump(0.25);
    platform::performCoalescedSelector(target, "update", update, 1.0);
    advanceAndPump(0.5);
    platform::performCoalescedSelector(target, "update", update, 1.0);
    EXPECT_TRUE(platform::hasPendingDelayedSelector(*target, "update"));
    advanceAndPump(0.125);
    EXPECT_TRUE(target->calls.empty());
    advanceAndPump(0.125);  // one second after the first request: later requests did not postpone it
    EXPECT_EQ(target->calls, std::vector<std::string>{"update"});
    // Goes past 1.25 and 1.75, where a later request that had been queued separately would show up
    // as a second call.
    advanceAndPump(5);
    EXPECT_EQ(target->calls.size(), 1u);
    EXPECT_FALSE(platform::hasPendingDelayedSelector(*target, "update"));
}

TEST_F(CoalescedCallsTest, AShorterDelayBringsThePendingCallForward) {
    platform::performCoalescedSelector(target, "update", update, 1.0);
    // Now due at once, so a pump without any advance of time delivers it.
    platform::performCoalescedSelector(target, "update", update, 0.0);
    loop.pump();
    EXPECT_EQ(target->calls, std::vector<std::string>{"update"});
    // Passes the original one-second deadline, to show that the first request did not stay queued
    // beside the earlier one.
    advanceAndPump(2);
    EXPECT_EQ(target->calls.size(), 1u);
}

TEST_F(CoalescedCallsTest, SelectorArgumentAndTargetEachMakeADistinctCall) {
    auto other = std::make_shared<Target>();
    platform::performCoalescedSelector(target, "update", update);
    platform::performCoalescedSelector(target, "show", Value("a"), show);
    platform::performCoalescedSelector(target, "show", Value("b"), show);
    // Merges with the first "show" request although its Value is a separate object: arguments are
    // compared by content. Five requests thus make four calls, and "show a" keeps its place ahead
    // of "show b".
    platform::performCoalescedSelector(target, "show", Value("a"), show);
    platform::performCoalescedSelector(other, "update", update);
    loop.pump();
    EXPECT_EQ(target->calls, (std::vector<std::string>{"update", "show a", "show b"}));
    EXPECT_EQ(other->calls, std::vector<std::string>{"update"});
}

TEST_F(CoalescedCallsTest, CancelLeavesNoCall) {
    auto other = std::make_shared<Target>();
    platform::performCoalescedSelector(target, "update", update, 0.5);
    platform::performCoalescedSelector(target, "show", Value("a"), show, 0.5);
    platform::performCoalescedSelector(target, "show", Value("b"), show, 0.5);
    platform::performCoalescedSelector(other, "update", update, 0.5);
    EXPECT_TRUE(platform::cancelDelayedSelector(*target, "show", Value("a")));
    // The result tells whether a request was removed, and none was made with "c". After these
    // cancels "show b" and the other target's "update" remain.
    EXPECT_FALSE(platform::cancelDelayedSelector(*target, "show", Value("c")));
    EXPECT_TRUE(platform::cancelDelayedSelector(*target, "update"));
    advanceAndPump(1);
    EXPECT_EQ(target->calls, std::vector<std::string>{"show b"});

    platform::performCoalescedSelector(target, "update", update, 0.5);
    platform::performCoalescedSelector(target, "show", Value("a"), show, 0.5);
    platform::cancelAllDelayedSelectors(*target);
    advanceAndPump(1);
    // Still the single "show b" of the first round: cancel-all took both new requests, whatever
    // their selector or argument.
    EXPECT_EQ(target->calls.size(), 1u);
    EXPECT_EQ(other->calls, std::vector<std::string>{"update"});
    EXPECT_FALSE(loop.secondsUntilNextTimer()) << "cancelled calls leave no timers behind";
}

TEST_F(CoalescedCallsTest, DestroyedTargetGetsNoCall) {
    // With and without the destructor's cancel-all: the weak hold alone keeps the call from running.
    class Plain : public Object {};
    // Counting lambdas replace update here, because its cast to Target would be invalid for a
    // Plain.
    int calls = 0;
    auto plain = std::make_shared<Plain>();
    platform::performCoalescedSelector(plain, "update", [&](Object&) { ++calls; }, 0.5);
    platform::performCoalescedSelector(target, "update", [&](Object&) { ++calls; }, 0.5);
    plain.reset();
    target.reset();
    EXPECT_TRUE(loop.secondsUntilNextTimer().has_value());  // the plain object's call is still queued
    advanceAndPump(1);
    EXPECT_EQ(calls, 0);
}

TEST_F(CoalescedCallsTest, RequestsFromWorkersAreCalledOnTheMainThread) {
    std::atomic<int> calls = 0;
    // A plain bool is enough: the callback runs inside loop.pump on this thread, after the workers
    // have been joined.
    bool onMain = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            platform::performCoalescedSelector(target, "update", [&](Object&) {
                onMain = platform::RunLoop::isMainThread();
                ++calls;
            });
        });
    // With the joins ahead of the pump, all four requests are in before the first delivery and
    // must have merged into one.
    for (auto& t : threads) t.join();
    loop.pump();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onMain);
}

TEST_F(CoalescedCallsTest, ACallMayRequestItselfAgain) {
    int calls = 0;
    std::function<void(Object&)> again = [&](Object& o) {
        // This works only if the running call no longer counts as pending; otherwise the new
        // request would merge into it and be lost. Calls come at 0.5, 1.0 and 1.5; the third makes
        // no request, so the last two pumps add nothing.
        if (++calls < 3) platform::performCoalescedSelector(o.shared_from_this(), "again", again, 0.5);
    };
    platform::performCoalescedSelector(target, "again", again, 0.5);
    for (int i = 0; i < 5; ++i) advanceAndPump(0.5);
    EXPECT_EQ(calls, 3);
}

TEST_F(CoalescedCallsTest, BadRequestsAreRefused) {
    EXPECT_THROW(platform::performCoalescedSelector(nullptr, "update", update), platform::Exception);
    EXPECT_THROW(platform::performCoalescedSelector(target, "update", platform::CoalescedCall()), platform::Exception);
    EXPECT_THROW(platform::performCoalescedSelector(target, "update", update, NAN), platform::Exception);
    // A refused request must leave nothing queued.
    EXPECT_FALSE(platform::hasPendingDelayedSelector(*target, "update"));
}
