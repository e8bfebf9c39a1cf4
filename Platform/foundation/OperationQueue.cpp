/*
 * Feeds blocks to a concurrent dispatch queue through a group and keeps a handle for each until
 * its run is over. addOperation lists the handle, then schedules the block; the run looks at the
 * cancel flag once, just before the block, and its destructor marks the handle finished and calls
 * forget. mutex_ guards the list and the suspended flag, while the handles' own flags are atomic.
 */
#include <Platform/foundation/OperationQueue.h>

#include <Platform/foundation/Exception.h>

#include <algorithm>

namespace platform {

std::shared_ptr<OperationQueue> OperationQueue::make(std::string name, unsigned maxConcurrentOperationCount) {
    if (maxConcurrentOperationCount == 0)
        throw Exception(Exception::InvalidArgument, "an operation queue needs a maximum above 0");
    // Uses new because the constructor is private, out of reach of std::make_shared.
    return std::shared_ptr<OperationQueue>(
        new OperationQueue(DispatchQueue::makeConcurrent(std::move(name), maxConcurrentOperationCount)));
}

OperationQueue::OperationQueue(std::shared_ptr<DispatchQueue> queue) : queue_(std::move(queue)) {}

std::shared_ptr<OperationQueue::Operation> OperationQueue::addOperation(std::function<void()> block) {
    if (!block) throw Exception(Exception::InvalidArgument, "OperationQueue::addOperation needs a block");
    auto operation = std::make_shared<Operation>();
    {
        std::lock_guard lock(mutex_);
        // Listed before it is scheduled: a quick run could otherwise call forget first, and the
        // handle would then stay in the list.
        unfinished_.push_back(operation);
    }
    // Finishing happens when the run goes, so an operation that throws (logged by the queue) or that is
    // dropped with a released queue still finishes; the block and what it holds go first. The queue
    // is held weakly: its own operations must not keep it alive.
    struct Run {
        Run(std::weak_ptr<OperationQueue> q, std::shared_ptr<Operation> o, std::function<void()> b)
            : queue(std::move(q)), operation(std::move(o)), block(std::move(b)) {}
        std::weak_ptr<OperationQueue> queue;
        std::shared_ptr<Operation> operation;
        std::function<void()> block;
        ~Run() {
            block = nullptr;
            // Set before forget, so an operation gone from the count already answers isFinished().
            operation->finished_ = true;
            if (auto owner = queue.lock()) owner->forget(operation);
        }
    };
    // Copies of the closure share this one Run, so finishing happens once, when the last copy
    // goes.
    auto run = std::make_shared<Run>(weak_from_this(), operation, std::move(block));
    group_->async(queue_, [run = std::move(run)] {
        if (!run->operation->isCancelled()) run->block();
    });
    return operation;
}

void OperationQueue::forget(const std::shared_ptr<Operation>& operation) {
    std::lock_guard lock(mutex_);
    unfinished_.erase(std::remove(unfinished_.begin(), unfinished_.end(), operation), unfinished_.end());
}

void OperationQueue::setSuspended(bool suspended) {
    std::lock_guard lock(mutex_);
    // Repeated calls stop here, so each suspend of the queue is matched by one resume.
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
    // Only sets flags; waiting operations stay counted until their runs go.
    for (const auto& operation : unfinished_) operation->cancel();
}

size_t OperationQueue::operationCount() const {
    std::lock_guard lock(mutex_);
    return unfinished_.size();
}

void OperationQueue::waitUntilAllOperationsAreFinished() { group_->wait(); }

}  // namespace platform
