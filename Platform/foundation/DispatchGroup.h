#pragma once
// DispatchGroup: counts work in flight so that others can wait for it or be told when it is done.
// `enter` and `leave` pair up; `notify` blocks go to their queues once, when the count comes back to
// 0 (at once when it is 0 already). Thread-safe.
#include <Platform/foundation/DispatchQueue.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

class DispatchGroup : public std::enable_shared_from_this<DispatchGroup> {
public:
    static std::shared_ptr<DispatchGroup> make();

    void enter();
    // A leave without a matching enter is logged and ignored.
    void leave();

    // Runs the block on the queue as work of the group (enter now, leave after the block).
    void async(const std::shared_ptr<DispatchQueue>& queue, DispatchQueue::Block block);
    // Submits the block to the queue once the group is empty. Throws platform::Exception for a null
    // queue; an empty block is ignored.
    void notify(const std::shared_ptr<DispatchQueue>& queue, DispatchQueue::Block block);

    // Waits until the group is empty. Returns false when `timeoutSeconds` (real time) passed first; a
    // NaN time-out is refused, a huge one waits for ever.
    bool wait(double timeoutSeconds);
    void wait();
    // Whether the group is empty now, without waiting.
    bool isEmpty() const;

private:
    DispatchGroup() = default;

    mutable std::mutex mutex_;
    std::condition_variable emptied_;
    long count_ = 0;
    std::vector<std::pair<std::shared_ptr<DispatchQueue>, DispatchQueue::Block>> notifications_;
};

}  // namespace platform
