// PixelBufferPool: released buffers come back for the next take while the size stays, at most the
// pool's capacity of them waits, a change of size or a gone pool sends them to the system, and
// buffers may be released on other threads while the owner takes new ones.
#include <Platform/image/PixelBufferPool.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using platform::image::PixelBuffer;
using platform::image::PixelBufferPool;

namespace {

constexpr size_t kFrameBytes = size_t(2) << 20;  // above the mapped threshold, as a movie frame

TEST(PixelBufferPoolTest, ReleasedBuffersComeBackUpToTheCapacity) {
    auto pool = PixelBufferPool::make(2);
    std::vector<PixelBuffer> held;
    std::vector<const uint8_t*> addresses;
    for (int k = 0; k < 3; ++k) {
        held.push_back(pool->take(kFrameBytes));
        ASSERT_FALSE(held.back().empty());
        EXPECT_EQ(held.back().size(), kFrameBytes);
        EXPECT_TRUE(std::all_of(held.back().data(), held.back().data() + kFrameBytes, [](uint8_t b) { return b == 0; }));
        held.back().data()[0] = uint8_t(k + 1);
        addresses.push_back(held.back().data());
    }
    EXPECT_EQ(pool->idleCount(), 0u);
    held.clear();  // the third one released goes to the system
    EXPECT_EQ(pool->idleCount(), 2u);

    // Moving a buffer keeps its way home; a recycled one keeps what its last owner wrote.
    PixelBuffer again = pool->take(kFrameBytes);
    PixelBuffer moved = std::move(again);
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), moved.data()), addresses.end());
    EXPECT_NE(moved.data()[0], 0);
    EXPECT_EQ(pool->idleCount(), 1u);
    moved = PixelBuffer::allocate(16);  // assigning over it releases it to the pool
    EXPECT_EQ(pool->idleCount(), 2u);
}

TEST(PixelBufferPoolTest, AnotherSizeOrAGonePoolSendsBuffersToTheSystem) {
    auto pool = PixelBufferPool::make(4);
    pool->take(kFrameBytes);
    EXPECT_EQ(pool->idleCount(), 1u);
    PixelBuffer larger = pool->take(2 * kFrameBytes);
    EXPECT_EQ(pool->idleCount(), 0u);
    EXPECT_EQ(larger.size(), 2 * kFrameBytes);
    EXPECT_TRUE(pool->take(0).empty());

    PixelBuffer outliving = pool->take(kFrameBytes);
    pool.reset();
    outliving.data()[kFrameBytes - 1] = 1;  // still its owner's; freed when released (ASan checks)
}

// Pictures are let go on other threads (the display's) while the decoder takes the next buffer.
TEST(PixelBufferPoolTest, BuffersReleasedOnOtherThreadsReturnSafely) {
    auto pool = PixelBufferPool::make(3);
    constexpr int kRounds = 200;
    std::vector<std::thread> releasers;
    std::atomic<int> released{0};
    for (int k = 0; k < kRounds; ++k) {
        PixelBuffer buffer = pool->take(4096);
        ASSERT_FALSE(buffer.empty());
        buffer.data()[0] = uint8_t(k);
        releasers.emplace_back([b = std::move(buffer), &released]() mutable {
            b = PixelBuffer();
            released.fetch_add(1);
        });
        if (releasers.size() == 4) {
            for (auto& t : releasers) t.join();
            releasers.clear();
        }
    }
    for (auto& t : releasers) t.join();
    EXPECT_EQ(released.load(), kRounds);
    EXPECT_LE(pool->idleCount(), 3u);
    EXPECT_GE(pool->idleCount(), 1u);
}

}  // namespace
