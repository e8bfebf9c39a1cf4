#include <Platform/foundation/OperationQueue.h>

#include <Platform/foundation/Exception.h>

#include <algorithm>

namespace platform {

std::shared_ptr<OperationQueue> OperationQueue::make(std::string name, unsigned maxConcurrentOperationCount) {
    if (maxConcurrentOperationCount == 0)
        throw Exception(Exception::InvalidArgument, "an operation queue needs a maximum above 0");
    return std::shared_ptr<OperationQueue>(
        new OperationQueue(DispatchQueue::makeConcurrent(std::move(name), maxConcurrentOperationCount)));
}

OperationQueue::OperationQueue(std::shared_ptr<DispatchQueue> queue) : queue_(std::move(queue)) {}

std::shared_ptr<OperationQueue::Operation> OperationQueue::addOperation(std::function<void()> block) {
    if (!block) throw Exception(Exception::InvalidArgument, "OperationQueue::addOperation needs a block");
    auto operation = std::make_shared<Operation>();
    {
        std::lock_guard lock(mutex_);
        unfinished_.push_back(operation);
    }
    // Finishing happens in a guard, so an operation that throws (logged by the queue) or that is dropped
    // with a released suspended queue still finishes. The queue is held weakly: its own blocks must
    // not keep it alive.
    struct Finish {
        std::weak_ptr<OperationQueue> queue;
        std::shared_ptr<Operation> operation;
        ~Finish() {
            operation->finished_ = true;
            if (auto owner = queue.lock()) owner->forget(operation);
        }
    };
    auto finish = std::make_shared<Finish>(weak_from_this(), operation);
    group_->async(queue_, [finish = std::move(finish), block = std::move(block)] {
        if (!finish->operation->isCancelled()) block();
    });
    return operation;
}

void OperationQueue::forget(const std::shared_ptr<Operation>& operation) {
    std::lock_guard lock(mutex_);
    unfinished_.erase(std::remove(unfinished_.begin(), unfinished_.end(), operation), unfinished_.end());
}

void OperationQueue::setSuspended(bool suspended) {
    std::lock_guard lock(mutex_);
    if (suspended == suspended_) return;
    suspended_ = suspended;
    if (suspended) queue_->suspend();
    else queue_->resume();
}

bool OperationQueue::isSuspended() const {
    std::lock_guard lock(mutex_);
    return suspended_;
}

void OperationQueue::cancelAllOperations() {
    std::lock_guard lock(mutex_);
    for (const auto& operation : unfinished_) operation->cancel();
}

size_t OperationQueue::operationCount() const {
    std::lock_guard lock(mutex_);
    return unfinished_.size();
}

void OperationQueue::waitUntilAllOperationsAreFinished() { group_->wait(); }

}  // namespace platform
