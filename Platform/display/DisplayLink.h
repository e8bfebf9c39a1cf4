#pragma once
// DisplayLink: a thread of its own that calls a callback once per refresh period of a display, at
// absolute deadlines on a clock (the system's monotonic clock, or a simulated one in tests). A
// deadline that has passed when the callback returns is skipped, keeping the phase; the clock's
// sleepUntil paces the thread, so on a manual clock the periods run back to back with exact times.
//
// A display that reports no refresh rate (Xvfb) is timed at 60 Hz. start() and stop() may be
// called from any thread but the link's own; stop() waits for the thread to end (at most one period
// plus the callback in progress). Exceptions escaping the callback are logged and the link goes on.
// The callback must not block for long: a frame that overruns costs the frames it covers.
#include <Platform/display/Screen.h>
#include <Platform/display/Status.h>
#include <Platform/foundation/Clock.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::display {

class DisplayLink {
public:
    struct Tick {
        double deadline = 0;  // when this refresh was due, on the link's clock
        double now = 0;       // when the callback began
        uint64_t frame = 0;   // refreshes since start, skipped ones included
    };
    using Callback = std::function<void(const Tick&)>;

    static constexpr double kDefaultRefreshRate = 60.0;

    // A link at `refreshRate` Hz (60 for 0 or less, or a rate that is not a finite number).
    DisplayLink(double refreshRate, Callback callback, std::shared_ptr<Clock> clock = Clock::system());
    // A link at the refresh rate of an attached display (main thread: it reads the screen list).
    // nullptr and kDisplayBadParameter (logged) for an id no attached screen has.
    static std::unique_ptr<DisplayLink> makeForDisplay(DisplayID displayID, Callback callback, int* status,
                                                       std::shared_ptr<Clock> clock = Clock::system());
    // Stops the link; on the link's own thread it lets the thread end by itself instead.
    ~DisplayLink();
    DisplayLink(const DisplayLink&) = delete;
    DisplayLink& operator=(const DisplayLink&) = delete;

    // kDisplaySuccess, kDisplayAlreadyRunning, or kDisplayThreadFailed.
    int start();
    // kDisplaySuccess after the thread has ended, kDisplayNotRunning, or kDisplayWrongThread (logged)
    // when called from the callback.
    int stop();
    bool isRunning() const;
    bool isOnLinkThread() const;

    double period() const { return period_; }
    // Refreshes skipped because a callback overran, since the link was made.
    uint64_t skippedFrames() const;

    // The thread's state, shared with the thread so that a link destroyed on its own thread is safe.
    struct State;

private:

    const double period_;
    std::shared_ptr<State> state_;
    mutable std::mutex mutex_;  // start/stop
    std::thread thread_;
};

}  // namespace platform::display
