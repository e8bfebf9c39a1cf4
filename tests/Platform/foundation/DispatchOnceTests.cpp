/*
 * Checks that a run which throws does not use up a DispatchOnce: the exception reaches its caller,
 * and of the eight threads that follow exactly one runs its block.
 */
#include <Platform/foundation/DispatchOnce.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(DispatchOnceTest, RunsOnceAmongConcurrentCallersAndRetriesAfterAThrow) {
    platform::DispatchOnce once;
    std::atomic<int> runs = 0;
    EXPECT_THROW(once.run([] { throw std::runtime_error("first attempt fails"); }), std::runtime_error);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { once.run([&] { ++runs; }); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(runs, 1);
}
