/*
 * Runs background blocks on one concurrent queue and two linked serial queues. Each submitted
 * block is first wrapped so that an exception is logged and does not leave the worker. Priority
 * work pauses the ordinary serial queue before it is submitted, and its wrapper resumes that queue
 * after the block has run, so suspend and resume must stay paired on each path. The static
 * functions forward to the shared instance, and the two main-queue functions are independent of
 * the class.
 */
#include <PVCore/model/PVBackgroundQueue.h>

#include <Platform/foundation/CaughtException.h>
#include <VQFoundation/VQLog.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

namespace {

constexpr unsigned kMaxOperationQueueWidth = 8;


}  // namespace

// serialQueueVIP_ must be declared before serialQueue_ in the class, because members are
// initialized in declaration order and the serial queue takes the priority queue as its target.
PVBackgroundQueue::PVBackgroundQueue(unsigned processorCount)
    : serialQueueVIP_(platform::DispatchQueue::makeSerial("com.velqo.pvcore.serialQueueVIP")),
      serialQueue_(platform::DispatchQueue::makeSerial("com.velqo.pvcore.serialQueue", serialQueueVIP_)),
      operationQueue_(platform::OperationQueue::make("com.velqo.pvcore.operationQueue",
                                                     operationQueueWidthForProcessorCount(processorCount))) {}

std::shared_ptr<PVBackgroundQueue> PVBackgroundQueue::sharedQueue() {
    // Never destroyed: blocks may still run on its queues while the process exits.
    static const auto* shared = new std::shared_ptr<PVBackgroundQueue>(make(activeProcessorCount()));
    return *shared;
}

std::shared_ptr<PVBackgroundQueue> PVBackgroundQueue::make(unsigned processorCount) {
    return platform::make<PVBackgroundQueue>(processorCount);
}

unsigned PVBackgroundQueue::activeProcessorCount() {
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure, which counts as one processor; the test comes before the cast
    // to unsigned.
    return count > 1 ? unsigned(count) : 1;
}

unsigned PVBackgroundQueue::operationQueueWidthForProcessorCount(unsigned processorCount) {
    // The test keeps 0 - 1 from wrapping around to a huge width. Four processors give 3, sixteen
    // give 8.
    return processorCount > 1 ? std::min(processorCount - 1, kMaxOperationQueueWidth) : 1;
}

void PVBackgroundQueue::dispatchAsync(Block block) { sharedQueue()->async(std::move(block)); }
void PVBackgroundQueue::dispatchAsyncSerial(Block block) { sharedQueue()->asyncSerial(std::move(block)); }
void PVBackgroundQueue::dispatchAsyncSerialVIP(Block block) { sharedQueue()->asyncSerialVIP(std::move(block)); }
void PVBackgroundQueue::dispatchSyncSerialVIP(Block block) { sharedQueue()->syncSerialVIP(std::move(block)); }

void PVBackgroundQueue::async(Block block) {
    // Tested before wrapping, since the wrapper around an empty block would itself no longer be
    // empty.
    if (!block) return;
    operationQueue_->addOperation(guarded(std::move(block)));
}

void PVBackgroundQueue::asyncSerial(Block block) {
    if (!block) return;
    serialQueue_->async(guarded(std::move(block)));
}

void PVBackgroundQueue::asyncSerialVIP(Block block) {
    if (!block) return;
    // Made before the suspension: should making it throw, the serial queue stays running.
    Block run = resumingSerialQueue(std::move(block));
    // Paired with the resume in resumingSerialQueue. Suspending before the submission keeps
    // waiting serial blocks from starting ahead of this one.
    serialQueue_->suspend();
    serialQueueVIP_->async(std::move(run));
}

void PVBackgroundQueue::syncSerialVIP(Block block) {
    if (!block) return;
    if (serialQueueVIP_->isCurrent()) {
        // Already on the serial or the priority queue: nothing else of them runs now.
        guarded(std::move(block))();
        return;
    }
    Block run = resumingSerialQueue(std::move(block));
    serialQueue_->suspend();
    serialQueueVIP_->sync(std::move(run));
}

void PVBackgroundQueue::handleBackgroundException(const std::exception_ptr& exception) {
    if (!exception) return;
    platform::ExceptionDescription description = platform::describeException(exception);
    // A C++ exception carries no call stack of where it was thrown.
    VQLog("Exception %s in background worker thread: %s\n\n%s\n\n", description.name.c_str(),
          description.reason.c_str(), "(no call stack recorded)");
}

PVObject::Block PVBackgroundQueue::guarded(Block block) {
    // A waiting block holds the instance weakly and does not prolong its life; if the instance is
    // gone, the exception is still logged, by the platform function. shared_from_this requires the
    // instance to be owned by a shared_ptr, as those from make are.
    std::weak_ptr<PVBackgroundQueue> queue = std::static_pointer_cast<PVBackgroundQueue>(shared_from_this());
    return [queue, block = std::move(block)] {
        try {
            block();
        } catch (...) {
            if (auto strong = queue.lock()) strong->handleBackgroundException(std::current_exception());
            else platform::logCaughtException("background worker thread");
        }
    };
}

PVObject::Block PVBackgroundQueue::resumingSerialQueue(Block block) {
    // The serial queue is captured itself, so it can be resumed even after this instance is gone.
    // The inner guard catches what the block throws; otherwise the resume would be skipped and the
    // serial queue would stay suspended.
    return [run = guarded(std::move(block)), serial = serialQueue_] {
        run();
        serial->resume();
    };
}

void dispatch_sync_main_queue(std::function<void()> block) {
    if (block) platform::dispatchSyncMain(std::move(block));
}

void dispatch_async_main_queue(std::function<void()> block) {
    if (block) platform::dispatchAsyncMain(std::move(block));
}
