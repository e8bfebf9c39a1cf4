// The global queue: one shared concurrent queue, whose blocks run on workers while the caller waits.
#include <Platform/foundation/DispatchGroup.h>
#include <Platform/foundation/DispatchQueue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(GlobalQueue, SharedConcurrentQueue) {
    auto& queue = platform::DispatchQueue::global();
    EXPECT_EQ(queue, platform::DispatchQueue::global());
    EXPECT_GE(queue->width(), std::max(1u, std::thread::hardware_concurrency()));
    auto group = platform::DispatchGroup::make();
    std::atomic<int> runs = 0, offCaller = 0;
    const auto caller = std::this_thread::get_id();
    for (int i = 0; i < 16; ++i)
        group->async(queue, [&] {
            ++runs;
            if (std::this_thread::get_id() != caller) ++offCaller;
        });
    group->wait();
    EXPECT_EQ(runs.load(), 16);
    EXPECT_EQ(offCaller.load(), 16);
}
