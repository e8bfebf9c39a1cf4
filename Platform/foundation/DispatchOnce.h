#pragma once
// DispatchOnce: runs a block at most once however many threads ask at the same time; the others
// wait until it has run. A block that throws counts as not run, and the next caller tries again.
// The block must not call run() on the same object.
#include <atomic>
#include <functional>
#include <mutex>

namespace platform {

class DispatchOnce {
public:
    void run(const std::function<void()>& block) {
        if (done_.load(std::memory_order_acquire)) return;
        std::lock_guard lock(mutex_);
        if (done_.load(std::memory_order_relaxed)) return;
        block();
        done_.store(true, std::memory_order_release);
    }

private:
    // Not std::call_once: after a throwing block it can hang under ThreadSanitizer.
    std::atomic<bool> done_ = false;
    std::mutex mutex_;
};

}  // namespace platform
