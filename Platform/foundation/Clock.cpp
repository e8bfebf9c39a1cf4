/*
 * Implements the two clocks: one reads and sleeps on the kernel's monotonic time, the other is an
 * atomic number moved forward by compare-exchange loops, so that concurrent callers lose no step.
 */
#include <Platform/foundation/Clock.h>

#include <Platform/foundation/Exception.h>

#include <cerrno>
#include <cmath>
#include <ctime>

namespace platform {

namespace {
class SystemClock final : public Clock {
public:
    double now() const override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    }
    void sleepUntil(double deadline) override {
        if (!std::isfinite(deadline)) return;
        double seconds = std::floor(deadline);
        // Splits the deadline into whole seconds and nanoseconds: 12.25 becomes 12 s and 250000000
        // ns.
        timespec ts{time_t(seconds), long((deadline - seconds) * 1e9)};
        if (ts.tv_nsec > 999'999'999) ts.tv_nsec = 999'999'999;
        // The deadline is absolute, so sleeping again after a signal does not lengthen the wait.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }
};
}  // namespace

std::shared_ptr<Clock> Clock::system() {
    // Never destroyed: timers and background work may still ask for it while the process exits.
    static const auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}

void ManualClock::sleepUntil(double deadline) {
    double current = now_.load();
    // A failed exchange reloads current, so the loop also ends once another thread has passed the
    // deadline.
    while (current < deadline && !now_.compare_exchange_weak(current, deadline)) {
    }
}

void ManualClock::advance(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0)
        throw Exception(Exception::InvalidArgument, "ManualClock::advance needs a finite step >= 0");
    double current = now_.load();
    while (!now_.compare_exchange_weak(current, current + seconds)) {
    }
}

}  // namespace platform
