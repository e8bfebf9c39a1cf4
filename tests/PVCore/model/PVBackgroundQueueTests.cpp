// PVBackgroundQueue, PVOperationQueue and the main-queue functions.
#include <PVCore/model/PVBackgroundQueue.h>
#include <PVCore/model/PVOperationQueue.h>

#include <tests/PVCore/model/ModelTestSupport.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/RunLoop.h>

#include <tests/support/HandOffPause.h>
#include <tests/support/LogCapture.h>
#include <tests/support/ThreadSignals.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using pvtest::Countdown;
using pvtest::Gate;
using pvtest::kPatience;
using pvtest::RunOrder;

// Runs `total` blocks through `submit` and answers the most that ran at once. Blocks hold their
// worker until `width` of them have run side by side, so the probe sees the full width without
// relying on timing; running more than `width` at once would show in the answer.
unsigned probeConcurrency(unsigned width, const std::function<void(std::function<void()>)>& submit) {
    const unsigned total = 3 * width + 1;
    std::mutex mutex;
    std::condition_variable changed;
    unsigned running = 0;
    unsigned most = 0;
    bool filled = false;
    Countdown finished{int(total)};
    for (unsigned i = 0; i < total; ++i) {
        submit([&] {
            {
                std::unique_lock lock(mutex);
                most = std::max(most, ++running);
                if (running >= width) filled = true;
                changed.notify_all();
                changed.wait_for(lock, kPatience, [&] { return filled; });
                --running;
            }
            finished.arrive();
        });
    }
    EXPECT_TRUE(finished.wait());
    return most;
}

struct WidthCase {
    unsigned processors;
    unsigned backgroundWidth;
    unsigned operationQueueWidth;
};

void PrintTo(const WidthCase& c, std::ostream* out) { *out << c.processors << " processors"; }

class QueueWidths : public testing::TestWithParam<WidthCase> {};

TEST_P(QueueWidths, FollowTheProcessorCount) {
    const WidthCase& c = GetParam();
    auto background = PVBackgroundQueue::make(c.processors);
    EXPECT_EQ(background->operationQueue()->maxConcurrentOperationCount(), c.backgroundWidth);
    EXPECT_EQ(probeConcurrency(c.backgroundWidth, [&](auto block) { background->async(std::move(block)); }),
              c.backgroundWidth);

    auto operations = PVOperationQueue::make(c.processors);
    EXPECT_EQ(operations->maxConcurrentOperationCount(), c.operationQueueWidth);
    EXPECT_EQ(probeConcurrency(c.operationQueueWidth, [&](auto block) { operations->addOperation(std::move(block)); }),
              c.operationQueueWidth);
}

INSTANTIATE_TEST_SUITE_P(Processors, QueueWidths,
                         testing::Values(WidthCase{1, 1, 1}, WidthCase{4, 3, 3}, WidthCase{16, 8, 15}),
                         [](const auto& info) { return std::to_string(info.param.processors) + "Processors"; });

TEST(PVBackgroundQueue, SharedQueuesAreLabelledAndSerialTargetsThePriorityQueue) {
    auto shared = PVBackgroundQueue::sharedQueue();
    EXPECT_EQ(shared, PVBackgroundQueue::sharedQueue());
    EXPECT_EQ(shared->serialQueue()->label(), "com.velqo.pvcore.serialQueue");
    EXPECT_EQ(shared->serialQueueVIP()->label(), "com.velqo.pvcore.serialQueueVIP");
    EXPECT_EQ(shared->serialQueue()->target(), shared->serialQueueVIP());
    EXPECT_EQ(shared->operationQueue()->maxConcurrentOperationCount(),
              PVBackgroundQueue::operationQueueWidthForProcessorCount(PVBackgroundQueue::activeProcessorCount()));
    EXPECT_EQ(PVOperationQueue::sharedQueue()->maxConcurrentOperationCount(),
              PVOperationQueue::widthForProcessorCount(PVBackgroundQueue::activeProcessorCount()));
}

// A priority block submitted while a serial block runs, with two more serial blocks waiting, runs
// after the running one and before the waiting ones; submitted synchronously from another thread too.
class PriorityOrder : public testing::TestWithParam<bool> {};

TEST_P(PriorityOrder, PriorityBlockOvertakesWaitingSerialBlocks) {
    const bool synchronous = GetParam();
    auto queue = PVBackgroundQueue::make(4);
    RunOrder order;
    auto record = [&](std::string name) { order.record(std::move(name)); };
    Gate started;
    Gate release;
    Countdown finished(4);
    queue->asyncSerial([&] {
        started.open();
        release.wait();
        record("running");
        finished.arrive();
    });
    ASSERT_TRUE(started.wait());
    queue->asyncSerial([&] { record("waiting 1"); finished.arrive(); });
    queue->asyncSerial([&] { record("waiting 2"); finished.arrive(); });
    auto priority = [&] { record("priority"); finished.arrive(); };
    std::thread submitter;
    if (synchronous) {
        submitter = std::thread([&] { queue->syncSerialVIP(priority); });
        // Once the serial queue is held back, the waiting blocks cannot go before the priority block,
        // however soon the running one ends.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!queue->serialQueue()->isSuspended() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_TRUE(queue->serialQueue()->isSuspended());
    } else {
        queue->asyncSerialVIP(priority);
    }
    release.open();
    const bool done = finished.wait();
    if (submitter.joinable()) submitter.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(order.names(), (std::vector<std::string>{"running", "priority", "waiting 1", "waiting 2"}));
}

INSTANTIATE_TEST_SUITE_P(Submission, PriorityOrder, testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Sync" : "Async"); });

// The serial block S1 waits behind the priority block V1. V1's end resumes the serial queue, which
// hands S1's claim to the priority queue; V2, submitted while that claim waits, must still run
// before S1: a priority block runs before every serial block that has not started.
TEST(PVBackgroundQueue, PriorityBlockSubmittedAsTheSerialQueueResumesStillGoesFirst) {
    auto queue = PVBackgroundQueue::make(4);
    RunOrder order;
    auto record = [&](std::string name) { order.record(std::move(name)); };
    Countdown finished(3);
    Gate v1Running, v1Release;
    queue->asyncSerialVIP([&] {
        v1Running.open();
        v1Release.wait();
        record("V1");
        finished.arrive();
    });
    ASSERT_TRUE(v1Running.wait());
    queue->asyncSerial([&] { record("S1"); finished.arrive(); });
    {
        pvtest::HandOffPause claimOfS1(queue->serialQueue()->label());
        v1Release.open();
        ASSERT_TRUE(claimOfS1.waitUntilPaused()) << "V1's end handed S1's claim on";
        queue->asyncSerialVIP([&] { record("V2"); finished.arrive(); });
        claimOfS1.release();
        ASSERT_TRUE(claimOfS1.waitUntilDeclined());
    }
    ASSERT_TRUE(finished.wait());
    EXPECT_EQ(order.names(), (std::vector<std::string>{"V1", "V2", "S1"}));
}

// Making the priority block can fail (here: a queue no shared_ptr owns cannot hand out the weak
// reference its blocks keep). The serial queue must not stay suspended behind a block never submitted.
TEST(PVBackgroundQueue, APriorityBlockThatCannotBeMadeLeavesTheSerialQueueRunning) {
    PVBackgroundQueue unowned(4);
    EXPECT_THROW(unowned.asyncSerialVIP([] {}), std::bad_weak_ptr);
    EXPECT_THROW(unowned.syncSerialVIP([] {}), std::bad_weak_ptr);
    EXPECT_FALSE(unowned.serialQueue()->isSuspended());
}

// dispatchSyncSerialVIP from a block already on the serial or the priority queue runs at once.
class NestedPrioritySync : public testing::TestWithParam<bool> {};

TEST_P(NestedPrioritySync, RunsInlineInsteadOfWaitingForItself) {
    const bool fromPriority = GetParam();
    auto queue = PVBackgroundQueue::make(4);
    std::vector<std::string> order;  // written by one block at a time
    Countdown finished(1);
    auto outer = [&] {
        order.push_back("outer begins");
        queue->syncSerialVIP([&] { order.push_back("inner"); });
        order.push_back("outer ends");
        finished.arrive();
    };
    if (fromPriority) queue->asyncSerialVIP(outer);
    else queue->asyncSerial(outer);
    ASSERT_TRUE(finished.wait());
    EXPECT_EQ(order, (std::vector<std::string>{"outer begins", "inner", "outer ends"}));
    // The serial queue still works afterwards: nothing was left suspended.
    Countdown after(1);
    queue->asyncSerial([&] { after.arrive(); });
    EXPECT_TRUE(after.wait());
}

INSTANTIATE_TEST_SUITE_P(From, NestedPrioritySync, testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "PriorityQueue" : "SerialQueue"); });

TEST(PVBackgroundQueue, ExceptionsInWorkersAreLoggedAndDropped) {
    pvtest::LogCapture log;
    auto queue = PVBackgroundQueue::make(4);
    const std::vector<std::function<void(PVObject::Block)>> submitters{
        [&](PVObject::Block b) { queue->async(std::move(b)); },
        [&](PVObject::Block b) { queue->asyncSerial(std::move(b)); },
        [&](PVObject::Block b) { queue->asyncSerialVIP(std::move(b)); },
        [&](PVObject::Block b) { queue->syncSerialVIP(std::move(b)); },
    };
    for (const auto& submit : submitters) {
        submit([] { throw platform::Exception("PVTestException", "broken block"); });
        submit([] { throw std::runtime_error("plain failure"); });
        Countdown next(1);
        submit([&] { next.arrive(); });  // the queue goes on
        ASSERT_TRUE(next.wait());
    }
    // The concurrent queue may still be logging beside the block that arrived.
    queue->operationQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(log.count("Exception PVTestException in background worker thread: broken block\n\n"), 4u);
    EXPECT_EQ(log.count("Exception std::runtime_error in background worker thread: plain failure\n\n"), 4u);
}

TEST(PVBackgroundQueue, ClassOperationsRunOnTheSharedQueuesAndIgnoreEmptyBlocks) {
    PVBackgroundQueue::dispatchAsync({});
    PVBackgroundQueue::dispatchAsyncSerial({});
    PVBackgroundQueue::dispatchAsyncSerialVIP({});
    PVBackgroundQueue::dispatchSyncSerialVIP({});
    Countdown finished(3);
    std::atomic<bool> onSerial = false;
    PVBackgroundQueue::dispatchAsync([&] { finished.arrive(); });
    PVBackgroundQueue::dispatchAsyncSerial([&] {
        onSerial = PVBackgroundQueue::sharedQueue()->serialQueue()->isCurrent();
        finished.arrive();
    });
    PVBackgroundQueue::dispatchAsyncSerialVIP([&] { finished.arrive(); });
    bool ranSync = false;
    PVBackgroundQueue::dispatchSyncSerialVIP([&] { ranSync = true; });
    EXPECT_TRUE(ranSync);
    EXPECT_TRUE(finished.wait());
    EXPECT_TRUE(onSerial);
}

TEST(MainQueueFunctions, OnTheMainThreadBothRunBeforeReturning) {
    ASSERT_TRUE(platform::RunLoop::isMainThread());
    int calls = 0;
    dispatch_async_main_queue([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    dispatch_sync_main_queue([&] { ++calls; });
    EXPECT_EQ(calls, 2);
    dispatch_async_main_queue({});
    dispatch_sync_main_queue({});
}

TEST(MainQueueFunctions, FromAnotherThreadTheBlocksRunOnTheMainThread) {
    std::atomic<int> onMain = 0;
    std::atomic<bool> syncReturned = false;
    std::thread worker([&] {
        dispatch_async_main_queue([&] { onMain += platform::RunLoop::isMainThread() ? 1 : 100; });
        dispatch_sync_main_queue([&] { onMain += platform::RunLoop::isMainThread() ? 1 : 100; });
        syncReturned = true;
    });
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return syncReturned.load(); }, 10));
    worker.join();
    EXPECT_EQ(onMain, 2);
}

}  // namespace
