#pragma once
// PVLockedList: an ordered list (a slide's items or keyframes, an item's transforms) under a mutex of
// its own, so that the playback engine's threads read whole snapshots while the main thread edits.
// The mutex is a leaf: nothing else is called while it is held, and removed values are released
// after it. Index checks are the caller's: the edits take an index inside the list (up to the count
// for insert).
#include <algorithm>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

template <class V>
class PVLockedList {
public:
    using Values = std::vector<V>;

    Values snapshot() const {
        std::lock_guard guard(mutex_);
        return values_;
    }
    size_t count() const {
        std::lock_guard guard(mutex_);
        return values_.size();
    }
    // The value at the index; V{} (null, 0.0) outside the list.
    V at(size_t index) const {
        std::lock_guard guard(mutex_);
        return index < values_.size() ? values_[index] : V{};
    }
    V front() const { return at(0); }
    V back() const {
        std::lock_guard guard(mutex_);
        return values_.empty() ? V{} : values_.back();
    }
    // The index of the first value the test accepts, or `none`.
    size_t indexWhere(const std::function<bool(const V&)>& test, size_t none) const {
        std::lock_guard guard(mutex_);
        auto found = std::find_if(values_.begin(), values_.end(), test);
        return found == values_.end() ? none : size_t(found - values_.begin());
    }

    void insert(size_t index, V value) {
        std::lock_guard guard(mutex_);
        values_.insert(values_.begin() + std::ptrdiff_t(index), std::move(value));
    }
    // Answers the removed value.
    V erase(size_t index) {
        std::lock_guard guard(mutex_);
        V removed = std::move(values_[index]);
        values_.erase(values_.begin() + std::ptrdiff_t(index));
        return removed;
    }
    // Answers the replaced value.
    V replace(size_t index, V value) {
        std::lock_guard guard(mutex_);
        std::swap(values_[index], value);
        return value;
    }
    // Answers the replaced list.
    Values assign(Values values) {
        std::lock_guard guard(mutex_);
        std::swap(values_, values);
        return values;
    }

private:
    mutable std::mutex mutex_;
    Values values_;
};
