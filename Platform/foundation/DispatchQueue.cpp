#include <Platform/foundation/DispatchQueue.h>

#include <Platform/foundation/CaughtException.h>
#include <Platform/foundation/Exception.h>
#include <Platform/foundation/Log.h>
#include <Platform/foundation/RunLoop.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <thread>

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

// The threads that run the queues' blocks. A job goes to an idle worker when there is one; otherwise a
// new worker starts, so a worker blocked in a sync never holds up other work. Workers that stay idle
// for a while end. The pool is never destroyed and its workers are detached: at exit, static
// destructors run while workers may still run blocks (or wait in a sync on the main queue, which no
// longer turns), and the process ends them.
class WorkerPool {
public:
    static WorkerPool& shared() {
        static WorkerPool* pool = new WorkerPool;
        return *pool;
    }

    void submit(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (idle_ >= jobs_.size()) {
            wakeUp_.notify_one();
            return;
        }
        std::thread([this] { work(); }).detach();
    }

private:
    static constexpr std::chrono::seconds IdleLifetime{5};

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (jobs_.empty()) {
                ++idle_;
                bool woken = wakeUp_.wait_for(lock, IdleLifetime, [this] { return !jobs_.empty(); });
                --idle_;
                if (!woken) return;
                continue;
            }
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();  // queue jobs catch what their blocks throw
            job = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wakeUp_;
    std::deque<std::function<void()>> jobs_;
    size_t idle_ = 0;
};

// The thread's name: the label's last component, as long as a thread name may be.
std::string threadNameFor(const std::string& label) {
    size_t dot = label.find_last_of('.');
    std::string name = dot == std::string::npos || dot + 1 == label.size() ? label : label.substr(dot + 1);
    return name.substr(0, 15);
}

// The test hook of hand-offs; never destroyed, as the pool's workers may run claims during exit.
struct HandOffHookSlot {
    std::atomic<bool> installed{false};
    std::mutex mutex;
    DispatchQueue::HandOffHook hook;
};
HandOffHookSlot& handOffHookSlot() {
    static HandOffHookSlot* slot = new HandOffHookSlot;
    return *slot;
}

// The queues whose blocks this thread is running, innermost last.
thread_local std::vector<const DispatchQueue*> currentQueues;

struct CurrentQueueScope {
    explicit CurrentQueueScope(const DispatchQueue* queue) { currentQueues.push_back(queue); }
    ~CurrentQueueScope() { currentQueues.pop_back(); }
    CurrentQueueScope(const CurrentQueueScope&) = delete;
    CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;
};

}  // namespace

// The one thread of a queue made by makeSerialOnOwnThread: runs the queue's claims in the order handed
// on. Its state is shared with the thread, so a thread released from within its own job (the queue's
// last reference dropped by its last claim) is detached and ends by itself.
class DispatchQueue::OwnedThread {
public:
    OwnedThread(const std::string& label, int niceValue) : state_(std::make_shared<State>()) {
        thread_ = std::thread([state = state_, name = threadNameFor(label), label, niceValue] {
            pthread_setname_np(pthread_self(), name.c_str());
            if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), niceValue) != 0)
                logFormat("Dispatch queue \"%s\": its thread cannot run at nice %d: %s", label.c_str(), niceValue,
                          std::strerror(errno));
            state->run();
        });
    }

    ~OwnedThread() {
        {
            std::lock_guard lock(state_->mutex);
            state_->stopping = true;
            state_->wakeUp.notify_one();
        }
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else thread_.join();
    }

    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;

    void submit(std::function<void()> job) {
        std::lock_guard lock(state_->mutex);
        state_->jobs.push_back(std::move(job));
        state_->wakeUp.notify_one();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wakeUp;
        std::deque<std::function<void()>> jobs;
        bool stopping = false;

        void run() {
            std::unique_lock lock(mutex);
            for (;;) {
                wakeUp.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (jobs.empty()) return;  // stopping
                std::function<void()> job = std::move(jobs.front());
                jobs.pop_front();
                lock.unlock();
                job();  // claims catch what their blocks throw
                job = nullptr;  // may release the queue, and with it this thread
                lock.lock();
            }
        }
    };

    std::shared_ptr<State> state_;
    std::thread thread_;
};

std::shared_ptr<DispatchQueue> DispatchQueue::makeSerialOnOwnThread(std::string label, int niceValue) {
    std::shared_ptr<DispatchQueue> queue(new DispatchQueue(std::move(label), 1, nullptr, Root::OwnThread));
    queue->ownThread_ = std::make_unique<OwnedThread>(queue->label_, niceValue);
    return queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeSerial(std::string label, std::shared_ptr<DispatchQueue> target) {
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), 1, std::move(target), Root::Workers));
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeConcurrent(std::string label, unsigned width) {
    if (width == 0) throw Exception(Exception::InvalidArgument, "a concurrent queue needs a width above 0");
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), width, nullptr, Root::Workers));
}

const std::shared_ptr<DispatchQueue>& DispatchQueue::main() {
    // Never destroyed, like the main run loop: workers may still submit to it while the process exits.
    static const auto* queue = new std::shared_ptr<DispatchQueue>(new DispatchQueue("main", 1, nullptr, Root::MainLoop));
    return *queue;
}

const std::shared_ptr<DispatchQueue>& DispatchQueue::global() {
    // Never destroyed, like the main queue: blocks may still be submitted while the process exits.
    static const auto* queue = new std::shared_ptr<DispatchQueue>(
        new DispatchQueue("global", std::max(1u, std::thread::hardware_concurrency()), nullptr, Root::Workers));
    return *queue;
}

DispatchQueue::DispatchQueue(std::string label, unsigned width, std::shared_ptr<DispatchQueue> target, Root root)
    : label_(std::move(label)), width_(width), target_(std::move(target)), root_(root) {}

DispatchQueue::~DispatchQueue() {
    if (!pending_.empty())
        logFormat("Dispatch queue \"%s\" released with blocks not started: %zu blocks dropped", label_.c_str(),
                  pending_.size());
}

void DispatchQueue::async(Block block) {
    if (!block) return;
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(block));
    }
    startReadyBlocks();
}

void DispatchQueue::startReadyBlocks() {
    // What goes to the target or the workers is a claim, not a block: the claim takes the next block
    // when it runs, and only if the queue is not suspended then. So suspension holds every block that
    // has not started, wherever its claim waits. Locks are only ever taken from a queue towards its
    // target and the workers, never back.
    std::lock_guard lock(mutex_);
    while (suspendCount_ == 0 && running_ + claims_ < width_ && claims_ < pending_.size()) {
        ++claims_;
        if (target_) {
            // Held weakly: a claim waiting in a suspended target must not keep this queue (which holds
            // the target) alive. A queue released with blocks waiting drops them.
            target_->async([queue = weak_from_this()] {
                if (auto self = queue.lock()) self->runNextBlock();
            });
        } else {
            // The workers and the main loop never hold claims back: the claim keeps the queue alive until
            // its block has run.
            Block claim = [self = shared_from_this()] { self->runNextBlock(); };
            if (root_ == Root::MainLoop) RunLoop::main().post(std::move(claim));
            else if (root_ == Root::OwnThread) ownThread_->submit(std::move(claim));
            else WorkerPool::shared().submit(std::move(claim));
        }
    }
}

void DispatchQueue::runNextBlock() {
    testHook(HandOffStep::Taking);
    Block block;
    {
        std::lock_guard lock(mutex_);
        --claims_;
        if (suspendCount_ == 0 && !pending_.empty()) {
            block = std::move(pending_.front());
            pending_.pop_front();
            ++running_;
        }
    }
    if (!block) {
        testHook(HandOffStep::Declined);
        return;  // resume hands on a new claim
    }
    runBlock(block);
    block = nullptr;  // what the block holds goes before the next block may start
    {
        std::lock_guard lock(mutex_);
        --running_;
    }
    startReadyBlocks();
}

void DispatchQueue::setHandOffHookForTesting(HandOffHook hook) {
    HandOffHookSlot& slot = handOffHookSlot();
    std::lock_guard lock(slot.mutex);
    slot.installed = bool(hook);
    slot.hook = std::move(hook);
}

void DispatchQueue::testHook(HandOffStep step) const {
    HandOffHookSlot& slot = handOffHookSlot();
    if (!slot.installed.load(std::memory_order_acquire)) return;
    HandOffHook hook;
    {
        std::lock_guard lock(slot.mutex);
        hook = slot.hook;
    }
    if (hook) hook(*this, step);
}

void DispatchQueue::runBlock(Block& block) {
    CurrentQueueScope scope(this);
    try {
        block();
    } catch (...) {
        logCaughtException("dispatch queue \"" + label_ + "\"");
    }
}

void DispatchQueue::sync(Block block) {
    if (!block) return;
    if (root_ == Root::MainLoop && RunLoop::isMainThread()) {
        block();
        return;
    }
    for (const DispatchQueue* queue = this; queue; queue = queue->target_.get()) {
        if (queue->width_ == 1 && queue->isCurrent())
            throw Exception(Exception::InternalInconsistency,
                            "sync on dispatch queue \"" + label_ + "\" from a block of \"" + queue->label_ +
                                "\" would wait for itself");
    }
    std::mutex mutex;
    std::condition_variable doneSignal;
    bool done = false;
    std::exception_ptr error;
    async([&] {
        try {
            block();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(mutex);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock lock(mutex);
    doneSignal.wait(lock, [&] { return done; });
    if (error) std::rethrow_exception(error);
}

void DispatchQueue::suspend() {
    std::lock_guard lock(mutex_);
    ++suspendCount_;
}

void DispatchQueue::resume() {
    {
        std::lock_guard lock(mutex_);
        if (suspendCount_ == 0) {
            logFormat("Dispatch queue \"%s\": resume without a matching suspend, ignored", label_.c_str());
            return;
        }
        if (--suspendCount_ != 0) return;
    }
    startReadyBlocks();
}

bool DispatchQueue::isSuspended() const {
    std::lock_guard lock(mutex_);
    return suspendCount_ != 0;
}

bool DispatchQueue::isCurrent() const {
    if (root_ == Root::MainLoop) return RunLoop::isMainThread();
    return std::find(currentQueues.begin(), currentQueues.end(), this) != currentQueues.end();
}

void DispatchQueue::setSpecific(const void* key, std::shared_ptr<void> value) {
    // The value replaced goes after the lock (as `value`): what it owns may use the queue.
    std::lock_guard lock(mutex_);
    if (value) {
        std::swap(specifics_[key], value);
    } else if (auto it = specifics_.find(key); it != specifics_.end()) {
        value = std::move(it->second);
        specifics_.erase(it);
    }
}

std::shared_ptr<void> DispatchQueue::specific(const void* key) const {
    std::lock_guard lock(mutex_);
    auto it = specifics_.find(key);
    return it == specifics_.end() ? nullptr : it->second;
}

std::shared_ptr<void> DispatchQueue::currentSpecific(const void* key) {
    const DispatchQueue* queue = nullptr;
    if (!currentQueues.empty()) queue = currentQueues.back();
    else if (RunLoop::isMainThread()) queue = main().get();
    for (; queue; queue = queue->target_.get())
        if (std::shared_ptr<void> value = queue->specific(key)) return value;
    return nullptr;
}

void dispatchSyncMain(DispatchQueue::Block block) {
    DispatchQueue::main()->sync(std::move(block));
}

void dispatchAsyncMain(DispatchQueue::Block block) {
    if (!block) return;
    if (RunLoop::isMainThread()) block();
    else DispatchQueue::main()->async(std::move(block));
}

}  // namespace platform
