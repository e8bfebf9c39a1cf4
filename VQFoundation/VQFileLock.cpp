/*
 * Makes threads of one process take turns on a path; it locks nothing in the file system. Each
 * lock object joins the shared entry for its standardized path, waits until no other thread holds
 * it, and leaves in unlock or the destructor. One registry mutex guards the map and all entry
 * counts.
 */
#include <VQFoundation/VQFileLock.h>

#include <Platform/foundation/URL.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

struct VQFileLock::Entry {
    std::condition_variable released;
    std::thread::id owner;
    unsigned depth = 0;  // holds by the owner
    unsigned users = 0;  // holders and waiters: the entry goes when this reaches 0
};

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<VQFileLock::Entry>> entries;
    std::function<void(const std::string&)> waitHook;
};

Registry& registry() {
    static Registry* instance = new Registry;  // used by threads that may outlive static destruction
    return *instance;
}

// Different spellings of a path must give one key, or their holders wouldn't exclude each other.
std::string keyFor(const std::string& path) {
    platform::URL url = platform::URL::fileURLWithPath(path).URLByStandardizingPath();
    return url.isValid() ? url.path() : path;
}

}  // namespace

VQFileLock::VQFileLock(const std::string& path) : key_(keyFor(path)) {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    auto& slot = r.entries[key_];
    if (!slot) slot = std::make_shared<Entry>();
    std::shared_ptr<Entry> entry = slot;
    // Counted before waiting, so the holder's unlock can't erase the entry under a waiter.
    ++entry->users;
    const auto self = std::this_thread::get_id();
    if (entry->depth > 0 && entry->owner != self) {
        if (r.waitHook) {
            // The hook runs on a copy with the mutex released, so it may use this class itself.
            // The wait below rechecks depth, in case the holder left meanwhile.
            auto hook = r.waitHook;
            lock.unlock();
            hook(key_);
            lock.lock();
        }
        entry->released.wait(lock, [&] { return entry->depth == 0; });
    }
    entry->owner = self;
    ++entry->depth;
    entry_ = std::move(entry);
}

VQFileLock::~VQFileLock() { unlock(); }

void VQFileLock::unlock() {
    if (!entry_) return;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // If one thread holds twice while another waits, depth is 2 and users 3; two unlocks bring
    // them to 0 and 1, so the waiter is woken and the entry stays.
    if (--entry_->depth == 0) {
        entry_->owner = {};
        entry_->released.notify_one();
    }
    if (--entry_->users == 0) r.entries.erase(key_);
    // Makes a later unlock, including the destructor's, do nothing.
    entry_.reset();
}

size_t VQFileLock::entryCountForTesting() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.entries.size();
}

void VQFileLock::setWaitHookForTesting(std::function<void(const std::string&)> hook) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.waitHook = std::move(hook);
}
