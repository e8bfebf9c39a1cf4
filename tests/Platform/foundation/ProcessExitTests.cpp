// Exiting while background work still runs: static destructors run while workers may still use the
// process-wide state (the worker pool, the notification centre, the log, the coding registry, the
// clock, bundles), or wait for a main loop that no longer turns. Each program runs in a child
// process that must exit with 0 (under the sanitizers: without a report) within a time-out.
#include <Platform/foundation/Bundle.h>
#include <Platform/foundation/Clock.h>
#include <Platform/foundation/Coding.h>
#include <Platform/foundation/DispatchQueue.h>
#include <Platform/foundation/Log.h>
#include <Platform/foundation/NotificationCenter.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <unistd.h>

using platform::DispatchQueue;

namespace {

// A hung exit ends the child by SIGALRM, which fails the test instead of hanging it.
constexpr unsigned kExitTimeoutSeconds = 20;

// Runs a block on a worker and waits until it has started.
void startOnAWorker(std::function<void(std::atomic<bool>& started)> block) {
    static std::atomic<bool> started{false};
    DispatchQueue::makeConcurrent("exiting", 1)->async([block = std::move(block)] { block(started); });
    while (!started) std::this_thread::yield();
}

TEST(ProcessExitDeathTest, ExitsWhileAWorkerWaitsForTheMainThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(kExitTimeoutSeconds);
            startOnAWorker([](std::atomic<bool>& started) {
                started = true;
                platform::dispatchSyncMain([] {});  // the main thread never turns its loop again
            });
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ProcessExitDeathTest, ExitsWhileAWorkerUsesProcessWideState) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(kExitTimeoutSeconds);
            platform::setLogSink([](std::string_view) {});
            // The pool is made before the centre, so a static centre would be destroyed first.
            DispatchQueue::makeSerial("first")->sync([] {});
            auto& center = platform::NotificationCenter::defaultCenter();
            center.addObserverForName("exiting", {}, [](const platform::Notification&) {});
            startOnAWorker([&center](std::atomic<bool>& started) {
                for (;;) {
                    center.postNotificationName("exiting");
                    platform::logLine("still running");
                    (void)platform::Coding::registeredClass("NSArray");
                    (void)platform::Clock::system()->now();
                    (void)platform::Bundle::mainBundle()->localizedString("key", "value", "table");
                    started = true;
                }
            });
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
