/*
 * Exercises dispatch queues, groups and semaphores with real threads. Most queue tests submit
 * blocks through a group or a sync, wait for them to end, and then read what the blocks left in
 * recorders, probes or atomics. The blocks capture the test's locals by reference, so that wait
 * also keeps the locals alive long enough. Targeting ties queues together: a block of a queue runs
 * in the turn of the queue it targets, which decides order, suspension, deadlock checks and the
 * lookup of queue-specific values.
 */
#include "OverlapProbe.h"

#include <Platform/foundation/DispatchGroup.h>
#include <Platform/foundation/DispatchQueue.h>
#include <Platform/foundation/DispatchSemaphore.h>
#include <Platform/foundation/Exception.h>
#include <Platform/foundation/RunLoop.h>
#include <tests/support/LogCapture.h>
#include <tests/support/ThreadSignals.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using platform::DispatchGroup;
using platform::DispatchQueue;

namespace {

using Recorder = pvtest::RunOrder;

// The limit turns a hang into a failure. ASSERT_TRUE returns only from this helper, so after a
// time-out the calling test still goes on to its own checks.
void waitFor(const std::shared_ptr<DispatchGroup>& group) { ASSERT_TRUE(group->wait(30)) << "work did not finish"; }

}  // namespace

TEST(DispatchQueueTest, SerialQueueRunsBlocksOneAtATimeInOrder) {
    auto queue = DispatchQueue::makeSerial("test.serial");
    auto group = DispatchGroup::make();
    OverlapProbe overlap;
    Recorder order;
    // The index is captured by value because the loop moves on while blocks run; the probe and the
    // recorder are shared by reference.
    for (int i = 0; i < 50; ++i) group->async(queue, [&, i] { overlap.run([&] { order.record(std::to_string(i)); }); });
    waitFor(group);
    EXPECT_EQ(overlap.most(), 1);
    std::vector<std::string> expected;
    for (int i = 0; i < 50; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(order.names(), expected);
}

TEST(DispatchQueueTest, QueueThatTargetsAnotherNeverRunsBesideItAndKeepsItsOwnOrder) {
    auto target = DispatchQueue::makeSerial("test.target");
    auto serial = DispatchQueue::makeSerial("test.serial", target);
    auto group = DispatchGroup::make();
    OverlapProbe overlap;
    Recorder fromSerial, fromTarget;
    for (int i = 0; i < 100; ++i) {
        // Even numbers go to the serial queue and odd ones to its target, 50 each.
        auto& queue = i % 2 ? target : serial;
        auto& record = i % 2 ? fromTarget : fromSerial;
        group->async(queue, [&, i] { overlap.run([&] { record.record(std::to_string(i)); }); });
    }
    waitFor(group);
    EXPECT_EQ(overlap.most(), 1);
    // Compares as numbers, since as text "10" would sort before "2". Each queue's order is checked
    // by itself; how the two interleave is left open.
    auto inOrder = [](std::vector<std::string> v) {
        return std::is_sorted(v.begin(), v.end(), [](auto& a, auto& b) { return std::stoi(a) < std::stoi(b); });
    };
    EXPECT_EQ(fromSerial.names().size(), 50u);
    EXPECT_TRUE(inOrder(fromSerial.names()));
    EXPECT_TRUE(inOrder(fromTarget.names()));
}

TEST(DispatchQueueTest, SuspensionHoldsBlocksAndResumeReleasesThemInOrder) {
    // Each row suspends one queue of a serial queue that targets another, then submits to the serial one.
    for (bool suspendTarget : {false, true}) {
        SCOPED_TRACE(suspendTarget ? "target suspended" : "queue suspended");
        auto target = DispatchQueue::makeSerial("test.target");
        auto serial = DispatchQueue::makeSerial("test.serial", target);
        auto& suspended = suspendTarget ? target : serial;
        auto group = DispatchGroup::make();
        Recorder order;
        suspended->suspend();
        // Suspensions nest: after two of them the first resume must still hold everything back,
        // and the second releases the blocks.
        suspended->suspend();
        EXPECT_TRUE(suspended->isSuspended());
        for (int i = 0; i < 5; ++i) group->async(serial, [&, i] { order.record(std::to_string(i)); });
        // A held block was never handed to the target: a sync on an unsuspended target finds nothing
        // ahead of it.
        if (!suspendTarget) target->sync([] {});
        suspended->resume();
        EXPECT_TRUE(order.names().empty());
        // Held blocks count as members of the group from the moment they are submitted, not from
        // when they start.
        EXPECT_FALSE(group->isEmpty());
        suspended->resume();
        waitFor(group);
        EXPECT_EQ(order.names(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    }
}

TEST(DispatchQueueTest, ResumeWithoutSuspendIsLoggedAndIgnored) {
    pvtest::LogCapture log;
    auto queue = DispatchQueue::makeSerial("test.unbalanced");
    queue->resume();
    EXPECT_EQ(log.count("\"test.unbalanced\": resume without a matching suspend"), 1u);
    // The stray resume must not be saved up. Had it taken the count to -1, this suspend would only
    // bring it back to 0 and the queue would not be suspended.
    queue->suspend();
    EXPECT_TRUE(queue->isSuspended());
    queue->resume();
    EXPECT_FALSE(queue->isSuspended());
}

// A queue on a thread of its own runs every block there, in order, at the nice value it was made with,
// and suspension and sync work as on the pool.
TEST(DispatchQueueTest, QueueOnItsOwnThreadRunsItsBlocksThereAtItsNiceValue) {
    // On Linux the nice value belongs to the thread, so it is read by thread id. The last line of
    // the test compares with this value to show that making the queue left the caller's own
    // priority alone.
    const int callerNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    auto queue = DispatchQueue::makeSerialOnOwnThread("test.ownThread.loader", 10);
    auto group = DispatchGroup::make();
    Recorder order;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<int> niceValues;
    std::string threadName;
    // Suspended before the first submission, so that the short wait below can show that none of
    // the 20 blocks starts early.
    queue->suspend();
    for (int i = 0; i < 20; ++i)
        group->async(queue, [&, i] {
            // Linux limits thread names to 16 bytes with the terminator. The 21 characters of the
            // label would not fit, and the test expects its last part, "loader".
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            // Needed in case blocks do run on several threads, which is the very failure this test
            // looks for.
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
            niceValues.push_back(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
            threadName = name;
            order.record(std::to_string(i));
        });
    EXPECT_FALSE(group->wait(0.05)) << "a suspended queue ran a block";
    queue->resume();
    waitFor(group);

    // Held until the test ends, so a block submitted from here on must not take this mutex: a sync
    // would then never return.
    std::lock_guard lock(mutex);
    EXPECT_EQ(threads.size(), 1u);
    // One thread ran all the blocks, and it was not the one that submitted them.
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(threadName, "loader");
    // A process already running above 10 cannot go back to it; its thread keeps the higher value.
    EXPECT_EQ(niceValues, std::vector<int>(20, std::max(10, callerNice)));
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(order.names(), expected);
    EXPECT_THROW(queue->sync([] { throw platform::Exception("TestException", "from sync"); }), platform::Exception);
    EXPECT_THROW(queue->sync([&] { queue->sync([] {}); }), platform::Exception);  // would wait for itself
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), callerNice);
}

// The last reference of such a queue may go in one of its own blocks: its thread then ends by itself
// (a join there would wait for itself).
TEST(DispatchQueueTest, QueueOnItsOwnThreadMayBeReleasedFromItsOwnBlock) {
    // Declared outside the inner scope because the block opens it after the local queue variable
    // is gone.
    pvtest::Gate released;
    {
        auto queue = DispatchQueue::makeSerialOnOwnThread("test.ownThread.self", 0);
        // The lambda is mutable so that it can reset its own copy of the pointer. The gate opens
        // after the reset, so it also proves that the block can go on once its queue has been let
        // go.
        queue->async([keep = queue, &released]() mutable {
            keep.reset();
            released.open();
        });
    }  // the block now holds the last reference
    EXPECT_TRUE(released.wait());
}

TEST(DispatchQueueTest, ConcurrentQueueOfWidthThreeReachesButNeverExceedsThree) {
    auto queue = DispatchQueue::makeConcurrent("test.concurrent", 3);
    auto group = DispatchGroup::make();
    OverlapProbe overlap(3);
    for (int i = 0; i < 30; ++i) group->async(queue, [&] { overlap.run(); });
    waitFor(group);
    EXPECT_TRUE(overlap.filled());
    // Checks both ends: a lower figure would mean that the width is not used, a higher one that
    // the limit is broken.
    EXPECT_EQ(overlap.most(), 3);
    // A width of zero would never let a block run, so it is refused when the queue is made.
    EXPECT_THROW(DispatchQueue::makeConcurrent("test.none", 0), platform::Exception);
}

TEST(DispatchQueueTest, SyncWaitsForTheBlockAndPassesItsExceptionBack) {
    auto queue = DispatchQueue::makeSerial("test.sync");
    // Plain variables suffice: sync returns only after the block has ended, so the two threads do
    // not touch them at the same time.
    int value = 0;
    bool ranOnQueue = false;
    queue->sync([&] {
        value = 42;
        ranOnQueue = queue->isCurrent();
    });
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(ranOnQueue);
    EXPECT_FALSE(queue->isCurrent());
    // Here the exception reaches the caller, while one thrown in an async block has no caller
    // waiting and is logged instead.
    EXPECT_THROW(queue->sync([] { throw platform::Exception("TestException", "from sync"); }), platform::Exception);
    queue->sync([&] { value = 7; });  // the queue goes on after the exception
    EXPECT_EQ(value, 7);
}

TEST(DispatchQueueTest, SyncThatWouldWaitForItselfThrowsInsteadOfDeadlocking) {
    auto target = DispatchQueue::makeSerial("test.target");
    auto serial = DispatchQueue::makeSerial("test.serial", target);
    auto other = DispatchQueue::makeSerial("test.other");
    struct Row {
        const char* name;
        std::shared_ptr<DispatchQueue> runOn, syncOn;
        bool deadlocks;
    };
    // A block of the serial queue occupies its target as well. Waiting for either queue from the
    // other could therefore never end, just like waiting for the queue one is on; only the
    // unrelated queue is free to run the block.
    for (const Row& row : {Row{"self", serial, serial, true}, Row{"serial from its target", target, serial, true},
                           Row{"target from the serial queue", serial, target, true},
                           Row{"unrelated queue", serial, other, false}}) {
        SCOPED_TRACE(row.name);
        bool threw = false, ran = false;
        row.runOn->sync([&] {
            try {
                row.syncOn->sync([&] { ran = true; });
            } catch (const platform::Exception& e) {
                // Caught inside the block, since the outer sync would otherwise pass it on to the
                // test. The name is compared so that some other exception does not count as the
                // deadlock check.
                threw = e.name() == platform::Exception::InternalInconsistency;
            }
        });
        EXPECT_EQ(threw, row.deadlocks);
        // A refused sync must not run its block later or in part: either it throws or the block
        // runs.
        EXPECT_EQ(ran, !row.deadlocks);
    }
}

TEST(DispatchQueueTest, BlockedWorkersDoNotStarveOtherQueues) {
    // Many blocks wait on a semaphore that only a later block signals; elastic workers let it run.
    auto queue = DispatchQueue::makeConcurrent("test.wide", 64);
    auto signaller = DispatchQueue::makeSerial("test.signaller");
    platform::DispatchSemaphore semaphore(0);
    auto group = DispatchGroup::make();
    constexpr int waiters = 32;
    // The width of 64 has room for these 32 waiters and the block after them. With a fixed number
    // of threads the waiters could hold them all, and neither that block nor the signaller queue
    // would get its turn.
    for (int i = 0; i < waiters; ++i) group->async(queue, [&] { semaphore.wait(); });
    group->async(queue, [&] { signaller->sync([&] { for (int i = 0; i < waiters; ++i) semaphore.signal(); }); });
    waitFor(group);
}

TEST(DispatchQueueTest, AnExceptionInAnAsyncBlockIsLoggedAndTheQueueGoesOn) {
    pvtest::LogCapture log;
    auto queue = DispatchQueue::makeSerial("test.throwing");
    auto group = DispatchGroup::make();
    std::atomic<bool> after = false;
    group->async(queue, [] { throw std::runtime_error("broken block"); });
    group->async(queue, [&] { after = true; });
    // Also shows that a block which throws still leaves its group; otherwise this wait would time
    // out.
    waitFor(group);
    EXPECT_TRUE(after);
    EXPECT_EQ(log.count("in dispatch queue \"test.throwing\": broken block"), 1u);
}

TEST(DispatchQueueTest, QueueSpecificValuesAreFoundThroughTheTargetChain) {
    // The keys are the addresses of these variables. Both hold 0, so their values cannot tell them
    // apart.
    static const int key = 0, otherKey = 0;
    auto target = DispatchQueue::makeSerial("test.target");
    auto serial = DispatchQueue::makeSerial("test.serial", target);
    auto targetValue = std::make_shared<std::string>("target");
    target->setSpecific(&key, targetValue);
    serial->setSpecific(&otherKey, std::make_shared<std::string>("serial"));
    EXPECT_EQ(target->specific(&key), targetValue);
    // The test's own thread is on no queue here, so there is no chain to search.
    EXPECT_EQ(DispatchQueue::currentSpecific(&key), nullptr);

    std::shared_ptr<void> seenKey, seenOther, seenOtherOnTarget;
    bool targetCurrent = false;
    // A block on the serial queue finds its own value and the target's, and the target counts as
    // current too.
    serial->sync([&] {
        seenKey = DispatchQueue::currentSpecific(&key);
        seenOther = DispatchQueue::currentSpecific(&otherKey);
        targetCurrent = target->isCurrent();
    });
    // The search goes from a queue to its target and not back, so the serial queue's value stays
    // unseen here.
    target->sync([&] { seenOtherOnTarget = DispatchQueue::currentSpecific(&otherKey); });
    EXPECT_EQ(seenKey, targetValue);
    // Values are kept as shared_ptr<void>; the reader must know the type stored under the key and
    // cast back to it.
    EXPECT_EQ(*std::static_pointer_cast<std::string>(seenOther), "serial");
    EXPECT_EQ(seenOtherOnTarget, nullptr);
    EXPECT_TRUE(targetCurrent);

    // Setting null removes the value.
    target->setSpecific(&key, nullptr);
    EXPECT_EQ(target->specific(&key), nullptr);
}

// The process exits while a serial queue runs one block and holds the next: the block that finishes
// during exit hands the next one on, which must neither start a worker that breaks the exit nor
// touch destroyed state.
TEST(DispatchQueueTest, ExitWhileAQueueStillHoldsBlocksIsClean) {
    // In this style the child process runs the test program afresh instead of going on from a
    // fork, which would lack the worker threads that earlier tests started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::atomic<bool> exiting{false};
            static auto queue = DispatchQueue::makeSerial("exiting");
            std::atomic<bool> started{false};
            queue->async([&started] {
                // The main thread waits for this before it exits, so the first block is surely
                // running and the second still queued behind it when the exit begins.
                started = true;
                while (!exiting) std::this_thread::yield();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));  // into the pool's shutdown
            });
            queue->async([] {});
            while (!started) std::this_thread::yield();
            exiting = true;
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// A queue-specific value may own something that uses the queue when destroyed; replacing or
// removing the value must release it outside the queue's lock.
TEST(DispatchQueueTest, ReplacedQueueSpecificValuesAreReleasedOutsideTheQueuesLock) {
    static const int key = 0;
    auto queue = DispatchQueue::makeSerial("test.specific");
    struct ReadsTheQueueWhenDestroyed {
        DispatchQueue& queue;
        int& destroyed;
        ~ReadsTheQueueWhenDestroyed() {
            // Goes back into the queue: if the value were released under the queue's lock, this
            // thread would ask for a lock it already holds.
            queue.isSuspended();
            ++destroyed;
        }
    };
    int destroyed = 0;
    queue->setSpecific(&key, std::make_shared<ReadsTheQueueWhenDestroyed>(*queue, destroyed));
    queue->setSpecific(&key, std::make_shared<ReadsTheQueueWhenDestroyed>(*queue, destroyed));
    // The queue holds the only reference to each value, so the count moves in the very call that
    // drops one: 1 after the replacement, 2 after the removal.
    EXPECT_EQ(destroyed, 1) << "replaced";
    queue->setSpecific(&key, nullptr);
    EXPECT_EQ(destroyed, 2) << "removed";
}

TEST(DispatchQueueTest, MainQueueRunsBlocksInTheMainLoopsTurns) {
    auto& loop = platform::RunLoop::main();
    std::atomic<int> step = 0;
    bool onMain = false;
    std::thread worker([&] {
        DispatchQueue::main()->async([&] {
            onMain = platform::RunLoop::isMainThread() && DispatchQueue::main()->isCurrent();
            step = 1;
        });
        // Returns only after the block has run, so the worker cannot reach step 3 before the main
        // loop has run both blocks.
        platform::dispatchSyncMain([&] { step = 2; });  // waits for the main thread's turn
        step = 3;
    });
    // The loop must turn before the join. Joining first would block the main thread while the
    // worker waits for it in dispatchSyncMain.
    EXPECT_TRUE(loop.runUntil([&] { return step == 3; }, 30));
    worker.join();
    EXPECT_TRUE(onMain);
}

TEST(DispatchQueueTest, MainQueueCallsFromTheMainThreadRunAtOnce) {
    std::vector<std::string> order;
    // On the main thread this runs the block before it returns, without a turn of the loop, so
    // "async" comes ahead of "after async".
    platform::dispatchAsyncMain([&] { order.push_back("async"); });
    order.push_back("after async");
    platform::dispatchSyncMain([&] { order.push_back("sync"); });
    DispatchQueue::main()->sync([&] { order.push_back("queue sync"); });
    EXPECT_EQ(order, (std::vector<std::string>{"async", "after async", "sync", "queue sync"}));
    // A serial queue that targets the main queue cannot be waited for from the main thread.
    auto onMain = DispatchQueue::makeSerial("test.onMain", DispatchQueue::main());
    // The block would need a turn of the main thread, which cannot come while that thread waits
    // here. The direct sync on the main queue above works because it runs the block in place.
    EXPECT_THROW(onMain->sync([] {}), platform::Exception);
}

TEST(DispatchGroupTest, NotifyRunsOnceAfterTheLastLeave) {
    auto group = DispatchGroup::make();
    auto queue = DispatchQueue::makeSerial("test.notify");
    std::atomic<int> notified = 0;
    // Starts at -1, so that a notification that never ran is not mistaken for one that saw no
    // member leave.
    std::atomic<int> leftBeforeNotify = -1;
    std::atomic<int> left = 0;
    constexpr int members = 8;
    // All eight enter before notify is called; on a group that is still empty the notification
    // would go out at once.
    for (int i = 0; i < members; ++i) group->enter();
    group->notify(queue, [&] {
        leftBeforeNotify = left.load();
        ++notified;
    });
    EXPECT_FALSE(group->isEmpty());
    std::vector<std::thread> threads;
    for (int i = 0; i < members; ++i)
        threads.emplace_back([&] {
            // Counted before the leave, so that all eight are in the count by the time the last
            // leave sets off the notification.
            ++left;
            group->leave();
        });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(group->isEmpty());
    queue->sync([] {});  // the notification was queued ahead of this
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(leftBeforeNotify, members);

    // On an empty group a notification goes out at once; a new round notifies only its own blocks.
    group->notify(queue, [&] { ++notified; });
    queue->sync([] {});
    EXPECT_EQ(notified, 2);
}

TEST(DispatchGroupTest, WaitTimesOutWhileWorkIsInFlight) {
    auto group = DispatchGroup::make();
    // An empty group has nothing to wait for, so even a zero time-out succeeds.
    EXPECT_TRUE(group->wait(0));
    group->enter();
    EXPECT_FALSE(group->wait(0.01));
    EXPECT_THROW(group->wait(NAN), platform::Exception);
    // The join makes sure the leave has happened, so the two waits below return without a delay.
    std::thread([&] { group->leave(); }).join();
    EXPECT_TRUE(group->wait(1e300));  // a huge time-out waits without overflowing
    group->wait();
}

TEST(DispatchGroupTest, LeaveWithoutEnterIsLoggedAndIgnored) {
    pvtest::LogCapture log;
    auto group = DispatchGroup::make();
    group->leave();
    EXPECT_EQ(log.count("leave without a matching enter"), 1u);
    group->enter();
    // The stray leave must not take the count below zero: from -1 this enter would reach 0, and
    // the group would look empty with a member inside.
    EXPECT_FALSE(group->isEmpty());
    EXPECT_THROW(group->notify(nullptr, [] {}), platform::Exception);
    group->leave();
    EXPECT_TRUE(group->isEmpty());
}

TEST(DispatchGroupTest, GroupIsLeftWhenAQueueDropsItsBlocks) {
    pvtest::LogCapture log;
    auto group = DispatchGroup::make();
    {
        auto queue = DispatchQueue::makeSerial("test.dropped");
        queue->suspend();
        // The queue is suspended, so this block never starts, and the end of the scope lets the
        // queue go with the block in it. The group must be left all the same, or a wait for it
        // would never end.
        group->async(queue, [] {});
    }
    EXPECT_TRUE(group->isEmpty());
    EXPECT_EQ(log.count("\"test.dropped\" released with blocks not started: 1 blocks dropped"), 1u);
}

TEST(DispatchSemaphoreTest, CountsPermitsAcrossThreads) {
    platform::DispatchSemaphore semaphore(2);
    EXPECT_TRUE(semaphore.wait(0));
    // Takes the second of two permits; the next wait finds none and times out. The signal from the
    // other thread adds one, which the wait without a time-out then takes.
    EXPECT_TRUE(semaphore.wait(0));
    EXPECT_FALSE(semaphore.wait(0.01));
    std::thread([&] { semaphore.signal(); }).join();
    semaphore.wait();
    // A semaphore cannot start with a negative count.
    EXPECT_THROW(platform::DispatchSemaphore(-1), platform::Exception);
}
