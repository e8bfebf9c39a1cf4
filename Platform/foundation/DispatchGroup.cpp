#include <Platform/foundation/DispatchGroup.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/Log.h>
#include <Platform/foundation/detail/TimedWait.h>


namespace platform {


std::shared_ptr<DispatchGroup> DispatchGroup::make() {
    return std::shared_ptr<DispatchGroup>(new DispatchGroup);
}

void DispatchGroup::enter() {
    std::lock_guard lock(mutex_);
    ++count_;
}

void DispatchGroup::leave() {
    std::vector<std::pair<std::shared_ptr<DispatchQueue>, DispatchQueue::Block>> ready;
    {
        std::lock_guard lock(mutex_);
        if (count_ == 0) {
            logLine("DispatchGroup: leave without a matching enter, ignored");
            return;
        }
        if (--count_ != 0) return;
        ready.swap(notifications_);
        emptied_.notify_all();
    }
    for (auto& [queue, block] : ready) queue->async(std::move(block));
}

void DispatchGroup::async(const std::shared_ptr<DispatchQueue>& queue, DispatchQueue::Block block) {
    if (!queue) throw Exception(Exception::InvalidArgument, "DispatchGroup::async needs a queue");
    if (!block) return;
    enter();
    // The group is left even when the block throws (the queue logs and drops the exception).
    struct Leave {
        std::shared_ptr<DispatchGroup> group;
        ~Leave() { group->leave(); }
    };
    auto leave = std::make_shared<Leave>(shared_from_this());
    queue->async([leave = std::move(leave), block = std::move(block)] { block(); });
}

void DispatchGroup::notify(const std::shared_ptr<DispatchQueue>& queue, DispatchQueue::Block block) {
    if (!queue) throw Exception(Exception::InvalidArgument, "DispatchGroup::notify needs a queue");
    if (!block) return;
    {
        std::lock_guard lock(mutex_);
        if (count_ != 0) {
            notifications_.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}

bool DispatchGroup::wait(double timeoutSeconds) {
    std::unique_lock lock(mutex_);
    return detail::waitFor(emptied_, lock, timeoutSeconds, [this] { return count_ == 0; }, "DispatchGroup::wait");
}

void DispatchGroup::wait() {
    std::unique_lock lock(mutex_);
    emptied_.wait(lock, [this] { return count_ == 0; });
}

bool DispatchGroup::isEmpty() const {
    std::lock_guard lock(mutex_);
    return count_ == 0;
}

}  // namespace platform
