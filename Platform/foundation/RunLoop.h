#pragma once
// RunLoop: the main thread's loop. It runs blocks posted from any thread, one-shot and repeating
// timers, file-descriptor watches and end-of-turn hooks, all on the main thread (the process's
// initial thread).
//
// One turn (`pump`) runs, in this order: the blocks posted before the turn began, the watches whose
// descriptors are ready, the timers that are due on the loop's clock, then the end-of-turn hooks.
// Tests spin the loop with `runUntil`; another event loop can drive it by polling
// `wakeUpFileDescriptor()` (readable when there is new work or a watched descriptor is ready) with
// `secondsUntilNextTimer()` as its time-out, and calling `pump()`.
//
// Watches are level-triggered: a watch is called in every turn while its descriptor is ready for
// what it asks, so its callback must read, write or change the watch. Several watches may share one
// descriptor. A descriptor must stay open while a watch on it exists.
//
// Exceptions escaping a block, timer or hook are logged and dropped. `pump` and `runUntil` may only be
// called on the main thread; everything else is thread-safe.
#include <Platform/foundation/Clock.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

class RunLoop {
public:
    using Block = std::function<void()>;
    using TimerId = uint64_t;
    using WatchId = uint64_t;
    // Events of a watch: what it asks for (Readable, Writable) and, reported besides, Error and
    // HangUp, which a watch that asks for anything always receives.
    enum WatchEvent : unsigned { Readable = 1, Writable = 2, Error = 4, HangUp = 8 };
    using WatchCallback = std::function<void(unsigned events)>;

    // The main thread's loop (made at the first call, never destroyed).
    static RunLoop& main();
    // True on the process's initial thread.
    static bool isMainThread();

    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Queues a block for the next turn and wakes the loop. An empty block is ignored.
    void post(Block block);

    // Schedules a block `interval` seconds from now on the loop's clock (a negative interval counts as
    // 0). A repeating timer fires every `interval` seconds until cancelled; when the loop fell behind
    // by several intervals it fires once and keeps its phase. Throws platform::Exception for a
    // non-finite interval, an empty block, or a repeating interval that is not positive.
    TimerId scheduleTimer(double interval, bool repeats, Block block);
    // Cancels a timer; unknown or already fired ids are ignored. A timer may cancel itself.
    void cancelTimer(TimerId timer);
    bool isTimerScheduled(TimerId timer) const;
    // Seconds until that timer is due (0 when due), or nothing when it is not scheduled.
    std::optional<double> secondsUntilTimer(TimerId timer) const;
    // Seconds until the earliest timer is due (0 when one is due), or nothing when none is scheduled.
    std::optional<double> secondsUntilNextTimer() const;

    // Watches a descriptor for the events (Readable and/or Writable); the callback gets the events
    // that occurred. A watch asking for nothing is kept but not called. Throws platform::Exception
    // for a negative descriptor, an empty callback or a descriptor the kernel cannot watch.
    WatchId addWatch(int fd, unsigned events, WatchCallback callback);
    // Changes what a watch asks for; unknown ids are ignored.
    void updateWatch(WatchId watch, unsigned events);
    // Ends a watch; unknown ids are ignored. A callback may remove its own watch or any other: a
    // watch removed during a turn is not called again.
    void removeWatch(WatchId watch);
    bool isWatchActive(WatchId watch) const;

    // Runs the hook once at the end of the current turn, or of the next one when called outside a
    // turn. Hooks added by a hook run at the end of the following turn.
    void runAtEndOfTurn(Block hook);

    // Runs one turn without blocking. Returns true when it ran a block, a timer or a hook.
    bool pump();
    // Runs turns until `condition` holds (checked before each turn and after it) or `timeoutSeconds`
    // of real time have passed, sleeping between turns until a block is posted or a timer is due (and
    // looking at the condition at least every 10 ms, for conditions that other threads change).
    // Returns whether the condition held. A NaN time-out is refused; an infinite one waits for ever.
    bool runUntil(const std::function<bool()>& condition, double timeoutSeconds);

    // Readable when the loop has new work (a posted block, a new timer or end-of-turn hook, a new
    // clock) or a watched descriptor is ready: one epoll descriptor that holds the loop's own
    // wake-up descriptor and every watch. `pump` drains the wake-ups and serves the watches.
    int wakeUpFileDescriptor() const { return epollFd_; }

    // The clock of timer deadlines. Replacing it keeps each pending timer's remaining time.
    std::shared_ptr<Clock> clock() const;
    void setClock(std::shared_ptr<Clock> clock);

private:
    RunLoop();
    ~RunLoop();

    struct Timer {
        double deadline;
        double interval;
        bool repeats;
        std::shared_ptr<Block> block;
    };

    struct Watch {
        int fd;
        unsigned events;
        std::shared_ptr<WatchCallback> callback;
    };

    void requireMainThread(const char* operation) const;
    // Puts the union of what the descriptor's watches ask for into the epoll set (none: out of it,
    // so that a hung-up descriptor nobody asks about does not make every turn busy). Under mutex_.
    // Answers 0 or the errno of the failed epoll_ctl.
    int updateEpoll(int fd);
    void wake();
    void drainWakeUps();
    bool runPostedBlocks();
    bool runReadyWatches();
    bool runDueTimers();
    bool runEndOfTurnHooks();
    void waitForWork(double maxSeconds);

    int wakeFd_ = -1;
    int epollFd_ = -1;
    mutable std::mutex mutex_;
    std::shared_ptr<Clock> clock_;
    std::deque<Block> posted_;
    std::map<TimerId, Timer> timers_;
    TimerId nextTimerId_ = 1;
    std::vector<Block> endOfTurnHooks_;
    std::map<WatchId, Watch> watches_;
    std::map<int, std::vector<WatchId>> watchesByFd_;
    std::map<int, unsigned> epollEvents_;  // what each descriptor in the epoll set is registered for
    WatchId nextWatchId_ = 1;
};

}  // namespace platform
