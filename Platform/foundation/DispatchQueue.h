#pragma once
// DispatchQueue: a queue of blocks run on worker threads, for background work.
//
// - A serial queue runs one block at a time, in the order submitted. It may target another queue:
//   its blocks then run as blocks of the target, so they never run beside the target's own blocks,
//   and suspending the target holds them too.
// - A concurrent queue runs up to `width` blocks at once, started in the order submitted.
// - `main()` is the serial queue whose blocks run on the main run loop; `global()` the shared
//   concurrent queue for background work.
//
// Workers come from one process-wide elastic pool: a thread blocked in `sync` never starves other
// queues. A serial queue may instead own a thread of its own (`makeSerialOnOwnThread`), for work that
// runs at another priority than the pool's: the priority is set once when the thread starts, so the
// pool's threads are never left slowed. An exception escaping an asynchronous block is logged and dropped; one escaping a `sync`
// block is thrown again in the waiting caller.
//
// A queue hands its target (or the workers) a claim on its next block, not the block: the claim takes
// the block only when it runs and the queue is not suspended then, so suspending a queue holds every
// block that has not started. A claim handed to the workers or the main loop keeps its queue alive
// until its block has run; a claim waiting in a target holds its queue weakly (a suspended target
// and the queue that holds it must not keep each other alive), so the owner keeps such a queue. A
// queue released while it still holds blocks that have not started (suspended, or waiting for a
// busy or suspended target) drops them with a log line.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    using Block = std::function<void()>;

    static std::shared_ptr<DispatchQueue> makeSerial(std::string label,
                                                     std::shared_ptr<DispatchQueue> target = nullptr);
    // A serial queue whose blocks all run on one thread of its own, named after the label's last
    // component and run at the given nice value (set with setpriority on its thread id; a value the
    // process may not take is logged and the thread keeps the inherited one). The thread ends when the
    // queue is released; releasing it from another thread waits for the thread's end.
    static std::shared_ptr<DispatchQueue> makeSerialOnOwnThread(std::string label, int niceValue);
    // Throws platform::Exception for a width of 0.
    static std::shared_ptr<DispatchQueue> makeConcurrent(std::string label, unsigned width);
    // The main queue: blocks run on the main thread in RunLoop::main()'s turns.
    static const std::shared_ptr<DispatchQueue>& main();
    // The process's shared concurrent queue of default priority ("global"), as wide as the machine
    // has processors: for background work that needs no queue of its own.
    static const std::shared_ptr<DispatchQueue>& global();

    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const { return label_; }
    unsigned width() const { return width_; }
    const std::shared_ptr<DispatchQueue>& target() const { return target_; }

    // Submits without waiting. An empty block is ignored.
    void async(Block block);
    // Submits and waits until the block has run. On the main queue from the main thread the block runs
    // at once. A sync that would wait for the block the caller is running in (this queue or one of its
    // targets is serial and current) throws platform::Exception instead of deadlocking. A sync on a
    // suspended queue waits until it is resumed.
    void sync(Block block);

    // Suspension holds blocks that have not started, also those whose claim already waits in the target
    // or the workers; running ones finish. Suspensions nest; a resume without a matching suspend is
    // logged and ignored.
    void suspend();
    void resume();
    bool isSuspended() const;

    // True while the calling thread runs a block of this queue (also through a queue that targets it);
    // for the main queue, true on the main thread.
    bool isCurrent() const;

    // Values attached to the queue under a pointer key; an empty value removes the entry.
    void setSpecific(const void* key, std::shared_ptr<void> value);
    std::shared_ptr<void> specific(const void* key) const;
    // The value for `key` of the current queue, else of its target, and so on; empty when none has
    // one or when no queue is current.
    static std::shared_ptr<void> currentSpecific(const void* key);

    // ---- Test support ----

    // The steps of a claim, told to the hook on the thread that runs it: Taking before it looks at
    // the queue, Declined when it then took no block because the queue was suspended.
    enum class HandOffStep { Taking, Declined };
    using HandOffHook = std::function<void(const DispatchQueue& queue, HandOffStep step)>;
    // Installs the process-wide hook (an empty one removes it), so that a test can pause a claim
    // between hand-off and start. Not for use outside tests.
    static void setHandOffHookForTesting(HandOffHook hook);

private:
    enum class Root { Workers, MainLoop, OwnThread };
    class OwnedThread;
    DispatchQueue(std::string label, unsigned width, std::shared_ptr<DispatchQueue> target, Root root);

    // Called without mutex_: hands on a claim for each free place while blocks wait.
    void startReadyBlocks();
    // A claim: takes the next block unless the queue is suspended, runs it, and hands on again.
    void runNextBlock();
    void runBlock(Block& block);
    void testHook(HandOffStep step) const;

    const std::string label_;
    const unsigned width_;
    const std::shared_ptr<DispatchQueue> target_;
    const Root root_;
    std::unique_ptr<OwnedThread> ownThread_;  // Root::OwnThread only

    mutable std::mutex mutex_;
    std::deque<Block> pending_;
    unsigned running_ = 0;  // blocks running
    size_t claims_ = 0;     // claims handed on that have not run yet (never more than pending_ holds)
    unsigned suspendCount_ = 0;
    std::map<const void*, std::shared_ptr<void>> specifics_;
};

// Runs the block on the main thread and waits for it; on the main thread it runs at once. Called from a
// thread the main thread is waiting for, it waits for ever.
void dispatchSyncMain(DispatchQueue::Block block);
// Runs the block on the main thread without waiting; on the main thread it runs at once, before this
// returns.
void dispatchAsyncMain(DispatchQueue::Block block);

}  // namespace platform
