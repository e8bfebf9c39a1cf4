#include <Platform/foundation/DispatchSemaphore.h>
#include <Platform/foundation/Exception.h>
#include <Platform/foundation/OperationQueue.h>
#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

using platform::OperationQueue;

TEST(OperationQueueTest, RunsAtMostTheMaximumAtOnce) {
    auto queue = OperationQueue::make("test.operations", 2);
    EXPECT_EQ(queue->maxConcurrentOperationCount(), 2u);
    std::atomic<int> inside = 0, most = 0;
    platform::DispatchSemaphore pairStarted(0);
    std::mutex mutex;
    std::condition_variable cv;
    bool twoSeen = false;
    for (int i = 0; i < 10; ++i)
        queue->addOperation([&] {
            int now = ++inside;
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            std::unique_lock lock(mutex);
            if (now == 2) twoSeen = true;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return twoSeen; });
            --inside;
        });
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(most, 2);
    EXPECT_EQ(queue->operationCount(), 0u);
}

TEST(OperationQueueTest, SuspendedQueueHoldsOperationsAndCancelAllDropsThem) {
    auto queue = OperationQueue::make("test.operations", 3);
    queue->setSuspended(true);
    queue->setSuspended(true);  // one suspension, not two
    EXPECT_TRUE(queue->isSuspended());
    std::atomic<int> ran = 0;
    std::vector<std::shared_ptr<OperationQueue::Operation>> held;
    for (int i = 0; i < 4; ++i) held.push_back(queue->addOperation([&] { ++ran; }));
    EXPECT_EQ(queue->operationCount(), 4u);
    queue->cancelAllOperations();
    auto later = queue->addOperation([&] { ++ran; });
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran, 1);  // only the operation added after the cancel
    for (const auto& op : held) {
        EXPECT_TRUE(op->isCancelled());
        EXPECT_TRUE(op->isFinished());
    }
    EXPECT_TRUE(later->isFinished());
    EXPECT_FALSE(later->isCancelled());
    EXPECT_EQ(queue->operationCount(), 0u);
}

TEST(OperationQueueTest, AThrowingOperationIsLoggedAndStillFinishes) {
    pvtest::LogCapture log;
    auto queue = OperationQueue::make("test.throwing", 1);
    auto op = queue->addOperation([] { throw platform::Exception("TestException", "operation failed"); });
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(op->isFinished());
    EXPECT_EQ(log.count("in dispatch queue \"test.throwing\": operation failed"), 1u);
    EXPECT_THROW(queue->addOperation(nullptr), platform::Exception);
    EXPECT_THROW(OperationQueue::make("test.none", 0), platform::Exception);
}
