/*
 * Drives operation queues from outside and checks how many operations run together, what
 * suspension and cancelling do to waiting ones, and how errors end. The blocks of the first two
 * tests capture locals by reference and run while the test goes on, so each test waits for the
 * queue to finish before it reads a counter or leaves its scope.
 */
#include "OverlapProbe.h"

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
    // The fill count equals the queue's width, so the first block waits inside until a second
    // joins it; ten quick blocks could otherwise run one by one and reach a most() of 1.
    OverlapProbe overlap(2);
    for (int i = 0; i < 10; ++i) queue->addOperation([&] { overlap.run(); });
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(overlap.filled());
    EXPECT_EQ(overlap.most(), 2);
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
    // Resuming has to come before the wait, because the held operation would otherwise not run.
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
