/*
 * Permits are a plain count under one mutex: a wait sleeps until the count is above 0, then takes
 * one before releasing the lock.
 */
#include <Platform/foundation/DispatchSemaphore.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/detail/TimedWait.h>

namespace platform {

DispatchSemaphore::DispatchSemaphore(long count) : count_(count) {
    if (count < 0) throw Exception(Exception::InvalidArgument, "a semaphore needs a count >= 0");
}

void DispatchSemaphore::signal() {
    std::lock_guard lock(mutex_);
    ++count_;
    signalled_.notify_one();
}

void DispatchSemaphore::wait() {
    std::unique_lock lock(mutex_);
    // The count is tested again after each wake-up, so a waiter whose permit another thread took
    // first sleeps on.
    signalled_.wait(lock, [this] { return count_ > 0; });
    --count_;
}

bool DispatchSemaphore::wait(double timeoutSeconds) {
    std::unique_lock lock(mutex_);
    if (!detail::waitFor(signalled_, lock, timeoutSeconds, [this] { return count_ > 0; },
                         "DispatchSemaphore::wait"))
        return false;
    --count_;
    return true;
}

}  // namespace platform
