// VQFileLock: one holder per path at a time (the second reader waits until the first releases),
// other paths in parallel, re-entry by the holding thread, standardized keys, and entries dropped.
#include <VQFoundation/VQFileLock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Lets a test wait until another thread has started to wait for a lock.
class WaitSignal {
public:
    WaitSignal() {
        VQFileLock::setWaitHookForTesting([this](const std::string& key) {
            std::lock_guard lock(mutex_);
            waiting_.push_back(key);
            changed_.notify_all();
        });
    }
    ~WaitSignal() { VQFileLock::setWaitHookForTesting(nullptr); }
    void awaitWaiters(size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_.size() >= n; });
    }
    std::vector<std::string> waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> waiting_;
};

}  // namespace

TEST(VQFileLock, SecondReaderOfAPathWaitsForTheFirst) {
    WaitSignal signal;
    std::atomic<bool> secondHolds = false;
    auto first = std::make_unique<VQFileLock>("/media/a.jpg");
    std::thread second([&] {
        VQFileLock lock("/media/./b/../a.jpg");  // the same path, standardized
        secondHolds = true;
    });
    signal.awaitWaiters(1);
    EXPECT_EQ(signal.waiting(), std::vector<std::string>{"/media/a.jpg"});
    EXPECT_FALSE(secondHolds);
    first.reset();
    second.join();
    EXPECT_TRUE(secondHolds);
    EXPECT_EQ(VQFileLock::entryCountForTesting(), 0u);
}

TEST(VQFileLock, OtherPathsRunInParallel) {
    WaitSignal signal;
    VQFileLock held("/media/a.jpg");
    std::thread other([] {
        VQFileLock lock("/media/c.jpg");  // would hang the test if it waited for the first
        EXPECT_TRUE(lock.isLocked());
    });
    other.join();
    EXPECT_TRUE(signal.waiting().empty());
}

TEST(VQFileLock, HolderMayTakeItAgain) {
    WaitSignal signal;
    std::atomic<bool> otherHolds = false;
    auto outer = std::make_unique<VQFileLock>("/media/a.jpg");
    auto inner = std::make_unique<VQFileLock>("/media/a.jpg");  // no deadlock
    std::thread other([&] {
        VQFileLock lock("/media/a.jpg");
        otherHolds = true;
    });
    signal.awaitWaiters(1);
    inner->unlock();
    inner->unlock();  // a second unlock does nothing
    EXPECT_FALSE(otherHolds);  // the outer hold remains
    outer.reset();
    other.join();
    EXPECT_TRUE(otherHolds);
    EXPECT_EQ(VQFileLock::entryCountForTesting(), 0u);
}

TEST(VQFileLock, NeverTwoHolders) {
    std::atomic<int> holders = 0, most = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                VQFileLock lock(t % 2 ? "/media/shared.jpg" : "/media/../media/shared.jpg");
                const int now = ++holders;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {}
                --holders;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(VQFileLock::entryCountForTesting(), 0u);
}
