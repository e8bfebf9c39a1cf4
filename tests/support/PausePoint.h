#pragma once
// Scripted interleavings: a step of another thread at which it stops until the test lets it go.
//
//     PausePoint paused;
//     paused.arm();                        // the next reach() pauses
//     std::thread other([&] { ...; paused.reach(); ... });   // code under test calls reach() at the step
//     ASSERT_TRUE(paused.waitUntilReached());
//     ... what the test does while the other thread stands at the step ...
//     paused.release();
//
// Only the first reach() after arm() pauses; later ones pass. Waits give up after kPatience (a
// broken interleaving fails the test instead of hanging it), and destruction releases a paused thread.
#include <tests/support/ThreadSignals.h>

#include <condition_variable>
#include <mutex>

namespace pvtest {

class PausePoint {
public:
    PausePoint() = default;
    PausePoint(const PausePoint&) = delete;
    PausePoint& operator=(const PausePoint&) = delete;
    ~PausePoint() { release(); }

    void arm() {
        std::lock_guard lock(mutex_);
        armed_ = true;
        reached_ = released_ = false;
    }
    bool isArmed() const {
        std::lock_guard lock(mutex_);
        return armed_;
    }

    // The step: pauses when armed, until release().
    void reach() {
        std::unique_lock lock(mutex_);
        if (!armed_) return;
        armed_ = false;
        reached_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, kPatience, [this] { return released_; });
    }

    bool waitUntilReached() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [this] { return reached_; });
    }

    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool reached_ = false;
    bool released_ = false;
};

}  // namespace pvtest
