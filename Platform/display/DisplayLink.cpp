/*
 * Runs a callback on a separate thread at multiples of a period counted from that thread's start.
 * The link and its thread share a State with the callback, the clock, the stop flag and the skip
 * count, and the thread keeps it alive if the link goes first. start and stop change the thread
 * handle under the mutex, while the loop learns of a stop through an atomic flag. After stop has
 * joined the thread, start may be called again: frames then count from zero, but skips keep adding
 * up.
 */
#include <Platform/display/DisplayLink.h>

#include <Platform/foundation/CaughtException.h>
#include <Platform/foundation/Log.h>

#include <pthread.h>

#include <atomic>
#include <cmath>

namespace platform::display {

struct DisplayLink::State {
    Callback callback;
    std::shared_ptr<Clock> clock;
    double period = 0;
    std::atomic<bool> stopRequested{false};
    // The link thread's id while its loop runs, empty afterwards, so that a later thread given the
    // same id is not taken for it.
    std::atomic<std::thread::id> threadID{};
    std::atomic<uint64_t> skipped{0};
};

namespace {

void runLink(const std::shared_ptr<DisplayLink::State>& state) {
    pthread_setname_np(pthread_self(), "DisplayLink");
    const double period = state->period;
    const double start = state->clock->now();
    uint64_t frame = 1;
    while (!state->stopRequested.load()) {
        // Computed from the start, not from the previous deadline, so late wake-ups do not add up
        // to a drift.
        const double deadline = start + double(frame) * period;
        state->clock->sleepUntil(deadline);
        // A stop during the sleep must not lead to one more callback.
        if (state->stopRequested.load()) break;
        DisplayLink::Tick tick{deadline, state->clock->now(), frame - 1};
        try {
            state->callback(tick);
        } catch (...) {
            logCaughtException("the display link's callback");
        }
        ++frame;
        double now = state->clock->now();
        double next = start + double(frame) * period;
        // With a 10 ms period, if the callback due at 10 ms returns at 35 ms, `next` is 20 ms,
        // `missed` is floor(15 / 10) + 1 = 2, and the loop goes on at 40 ms.
        if (now > next) {
            // Skip the deadlines that have passed, keeping the phase.
            auto missed = uint64_t(std::floor((now - next) / period)) + 1;
            frame += missed;
            state->skipped.fetch_add(missed);
        }
    }
    state->threadID.store(std::thread::id{});
}

double periodFor(double refreshRate) {
    return 1.0 / (std::isfinite(refreshRate) && refreshRate > 0 ? refreshRate : DisplayLink::kDefaultRefreshRate);
}

}  // namespace

DisplayLink::DisplayLink(double refreshRate, Callback callback, std::shared_ptr<Clock> clock)
    : period_(periodFor(refreshRate)), state_(std::make_shared<State>()) {
    state_->callback = std::move(callback);
    state_->clock = clock ? std::move(clock) : Clock::system();
    state_->period = period_;
}

std::unique_ptr<DisplayLink> DisplayLink::makeForDisplay(DisplayID displayID, Callback callback, int* status,
                                                         std::shared_ptr<Clock> clock) {
    std::optional<Screen> screen = screenWithID(displayID);
    if (!screen) {
        logFormat("DisplayLink: no attached display has the id %u", displayID);
        if (status) *status = kDisplayBadParameter;
        return nullptr;
    }
    if (status) *status = kDisplaySuccess;
    return std::make_unique<DisplayLink>(screen->refreshRate, std::move(callback), std::move(clock));
}

DisplayLink::~DisplayLink() {
    if (isOnLinkThread()) {
        state_->stopRequested.store(true);
        if (thread_.joinable()) thread_.detach();  // the thread holds the state and ends by itself
        return;
    }
    stop();
}

int DisplayLink::start() {
    std::lock_guard guard(mutex_);
    if (thread_.joinable()) return kDisplayAlreadyRunning;
    state_->stopRequested.store(false);
    try {
        thread_ = std::thread([state = state_] {
            state->threadID.store(std::this_thread::get_id());
            runLink(state);
        });
    } catch (const std::system_error& error) {
        // The thread handle stays unjoinable here, so start can be tried again.
        logFormat("DisplayLink: cannot start its thread: %s", error.what());
        return kDisplayThreadFailed;
    }
    return kDisplaySuccess;
}

int DisplayLink::stop() {
    // Tested before locking: a stop on another thread holds the mutex while it joins this one, so
    // waiting for it here would never end.
    if (isOnLinkThread()) {
        logLine("DisplayLink: stop called from the link's own thread; refused");
        return kDisplayWrongThread;
    }
    std::lock_guard guard(mutex_);
    if (!thread_.joinable()) return kDisplayNotRunning;
    state_->stopRequested.store(true);
    thread_.join();
    return kDisplaySuccess;
}

bool DisplayLink::isRunning() const {
    std::lock_guard guard(mutex_);
    return thread_.joinable();
}

bool DisplayLink::isOnLinkThread() const {
    return state_->threadID.load() == std::this_thread::get_id();
}

uint64_t DisplayLink::skippedFrames() const {
    return state_->skipped.load();
}

}  // namespace platform::display
