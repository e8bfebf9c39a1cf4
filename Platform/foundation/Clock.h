#pragma once
// Clock: the monotonic time, in seconds, from which the main run loop's timers and the coalesced
// calls take their deadlines. The system clock reads CLOCK_MONOTONIC; tests install a ManualClock
// on the run loop and advance it instead of sleeping.
#include <atomic>
#include <memory>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since an arbitrary fixed point; never goes backwards.
    virtual double now() const = 0;
    // Returns once now() >= deadline (at once for a deadline that has passed). The system clock
    // sleeps until then on CLOCK_MONOTONIC; a manual clock moves itself forward to the deadline, so
    // a thread pacing itself on a simulated clock runs its periods back to back.
    virtual void sleepUntil(double deadline) = 0;

    // The process's monotonic clock.
    static std::shared_ptr<Clock> system();
};

// A clock that moves only when told to. Thread-safe.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double start = 0) : now_(start) {}
    double now() const override { return now_.load(); }
    void sleepUntil(double deadline) override;
    // Moves the clock forward; a negative or non-finite step is refused with an exception.
    void advance(double seconds);

private:
    std::atomic<double> now_;
};

}  // namespace platform
