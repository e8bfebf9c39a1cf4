#include <Platform/foundation/RunLoop.h>

#include <Platform/foundation/CaughtException.h>
#include <Platform/foundation/Exception.h>
#include <Platform/foundation/Log.h>

#include <poll.h>
#include <sys/epoll.h>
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

uint32_t epollEventsFor(unsigned events) {
    uint32_t mask = 0;
    if (events & RunLoop::Readable) mask |= EPOLLIN | EPOLLRDHUP;
    if (events & RunLoop::Writable) mask |= EPOLLOUT;
    return mask;
}

unsigned watchEventsFor(uint32_t epollEvents) {
    unsigned events = 0;
    if (epollEvents & (EPOLLIN | EPOLLRDHUP | EPOLLPRI)) events |= RunLoop::Readable;
    if (epollEvents & EPOLLOUT) events |= RunLoop::Writable;
    if (epollEvents & EPOLLERR) events |= RunLoop::Error;
    if (epollEvents & EPOLLHUP) events |= RunLoop::HangUp;
    return events;
}

constexpr int MaxReadyDescriptorsPerTurn = 64;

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
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event wakeEvent{};
    wakeEvent.events = EPOLLIN;
    wakeEvent.data.fd = wakeFd_;
    if (epollFd_ < 0 || epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &wakeEvent) != 0)
        throw Exception(Exception::InternalInconsistency,
                        std::string("RunLoop: epoll failed: ") + std::strerror(errno));
}

RunLoop::~RunLoop() {
    close(epollFd_);
    close(wakeFd_);
}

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

int RunLoop::updateEpoll(int fd) {
    unsigned wanted = 0;
    if (auto ids = watchesByFd_.find(fd); ids != watchesByFd_.end())
        for (WatchId id : ids->second) wanted |= watches_.at(id).events;
    const uint32_t mask = epollEventsFor(wanted);
    auto registered = epollEvents_.find(fd);
    epoll_event event{};
    event.events = mask;
    event.data.fd = fd;
    if (mask == 0) {
        if (registered == epollEvents_.end()) return 0;
        epollEvents_.erase(registered);
        // Fails harmlessly when the descriptor was closed, which took it out of the set already.
        epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
        return 0;
    }
    if (registered != epollEvents_.end() && registered->second == mask) return 0;
    // A descriptor closed and opened again under the same number left the set on its close, and
    // one registered by an earlier watch may be asked to be added again: try the other operation.
    int op = registered == epollEvents_.end() ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (epoll_ctl(epollFd_, op, fd, &event) != 0) {
        if (errno != EEXIST && errno != ENOENT) return errno;
        op = op == EPOLL_CTL_ADD ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        if (epoll_ctl(epollFd_, op, fd, &event) != 0) return errno;
    }
    epollEvents_[fd] = mask;
    return 0;
}

RunLoop::WatchId RunLoop::addWatch(int fd, unsigned events, WatchCallback callback) {
    if (fd < 0) throw Exception(Exception::InvalidArgument, "RunLoop::addWatch needs a descriptor");
    if (!callback) throw Exception(Exception::InvalidArgument, "RunLoop::addWatch needs a callback");
    WatchId id;
    {
        std::lock_guard lock(mutex_);
        id = nextWatchId_++;
        watches_.emplace(id, Watch{fd, events & (Readable | Writable),
                                   std::make_shared<WatchCallback>(std::move(callback))});
        watchesByFd_[fd].push_back(id);
        if (int error = updateEpoll(fd)) {
            auto& ids = watchesByFd_[fd];
            ids.pop_back();
            if (ids.empty()) watchesByFd_.erase(fd);
            watches_.erase(id);
            throw Exception(Exception::InvalidArgument,
                            "RunLoop::addWatch cannot watch descriptor " + std::to_string(fd) + ": " +
                                std::strerror(error));
        }
    }
    wake();  // a loop already waiting must look at the new descriptor
    return id;
}

void RunLoop::updateWatch(WatchId watch, unsigned events) {
    std::lock_guard lock(mutex_);
    auto it = watches_.find(watch);
    if (it == watches_.end()) return;
    it->second.events = events & (Readable | Writable);
    if (int error = updateEpoll(it->second.fd))
        logFormat("RunLoop: cannot watch descriptor %d: %s", it->second.fd, std::strerror(error));
}

void RunLoop::removeWatch(WatchId watch) {
    // The callback goes after the lock: what it owns may use the loop when destroyed.
    std::shared_ptr<WatchCallback> callback;
    std::lock_guard lock(mutex_);
    auto it = watches_.find(watch);
    if (it == watches_.end()) return;
    const int fd = it->second.fd;
    callback = std::move(it->second.callback);
    watches_.erase(it);
    auto& ids = watchesByFd_[fd];
    std::erase(ids, watch);
    if (ids.empty()) watchesByFd_.erase(fd);
    updateEpoll(fd);
}

bool RunLoop::isWatchActive(WatchId watch) const {
    std::lock_guard lock(mutex_);
    return watches_.count(watch) != 0;
}

bool RunLoop::runReadyWatches() {
    epoll_event ready[MaxReadyDescriptorsPerTurn];
    int count = epoll_wait(epollFd_, ready, MaxReadyDescriptorsPerTurn, 0);
    bool ran = false;
    for (int i = 0; i < count; ++i) {
        const int fd = ready[i].data.fd;
        if (fd == wakeFd_) continue;
        const unsigned occurred = watchEventsFor(ready[i].events);
        std::vector<WatchId> ids;
        {
            std::lock_guard lock(mutex_);
            if (auto found = watchesByFd_.find(fd); found != watchesByFd_.end()) ids = found->second;
        }
        for (WatchId id : ids) {
            std::shared_ptr<WatchCallback> callback;
            unsigned events;
            {
                // Removed or changed by an earlier callback of this turn.
                std::lock_guard lock(mutex_);
                auto it = watches_.find(id);
                if (it == watches_.end() || it->second.events == 0) continue;
                events = occurred & (it->second.events | Error | HangUp);
                if (events == 0) continue;
                callback = it->second.callback;
            }
            runGuarded([&] { (*callback)(events); }, "a descriptor watch on the main run loop");
            ran = true;
        }
    }
    return ran;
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
    ran = runReadyWatches() || ran;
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
    pollfd fd{epollFd_, POLLIN, 0};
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
