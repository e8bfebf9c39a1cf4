#include <Platform/foundation/RunLoop.h>

#include <Platform/foundation/CaughtException.h>
#include <Platform/foundation/Exception.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

namespace platform {

namespace {
// Runs one callback of the loop; nothing escapes into the loop.
void runGuarded(const RunLoop::Block& block, const char* what) {
    try {
        block();
    } catch (...) {
        logCaughtException(what);
    }
}

constexpr double ConditionPollSeconds = 0.01;

// The first deadline of a repeating timer after `now`, on the timer's own phase. The division
// rounds, so a clock that fell behind by whole intervals can land the step on `now` itself; and an
// interval too small to move the deadline (or a quotient that overflows) must not stall the timer at
// `now` or send it to infinity: the deadline is then the next representable time after `now`.
double nextDeadline(double deadline, double interval, double now) {
    double missed = std::max(std::floor((now - deadline) / interval), 0.0);
    double next = deadline + (missed + 1) * interval;
    if (!std::isfinite(next)) next = now + interval;
    if (next <= now) next += interval;
    if (!(next > now)) next = std::nextafter(now, INFINITY);
    return next;
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

RunLoop& RunLoop::main() {
    // Never destroyed: worker threads may still post to it while the process exits.
    static RunLoop* loop = new RunLoop;
    return *loop;
}

bool RunLoop::isMainThread() {
    static thread_local const bool isMain = gettid() == getpid();
    return isMain;
}

RunLoop::RunLoop() : clock_(Clock::system()) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
        throw Exception(Exception::InternalInconsistency,
                        std::string("RunLoop: eventfd failed: ") + std::strerror(errno));
}

RunLoop::~RunLoop() { close(wakeFd_); }

void RunLoop::requireMainThread(const char* operation) const {
    if (!isMainThread())
        throw Exception(Exception::InternalInconsistency,
                        std::string("RunLoop::") + operation + " called off the main thread");
}

void RunLoop::wake() {
    uint64_t one = 1;
    // The counter only saturates after 2^64 - 2 unread posts; a failed write means one is pending.
    [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof one);
}

void RunLoop::drainWakeUps() {
    uint64_t count;
    [[maybe_unused]] ssize_t got = read(wakeFd_, &count, sizeof count);
}

void RunLoop::post(Block block) {
    if (!block) return;
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(block));
    }
    wake();
}

RunLoop::TimerId RunLoop::scheduleTimer(double interval, bool repeats, Block block) {
    if (!std::isfinite(interval))
        throw Exception(Exception::InvalidArgument, "RunLoop::scheduleTimer needs a finite interval");
    if (!block) throw Exception(Exception::InvalidArgument, "RunLoop::scheduleTimer needs a block");
    if (repeats && interval <= 0)
        throw Exception(Exception::InvalidArgument, "a repeating timer needs an interval above 0");
    interval = std::max(interval, 0.0);
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextTimerId_++;
        timers_.emplace(id, Timer{clock_->now() + interval, interval, repeats,
                                  std::make_shared<Block>(std::move(block))});
    }
    wake();  // a loop sleeping until a later deadline must recompute its wait
    return id;
}

void RunLoop::cancelTimer(TimerId timer) {
    // The timer's block goes after the lock: what it owns may use the loop when destroyed.
    decltype(timers_)::node_type cancelled;
    std::lock_guard lock(mutex_);
    cancelled = timers_.extract(timer);
}

bool RunLoop::isTimerScheduled(TimerId timer) const {
    std::lock_guard lock(mutex_);
    return timers_.count(timer) != 0;
}

std::optional<double> RunLoop::secondsUntilTimer(TimerId timer) const {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(timer);
    if (it == timers_.end()) return std::nullopt;
    return std::max(0.0, it->second.deadline - clock_->now());
}

std::optional<double> RunLoop::secondsUntilNextTimer() const {
    std::lock_guard lock(mutex_);
    if (timers_.empty()) return std::nullopt;
    double earliest = timers_.begin()->second.deadline;
    for (const auto& [id, timer] : timers_) earliest = std::min(earliest, timer.deadline);
    return std::max(0.0, earliest - clock_->now());
}

void RunLoop::runAtEndOfTurn(Block hook) {
    if (!hook) return;
    {
        std::lock_guard lock(mutex_);
        endOfTurnHooks_.push_back(std::move(hook));
    }
    wake();  // a hook added outside a turn, or by a hook, needs a turn to run in
}

bool RunLoop::runPostedBlocks() {
    // Only the blocks that were waiting when the turn began; one at a time, so that a nested turn
    // (a block that spins the loop) takes the next ones in order.
    size_t count;
    {
        std::lock_guard lock(mutex_);
        count = posted_.size();
    }
    bool ran = false;
    for (size_t i = 0; i < count; ++i) {
        Block block;
        {
            std::lock_guard lock(mutex_);
            if (posted_.empty()) break;
            block = std::move(posted_.front());
            posted_.pop_front();
        }
        runGuarded(block, "a block on the main run loop");
        ran = true;
    }
    return ran;
}

bool RunLoop::runDueTimers() {
    std::vector<std::pair<double, TimerId>> due;
    {
        std::lock_guard lock(mutex_);
        double now = clock_->now();
        for (const auto& [id, timer] : timers_)
            if (timer.deadline <= now) due.emplace_back(timer.deadline, id);
    }
    std::sort(due.begin(), due.end());
    bool ran = false;
    for (const auto& [deadline, id] : due) {
        std::shared_ptr<Block> block;
        {
            std::lock_guard lock(mutex_);
            // Cancelled by an earlier callback of this turn, or already fired by a nested turn.
            auto it = timers_.find(id);
            if (it == timers_.end() || it->second.deadline > clock_->now()) continue;
            Timer& timer = it->second;
            block = timer.block;
            if (timer.repeats) {
                timer.deadline = nextDeadline(timer.deadline, timer.interval, clock_->now());
            } else {
                timers_.erase(it);
            }
        }
        runGuarded(*block, "a timer on the main run loop");
        ran = true;
    }
    return ran;
}

bool RunLoop::runEndOfTurnHooks() {
    std::vector<Block> hooks;
    {
        std::lock_guard lock(mutex_);
        hooks.swap(endOfTurnHooks_);
    }
    for (const Block& hook : hooks) runGuarded(hook, "an end-of-turn hook of the main run loop");
    return !hooks.empty();
}

bool RunLoop::pump() {
    requireMainThread("pump");
    drainWakeUps();
    bool ran = runPostedBlocks();
    ran = runDueTimers() || ran;
    ran = runEndOfTurnHooks() || ran;
    return ran;
}

void RunLoop::waitForWork(double maxSeconds) {
    {
        std::lock_guard lock(mutex_);
        if (!posted_.empty()) return;
    }
    std::optional<double> untilTimer = secondsUntilNextTimer();
    double wait = untilTimer ? std::min(*untilTimer, maxSeconds) : maxSeconds;
    wait = std::max(wait, 0.0);
    pollfd fd{wakeFd_, POLLIN, 0};
    timespec ts{};
    ts.tv_sec = time_t(wait);
    ts.tv_nsec = long((wait - double(ts.tv_sec)) * 1e9);
    ppoll(&fd, 1, &ts, nullptr);
}

bool RunLoop::runUntil(const std::function<bool()>& condition, double timeoutSeconds) {
    requireMainThread("runUntil");
    if (std::isnan(timeoutSeconds))
        throw Exception(Exception::InvalidArgument, "RunLoop::runUntil needs a time-out");
    const double deadline = steadySeconds() + std::max(timeoutSeconds, 0.0);
    for (;;) {
        if (condition()) return true;
        pump();
        if (condition()) return true;
        double remaining = deadline - steadySeconds();
        if (remaining <= 0) return false;
        // The condition may also change on another thread without a post: look again now and then.
        waitForWork(std::min(remaining, ConditionPollSeconds));
    }
}

std::shared_ptr<Clock> RunLoop::clock() const {
    std::lock_guard lock(mutex_);
    return clock_;
}

void RunLoop::setClock(std::shared_ptr<Clock> clock) {
    if (!clock) throw Exception(Exception::InvalidArgument, "RunLoop::setClock needs a clock");
    {
        std::lock_guard lock(mutex_);
        double oldNow = clock_->now();
        double newNow = clock->now();
        for (auto& [id, timer] : timers_) timer.deadline = newNow + (timer.deadline - oldNow);
        clock_ = std::move(clock);
    }
    wake();
}

}  // namespace platform
