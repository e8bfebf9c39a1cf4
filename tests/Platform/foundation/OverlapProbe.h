#pragma once
// Measures how many blocks run at once. Each block calls `run` from its worker; `most()` is the most
// blocks ever inside together. With a fill count, the first blocks wait (up to ten seconds) until that
// many are inside together, so that a queue's full width is actually used rather than merely allowed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class OverlapProbe {
public:
    explicit OverlapProbe(int fill = 0) : fill_(fill) {}

    void run(const std::function<void()>& body = {}) {
        {
            std::unique_lock lock(mutex_);
            most_ = std::max(most_, ++inside_);
            if (inside_ == fill_) filled_ = true;
            changed_.notify_all();
            if (fill_) changed_.wait_for(lock, std::chrono::seconds(10), [this] { return filled_; });
        }
        if (body) body();
        std::this_thread::yield();  // gives another worker the chance to start beside this one
        std::lock_guard lock(mutex_);
        --inside_;
    }

    int most() const {
        std::lock_guard lock(mutex_);
        return most_;
    }
    bool filled() const {
        std::lock_guard lock(mutex_);
        return filled_;
    }

private:
    const int fill_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int inside_ = 0;
    int most_ = 0;
    bool filled_ = false;
};
