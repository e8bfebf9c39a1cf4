// dispatchApply: every index runs once, on the caller and helpers; the call ends only when every
// claimed index has ended, and it never waits for helpers that do not start.
#include <Platform/foundation/DispatchApply.h>

#include <tests/support/ThreadSignals.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace {

TEST(DispatchApply, RunsEachIndexOnceOnTheCallerAndHelpers) {
    for (size_t count : {0, 1, 2, 1000}) {
        SCOPED_TRACE(count);
        std::vector<std::atomic<int>> runs(count);
        platform::dispatchApply(platform::DispatchQueue::global(), count, 7, [&](size_t i) { ++runs[i]; });
        for (size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    }
}

// Helpers that cannot start (their queue is suspended) leave the whole range to the caller; when
// they start later they find nothing left and do not touch the block, which is gone by then.
TEST(DispatchApply, TheCallerDoesAllWhenNoHelperStarts) {
    auto queue = platform::DispatchQueue::makeConcurrent("test.apply", 4);
    queue->suspend();
    const auto caller = std::this_thread::get_id();
    std::atomic<int> runs = 0, offCaller = 0;
    {
        std::function<void(size_t)> block = [&](size_t) {
            ++runs;
            if (std::this_thread::get_id() != caller) ++offCaller;
        };
        platform::dispatchApply(queue, 100, 3, block);
    }
    EXPECT_EQ(runs.load(), 100);
    EXPECT_EQ(offCaller.load(), 0);
    pvtest::Gate drained;
    queue->resume();
    queue->async([&] { drained.open(); });  // after the helpers, which start in order
    ASSERT_TRUE(drained.wait());
    EXPECT_EQ(runs.load(), 100);
}

// A helper stands inside its block while the caller has run every other index: the call must not
// end until the helper's block has.
TEST(DispatchApply, WaitsForTheBlocksOfHelpers) {
    constexpr size_t count = 50;
    pvtest::Gate helperInside, letHelperGo;
    pvtest::Countdown othersEnded(int(count) - 1);
    std::atomic<int> runs = 0;
    std::atomic<bool> helperClaimed = false;
    std::promise<std::thread::id> callerStarted;
    const auto caller = callerStarted.get_future().share();
    auto call = std::async(std::launch::async, [&] {
        callerStarted.set_value(std::this_thread::get_id());
        platform::dispatchApply(platform::DispatchQueue::global(), count, 1, [&](size_t) {
            if (std::this_thread::get_id() != caller.get() && !helperClaimed.exchange(true)) {
                helperInside.open();
                letHelperGo.wait();
                ++runs;
                return;
            }
            helperInside.wait();  // the caller holds back until the helper is in its block
            ++runs;
            othersEnded.arrive();
        });
    });
    ASSERT_TRUE(helperInside.wait());
    ASSERT_TRUE(othersEnded.wait());
    EXPECT_EQ(runs.load(), int(count) - 1);
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    letHelperGo.open();
    call.get();
    EXPECT_EQ(runs.load(), int(count));
}

}  // namespace
