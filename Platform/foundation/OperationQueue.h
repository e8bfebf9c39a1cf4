#pragma once
// OperationQueue: runs operations on worker threads, at most `maxConcurrentOperationCount` at once,
// started in the order added. It can be suspended (operations not yet started wait) and every
// waiting operation can be cancelled (it then never runs; a running one only sees isCancelled()).
// Thread-safe.
#include <Platform/foundation/DispatchGroup.h>
#include <Platform/foundation/DispatchQueue.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
public:
    // One added block; the handle lets the caller cancel it or see whether it is done.
    class Operation {
    public:
        void cancel() { cancelled_ = true; }
        bool isCancelled() const { return cancelled_; }
        // True once the operation ran or was skipped because it was cancelled.
        bool isFinished() const { return finished_; }

    private:
        friend class OperationQueue;
        std::atomic<bool> cancelled_ = false;
        std::atomic<bool> finished_ = false;
    };

    // Throws platform::Exception for a maximum of 0.
    static std::shared_ptr<OperationQueue> make(std::string name, unsigned maxConcurrentOperationCount);

    const std::string& name() const { return queue_->label(); }
    unsigned maxConcurrentOperationCount() const { return queue_->width(); }

    // An empty block is refused with platform::Exception.
    std::shared_ptr<Operation> addOperation(std::function<void()> block);

    void setSuspended(bool suspended);
    bool isSuspended() const;
    void cancelAllOperations();
    // Operations added and not yet finished.
    size_t operationCount() const;
    // Blocks until every added operation has finished (never call it from one of them).
    void waitUntilAllOperationsAreFinished();

private:
    explicit OperationQueue(std::shared_ptr<DispatchQueue> queue);
    void forget(const std::shared_ptr<Operation>& operation);

    const std::shared_ptr<DispatchQueue> queue_;
    const std::shared_ptr<DispatchGroup> group_ = DispatchGroup::make();
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Operation>> unfinished_;
    bool suspended_ = false;
};

}  // namespace platform
