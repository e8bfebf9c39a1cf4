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
    // The group is left when the work goes: after the block ran (or threw: the queue logs and drops
    // the exception), or unrun with a queue that drops it. What the block holds goes first, so that
    // a waiter of the group never sees it still alive.
    struct Work {
        Work(std::shared_ptr<DispatchGroup> g, DispatchQueue::Block b) : group(std::move(g)), block(std::move(b)) {}
        std::shared_ptr<DispatchGroup> group;
        DispatchQueue::Block block;
        ~Work() {
            block = nullptr;
            group->leave();
        }
    };
    auto work = std::make_shared<Work>(shared_from_this(), std::move(block));
    queue->async([work = std::move(work)] { work->block(); });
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
