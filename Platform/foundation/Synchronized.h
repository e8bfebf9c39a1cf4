#pragma once
// Synchronized<T>: one value read and written whole from several threads (a position, a colour, a
// URL, a shared object). Reads copy the value out under a mutex; a write swaps the new value in and
// lets the old one go after the mutex is released, so a destructor that calls back into the owner
// cannot deadlock.
#include <mutex>
#include <utility>

namespace platform {

template <class T>
class Synchronized {
public:
    Synchronized() = default;
    explicit Synchronized(T value) : value_(std::move(value)) {}
    Synchronized(const Synchronized&) = delete;
    Synchronized& operator=(const Synchronized&) = delete;

    T load() const {
        std::lock_guard guard(mutex_);
        return value_;
    }

    void store(T value) { exchange(std::move(value)); }

    // Stores `value` and answers the value it replaces.
    T exchange(T value) {
        std::lock_guard guard(mutex_);
        std::swap(value_, value);
        return value;
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace platform
