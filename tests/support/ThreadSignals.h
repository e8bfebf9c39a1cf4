#pragma once
// Signals between a test and the threads it starts: a gate opened once, a countdown of arrivals and
// the order in which blocks ran. Waits give up after `kPatience`, which only a broken test reaches.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace pvtest {

constexpr std::chrono::seconds kPatience{10};

// A latch opened once; threads that wait on it stay until then.
class Gate {
public:
    void open() {
        std::lock_guard guard(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return opened_.wait_for(lock, kPatience, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Waits for a count of arrivals from other threads.
class Countdown {
public:
    explicit Countdown(int count) : count_(count) {}
    void arrive() {
        std::lock_guard guard(mutex_);
        --count_;
        done_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, kPatience, [&] { return count_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    int count_;
};

// The names of blocks in the order they ran, recorded from any thread.
class RunOrder {
public:
    void record(std::string name) {
        std::lock_guard guard(mutex_);
        names_.push_back(std::move(name));
    }
    std::vector<std::string> names() const {
        std::lock_guard guard(mutex_);
        return names_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
};

}  // namespace pvtest
