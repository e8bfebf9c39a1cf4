#include <Platform/foundation/DispatchApply.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace platform {

namespace {

// What the caller and its helpers share. Helpers hold it: one that starts after the call has
// returned finds no index left and ends.
struct ApplyRun {
    ApplyRun(size_t count, const std::function<void(size_t)>& block) : count(count), block(&block) {}

    // Runs blocks until no index is left; answers how many this thread ran.
    void work() {
        size_t ran = 0;
        for (size_t index; (index = next.fetch_add(1, std::memory_order_relaxed)) < count; ++ran) (*block)(index);
        if (ran == 0) return;
        std::lock_guard guard(mutex);
        finished += ran;
        if (finished == count) allFinished.notify_all();
    }

    const size_t count;
    // The caller's block: only dereferenced for a claimed index, and every claimed index ends before
    // the caller returns.
    const std::function<void(size_t)>* const block;
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable allFinished;
    size_t finished = 0;  // under mutex
};

}  // namespace

void dispatchApply(const std::shared_ptr<DispatchQueue>& queue, size_t count, size_t helpers,
                   const std::function<void(size_t index)>& block) {
    if (count == 0) return;
    helpers = std::min({helpers, count - 1, size_t(queue->width()) - 1});
    auto run = std::make_shared<ApplyRun>(count, block);
    for (size_t i = 0; i < helpers; ++i) queue->async([run] { run->work(); });
    run->work();
    std::unique_lock lock(run->mutex);
    run->allFinished.wait(lock, [&run] { return run->finished == run->count; });
}

}  // namespace platform
