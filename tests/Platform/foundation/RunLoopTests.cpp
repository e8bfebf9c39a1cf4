#include "MainLoopFixture.h"

#include <Platform/foundation/Exception.h>
#include <tests/support/LogCapture.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using platform::RunLoop;

using RunLoopTest = MainLoopTest;

TEST_F(RunLoopTest, TestsRunOnTheMainThreadAndWorkersDoNot) {
    EXPECT_TRUE(RunLoop::isMainThread());
    bool workerIsMain = true;
    std::thread([&] { workerIsMain = RunLoop::isMainThread(); }).join();
    EXPECT_FALSE(workerIsMain);
}

TEST_F(RunLoopTest, PostedBlocksRunInOrderAndLaterPostsWaitForTheNextTurn) {
    std::vector<std::string> order;
    loop.post([&] {
        order.push_back("a");
        loop.post([&] { order.push_back("posted by a"); });
    });
    loop.post([&] { order.push_back("b"); });
    EXPECT_TRUE(loop.pump());
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(loop.pump());
    EXPECT_EQ(order.back(), "posted by a");
    EXPECT_FALSE(loop.pump());
}

TEST_F(RunLoopTest, BlocksPostedFromOtherThreadsRunOnTheMainThreadAndWakeTheLoop) {
    std::atomic<int> ran = 0;
    bool allOnMain = true;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            loop.post([&] {
                allOnMain = allOnMain && RunLoop::isMainThread();
                ++ran;
            });
        });
    EXPECT_TRUE(loop.runUntil([&] { return ran == 4; }, 10));
    for (auto& t : threads) t.join();
    EXPECT_TRUE(allOnMain);
}

TEST_F(RunLoopTest, WakeUpDescriptorIsReadableWhileBlocksWaitAndDrainedByPump) {
    pollfd fd{loop.wakeUpFileDescriptor(), POLLIN, 0};
    loop.pump();
    EXPECT_EQ(poll(&fd, 1, 0), 0);
    loop.post([] {});
    EXPECT_EQ(poll(&fd, 1, 0), 1);
    loop.pump();
    EXPECT_EQ(poll(&fd, 1, 0), 0);
}

// Whatever brings new work makes the descriptor readable, so that another event loop polling it
// runs the turn that the work needs.
TEST_F(RunLoopTest, EveryKindOfNewWorkWakesTheDescriptor) {
    RunLoop::TimerId timer = 0;
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"post", [&] { loop.post([] {}); }},
        {"timer", [&] { timer = loop.scheduleTimer(1, false, [] {}); }},
        {"end-of-turn hook", [&] { loop.runAtEndOfTurn([] {}); }},
        {"clock", [&] { loop.setClock(clock); }},
    };
    pollfd fd{loop.wakeUpFileDescriptor(), POLLIN, 0};
    for (const auto& [name, addWork] : cases) {
        loop.pump();
        ASSERT_EQ(poll(&fd, 1, 0), 0) << name;
        addWork();
        EXPECT_EQ(poll(&fd, 1, 0), 1) << name;
    }
    loop.cancelTimer(timer);
}

TEST_F(RunLoopTest, RunUntilGivesUpAfterTheTimeOut) {
    EXPECT_FALSE(loop.runUntil([] { return false; }, 0.01));
    EXPECT_TRUE(loop.runUntil([] { return true; }, 0));
    EXPECT_THROW(loop.runUntil([] { return true; }, NAN), platform::Exception);
}

TEST_F(RunLoopTest, OneShotTimerFiresOnceWhenTheClockReachesItsDeadline) {
    int fired = 0;
    auto timer = loop.scheduleTimer(0.5, false, [&] { ++fired; });
    EXPECT_EQ(loop.secondsUntilNextTimer(), 0.5);
    advanceAndPump(0.25);
    EXPECT_EQ(fired, 0);
    advanceAndPump(0.25);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(loop.isTimerScheduled(timer));
    advanceAndPump(10);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(loop.secondsUntilNextTimer());
}

TEST_F(RunLoopTest, RepeatingTimerKeepsItsPhaseAndFiresOnceWhenBehind) {
    std::vector<double> firedAt;
    auto timer = loop.scheduleTimer(0.5, true, [&] { firedAt.push_back(clock->now()); });
    advanceAndPump(0.5);
    advanceAndPump(0.5);
    advanceAndPump(1.75);  // fell behind three deadlines: one call, next deadline on the old phase
    EXPECT_EQ(firedAt, (std::vector<double>{100.5, 101.0, 102.75}));
    EXPECT_EQ(loop.secondsUntilNextTimer(), 0.25);
    loop.cancelTimer(timer);
    advanceAndPump(5);
    EXPECT_EQ(firedAt.size(), 3u);
}

// A clock that falls behind by an exact number of intervals: the rounded division may put the next
// step on the current time, which must not fire again in a turn with the clock unchanged. An
// interval too small to move the deadline must not stall or stop the timer either.
TEST_F(RunLoopTest, RepeatingTimerBehindByWholeIntervalsFiresOncePerClockStep) {
    struct Case {
        double interval;
        double advance;
    };
    const Case cases[] = {
        {0.1, 2.0}, {0.2, 4.0}, {1.0 / 60, 32 * (1.0 / 60)}, {1.0 / 60, 61.0 / 60}, {1.0 / 60, 246.0 / 60},
        {5e-324, 1.0},  // subnormal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.interval << " behind by " << c.advance);
        auto clockAtZero = std::make_shared<platform::ManualClock>(0.0);
        loop.setClock(clockAtZero);
        int fired = 0;
        auto timer = loop.scheduleTimer(c.interval, true, [&] { ++fired; });
        clockAtZero->advance(c.advance);
        loop.pump();
        EXPECT_EQ(fired, 1);
        loop.pump();
        EXPECT_EQ(fired, 1) << "a second turn with the clock unchanged fired again";
        auto untilNext = loop.secondsUntilTimer(timer);
        ASSERT_TRUE(untilNext);
        EXPECT_GT(*untilNext, 0.0);
        EXPECT_LE(*untilNext, c.interval + 1e-12) << "the next deadline is one step away";
        clockAtZero->advance(*untilNext);
        loop.pump();
        EXPECT_EQ(fired, 2) << "the timer goes on";
        loop.cancelTimer(timer);
    }
}

TEST_F(RunLoopTest, TimersFireInDeadlineOrderAndMayCancelEachOther) {
    std::vector<std::string> order;
    RunLoop::TimerId late = 0;
    loop.scheduleTimer(0.3, false, [&] { order.push_back("0.3"); });
    loop.scheduleTimer(0.1, false, [&] {
        order.push_back("0.1");
        loop.cancelTimer(late);
    });
    late = loop.scheduleTimer(0.2, false, [&] { order.push_back("0.2"); });
    RunLoop::TimerId self = 0;
    self = loop.scheduleTimer(0.05, true, [&] {
        order.push_back("repeating");
        loop.cancelTimer(self);
    });
    advanceAndPump(1);
    EXPECT_EQ(order, (std::vector<std::string>{"repeating", "0.1", "0.3"}));
    EXPECT_FALSE(loop.secondsUntilNextTimer());
}

// A turn run from inside a timer (a nested loop) may fire the other due timers; the outer turn must
// not fire them again for the same deadline.
TEST_F(RunLoopTest, ATimerFiredByANestedTurnIsNotFiredAgainByTheOuterTurn) {
    int repeatingCalls = 0;
    auto repeating = loop.scheduleTimer(1, true, [&] { ++repeatingCalls; });
    int oneShotCalls = 0;
    loop.scheduleTimer(0.5, false, [&] {
        ++oneShotCalls;
        loop.pump();
    });
    advanceAndPump(1);
    EXPECT_EQ(oneShotCalls, 1);
    EXPECT_EQ(repeatingCalls, 1);
    EXPECT_EQ(loop.secondsUntilTimer(repeating), 1.0);
    loop.cancelTimer(repeating);
}

// A timer's block may own objects whose destructors use the loop; cancelling the timer must not
// destroy the block while the loop's lock is held.
TEST_F(RunLoopTest, CancellingATimerReleasesItsBlockOutsideTheLoopsLock) {
    struct UsesTheLoopWhenDestroyed {
        RunLoop& loop;
        bool& destroyed;
        ~UsesTheLoopWhenDestroyed() {
            loop.post([] {});
            destroyed = true;
        }
    };
    bool destroyed = false;
    auto owned = std::make_shared<UsesTheLoopWhenDestroyed>(loop, destroyed);
    auto timer = loop.scheduleTimer(1, false, [owned] {});
    owned.reset();
    loop.cancelTimer(timer);
    EXPECT_TRUE(destroyed);
}

TEST_F(RunLoopTest, BadTimerArgumentsAreRefused) {
    struct Case {
        double interval;
        bool repeats;
    };
    for (Case c : {Case{NAN, false}, Case{INFINITY, false}, Case{0, true}, Case{-1, true}}) {
        SCOPED_TRACE(std::to_string(c.interval) + (c.repeats ? " repeating" : " once"));
        EXPECT_THROW(loop.scheduleTimer(c.interval, c.repeats, [] {}), platform::Exception);
    }
    EXPECT_THROW(loop.scheduleTimer(1, false, nullptr), platform::Exception);
    // A negative one-shot interval is due at once.
    int fired = 0;
    loop.scheduleTimer(-3, false, [&] { ++fired; });
    loop.pump();
    EXPECT_EQ(fired, 1);
}

TEST_F(RunLoopTest, ReplacingTheClockKeepsTheRemainingTimeOfPendingTimers) {
    int fired = 0;
    loop.scheduleTimer(2, false, [&] { ++fired; });
    clock->advance(0.5);
    auto other = std::make_shared<platform::ManualClock>(7.0);
    loop.setClock(other);
    EXPECT_EQ(loop.secondsUntilNextTimer(), 1.5);
    other->advance(1.5);
    loop.pump();
    EXPECT_EQ(fired, 1);
}

TEST_F(RunLoopTest, EndOfTurnHooksRunAfterTheTurnsBlocksAndTimers) {
    std::vector<std::string> order;
    loop.runAtEndOfTurn([&] {
        order.push_back("hook");
        loop.runAtEndOfTurn([&] { order.push_back("hook of next turn"); });
    });
    loop.post([&] { order.push_back("block"); });
    loop.scheduleTimer(0, false, [&] { order.push_back("timer"); });
    loop.pump();
    EXPECT_EQ(order, (std::vector<std::string>{"block", "timer", "hook"}));
    loop.pump();
    EXPECT_EQ(order.back(), "hook of next turn");
}

TEST_F(RunLoopTest, AnExceptionInACallbackIsLoggedAndTheTurnGoesOn) {
    pvtest::LogCapture log;
    bool after = false;
    loop.post([] { throw platform::Exception("TestException", "thrown by a block"); });
    loop.post([&] { after = true; });
    loop.scheduleTimer(0, false, [] { throw std::runtime_error("thrown by a timer"); });
    loop.pump();
    EXPECT_TRUE(after);
    EXPECT_EQ(log.count("Exception TestException in a block on the main run loop: thrown by a block"), 1u);
    EXPECT_EQ(log.count("thrown by a timer"), 1u);
}

TEST_F(RunLoopTest, TurnsCanOnlyRunOnTheMainThread) {
    bool pumpThrew = false, runUntilThrew = false;
    std::thread([&] {
        try {
            loop.pump();
        } catch (const platform::Exception&) {
            pumpThrew = true;
        }
        try {
            loop.runUntil([] { return true; }, 0);
        } catch (const platform::Exception&) {
            runUntilThrew = true;
        }
    }).join();
    EXPECT_TRUE(pumpThrew);
    EXPECT_TRUE(runUntilThrew);
}

// ---- Descriptor watches ----

namespace {
// A pipe whose ends close with the object.
struct Pipe {
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
        readEnd = fds[0];
        writeEnd = fds[1];
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void put(const char* bytes = "x") { ASSERT_GT(write(writeEnd, bytes, strlen(bytes)), 0); }
    void drain() {
        char buffer[64];
        while (read(readEnd, buffer, sizeof buffer) > 0) {
        }
    }
    void closeRead() {
        if (readEnd >= 0) close(readEnd);
        readEnd = -1;
    }
    void closeWrite() {
        if (writeEnd >= 0) close(writeEnd);
        writeEnd = -1;
    }
    int readEnd = -1;
    int writeEnd = -1;
};
}  // namespace

// A watched descriptor that becomes ready makes the loop's one descriptor readable, so an outer loop
// that polls only that descriptor still runs the turn; the watch is served in that turn.
TEST_F(RunLoopTest, ReadyWatchWakesTheLoopDescriptorAndRunsInTheTurn) {
    Pipe pipe;
    std::vector<unsigned> calls;
    auto watch = loop.addWatch(pipe.readEnd, RunLoop::Readable, [&](unsigned events) {
        calls.push_back(events);
        pipe.drain();
    });
    pollfd fd{loop.wakeUpFileDescriptor(), POLLIN, 0};
    loop.pump();
    ASSERT_EQ(poll(&fd, 1, 0), 0);
    EXPECT_TRUE(calls.empty());
    pipe.put();
    EXPECT_EQ(poll(&fd, 1, 0), 1);
    EXPECT_TRUE(loop.pump());
    EXPECT_EQ(calls, (std::vector<unsigned>{RunLoop::Readable}));
    EXPECT_EQ(poll(&fd, 1, 0), 0);
    EXPECT_FALSE(loop.pump());
    loop.removeWatch(watch);
    EXPECT_FALSE(loop.isWatchActive(watch));
    pipe.put();
    EXPECT_FALSE(loop.pump());
    EXPECT_EQ(calls.size(), 1u);
}

// Two watches on one descriptor, one per direction, as D-Bus connections make them: each gets what
// it asks for; one asking for nothing is not called; a hang-up reaches the watches that ask.
TEST_F(RunLoopTest, WatchesShareADescriptorAndGetWhatTheyAskFor) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    int reads = 0, writes = 0;
    unsigned lastRead = 0;
    auto reader = loop.addWatch(fds[0], RunLoop::Readable, [&](unsigned events) {
        ++reads;
        lastRead = events;
        char buffer[16];
        while (read(fds[0], buffer, sizeof buffer) > 0) {
        }
    });
    auto writer = loop.addWatch(fds[0], RunLoop::Writable, [&](unsigned) { ++writes; });
    loop.pump();
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(writes, 1);  // a fresh socket can be written
    loop.updateWatch(writer, 0);
    loop.pump();
    EXPECT_EQ(writes, 1);
    ASSERT_EQ(write(fds[1], "ab", 2), 2);
    loop.pump();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(lastRead, unsigned(RunLoop::Readable));
    close(fds[1]);
    loop.pump();
    EXPECT_EQ(reads, 2);
    EXPECT_TRUE(lastRead & RunLoop::Readable);
    EXPECT_EQ(writes, 1);
    // Nobody asks about the hung-up descriptor any more: the loop's descriptor goes quiet.
    loop.updateWatch(reader, 0);
    loop.pump();
    pollfd fd{loop.wakeUpFileDescriptor(), POLLIN, 0};
    EXPECT_EQ(poll(&fd, 1, 0), 0);
    EXPECT_FALSE(loop.pump());
    loop.removeWatch(reader);
    loop.removeWatch(writer);
    close(fds[0]);
}

// A callback that removes its own watch and the next one of the same turn: neither runs again, and
// the callback's captures live until it returns.
TEST_F(RunLoopTest, WatchRemovedByAnEarlierCallbackOfTheTurnIsNotCalled) {
    Pipe pipe;
    int first = 0, second = 0;
    RunLoop::WatchId a = 0, b = 0;
    auto alive = std::make_shared<int>(7);
    a = loop.addWatch(pipe.readEnd, RunLoop::Readable, [&, alive](unsigned) {
        ++first;
        loop.removeWatch(a);
        loop.removeWatch(b);
        EXPECT_EQ(*alive, 7);
    });
    b = loop.addWatch(pipe.readEnd, RunLoop::Readable, [&](unsigned) { ++second; });
    pipe.put();
    loop.pump();
    loop.pump();
    EXPECT_EQ(first + second, 1);
    EXPECT_EQ(alive.use_count(), 1);
}

TEST_F(RunLoopTest, RunUntilWakesForADescriptorWrittenOnAnotherThread) {
    Pipe pipe;
    bool readable = false;
    auto watch = loop.addWatch(pipe.readEnd, RunLoop::Readable, [&](unsigned) {
        readable = true;
        pipe.drain();
    });
    std::thread writer([&] { pipe.put(); });
    EXPECT_TRUE(loop.runUntil([&] { return readable; }, 10));
    writer.join();
    loop.removeWatch(watch);
}

// A descriptor number that was closed with its watch and comes back for another file is watched
// afresh; what the kernel cannot watch is refused.
TEST_F(RunLoopTest, WatchesFollowReusedDescriptorsAndRefuseWhatCannotBeWatched) {
    int calls = 0;
    auto pipe = std::make_unique<Pipe>();
    const int number = pipe->readEnd;
    auto old = loop.addWatch(number, RunLoop::Readable, [&](unsigned) { ++calls; });
    pipe.reset();
    loop.removeWatch(old);
    auto again = std::make_unique<Pipe>();
    ASSERT_EQ(again->readEnd, number);
    auto watch = loop.addWatch(again->readEnd, RunLoop::Readable, [&](unsigned) {
        ++calls;
        again->drain();
    });
    again->put();
    loop.pump();
    EXPECT_EQ(calls, 1);
    loop.removeWatch(watch);

    EXPECT_THROW(loop.addWatch(-1, RunLoop::Readable, [](unsigned) {}), platform::Exception);
    EXPECT_THROW(loop.addWatch(again->readEnd, RunLoop::Readable, {}), platform::Exception);
    pvtest::TemporaryDirectory folder;
    int file = open((folder / "plain").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    EXPECT_THROW(loop.addWatch(file, RunLoop::Readable, [](unsigned) {}), platform::Exception);
    close(file);
}
