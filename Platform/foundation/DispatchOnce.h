#pragma once
// DispatchOnce: runs a block at most once however many threads ask at the same time; the others
// wait until it has run. A block that throws counts as not run, and the next caller tries again.
// A block that calls run() on the same object gets a platform::Exception instead of a deadlock.
#include <Platform/foundation/Exception.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

class DispatchOnce {
public:
    void run(const std::function<void()>& block) {
        if (done_.load(std::memory_order_acquire)) return;
        // Only this thread ever stores its own id, so a relaxed load sees it exactly when it runs the block.
        if (runner_.load(std::memory_order_relaxed) == std::this_thread::get_id())
            throw Exception(Exception::InternalInconsistency, "DispatchOnce::run called from its own block");
        std::lock_guard lock(mutex_);
        if (done_.load(std::memory_order_relaxed)) return;
        runner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        struct Finished {
            std::atomic<std::thread::id>& runner;
            ~Finished() { runner.store(std::thread::id(), std::memory_order_relaxed); }
        } finished{runner_};
        block();
        done_.store(true, std::memory_order_release);
    }

private:
    // Not std::call_once: after a throwing block it can hang under ThreadSanitizer.
    std::atomic<bool> done_ = false;
    std::atomic<std::thread::id> runner_;
    std::mutex mutex_;
};

}  // namespace platform
