#pragma once
// DispatchSemaphore: a counting semaphore. `wait` takes a permit, waiting until one is signalled;
// `signal` gives one back and wakes one waiter. Thread-safe.
#include <condition_variable>
#include <mutex>

namespace platform {

class DispatchSemaphore {
public:
    // Throws platform::Exception for a negative count.
    explicit DispatchSemaphore(long count);

    void signal();
    void wait();
    // Returns false when no permit came within `timeoutSeconds` (real time).
    bool wait(double timeoutSeconds);

private:
    std::mutex mutex_;
    std::condition_variable signalled_;
    long count_;
};

}  // namespace platform
