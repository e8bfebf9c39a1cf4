/*
 * Wraps one process-wide operation queue, made lazily by sharedQueue() with a width taken from the
 * active processors, and forwards the class operations to it; make() applies the same width rule
 * to a separate queue.
 */
#include <PVCore/model/PVOperationQueue.h>

#include <PVCore/model/PVBackgroundQueue.h>

#include <utility>

const std::shared_ptr<platform::OperationQueue>& PVOperationQueue::sharedQueue() {
    // Never destroyed: operations may still run while the process exits.
    static const auto* shared =
        new std::shared_ptr<platform::OperationQueue>(make(PVBackgroundQueue::activeProcessorCount()));
    return *shared;
}

std::shared_ptr<platform::OperationQueue> PVOperationQueue::make(unsigned processorCount) {
    return platform::OperationQueue::make("PVOperationQueue", widthForProcessorCount(processorCount));
}

unsigned PVOperationQueue::widthForProcessorCount(unsigned processorCount) {
    // 8 processors give 7 operations at once, 1 gives 1; testing first also keeps an unsigned 0
    // from wrapping around to a huge width.
    return processorCount > 1 ? processorCount - 1 : 1;
}

std::shared_ptr<platform::OperationQueue::Operation> PVOperationQueue::addOperation(std::function<void()> block) {
    return sharedQueue()->addOperation(std::move(block));
}

void PVOperationQueue::setSuspended(bool suspended) { sharedQueue()->setSuspended(suspended); }
bool PVOperationQueue::isSuspended() { return sharedQueue()->isSuspended(); }
void PVOperationQueue::cancelAllOperations() { sharedQueue()->cancelAllOperations(); }
