#pragma once
// VQFileLock: an in-process lock on a file path, taken before a file is read and released after,
// so that readers of one file take turns while readers of other files run in parallel.
//
// Paths are keyed in their standardized form ("/a/./b" and "/a/b" are one lock; symbolic links are
// not followed). Constructing the lock waits until it is held; unlock() or the destructor releases
// it. A thread that holds a path's lock may take it again (each object releases its own hold).
// Entries of paths nobody holds or waits for are dropped. Never hold one on the main loop for long.
#include <functional>
#include <memory>
#include <string>

class VQFileLock {
public:
    explicit VQFileLock(const std::string& path);
    ~VQFileLock();
    VQFileLock(const VQFileLock&) = delete;
    VQFileLock& operator=(const VQFileLock&) = delete;

    // Releases the hold; later calls do nothing.
    void unlock();
    bool isLocked() const { return entry_ != nullptr; }
    const std::string& key() const { return key_; }

    struct Entry;

    // Test hooks: the number of paths with an entry, and a function called (with the key) on the
    // waiting thread just before it starts to wait for another holder.
    static size_t entryCountForTesting();
    static void setWaitHookForTesting(std::function<void(const std::string& key)> hook);

private:
    std::string key_;
    std::shared_ptr<Entry> entry_;
};
