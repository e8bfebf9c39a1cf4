#include <Platform/foundation/DispatchQueue.h>

#include <Platform/foundation/CaughtException.h>
#include <Platform/foundation/Exception.h>
#include <Platform/foundation/Log.h>
#include <Platform/foundation/RunLoop.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

namespace {

// The threads that run the queues' blocks. A job goes to an idle worker when there is one; otherwise a
// new worker starts, so a worker blocked in a sync never holds up other work. Workers that stay idle
// for a while end; all are joined when the process exits.
class WorkerPool {
public:
    static WorkerPool& shared() {
        static WorkerPool pool;
        return pool;
    }

    void submit(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        // While the pool shuts down, the workers still running drain the jobs: a worker started now
        // would never be joined.
        if (idle_ >= jobs_.size() || stopping_) {
            wakeUp_.notify_one();
            return;
        }
        joinFinished();
        threads_.emplace_back([this] { work(); });
    }

    ~WorkerPool() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            threads.swap(threads_);
        }
        wakeUp_.notify_all();
        for (std::thread& thread : threads) thread.join();
    }

private:
    static constexpr std::chrono::seconds IdleLifetime{5};

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (jobs_.empty()) {
                if (stopping_) break;
                ++idle_;
                bool woken = wakeUp_.wait_for(lock, IdleLifetime, [this] { return !jobs_.empty() || stopping_; });
                --idle_;
                if (!woken) break;
                continue;
            }
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();  // queue jobs catch what their blocks throw
            job = nullptr;
            lock.lock();
        }
        finished_.push_back(std::this_thread::get_id());
    }

    // Joins workers that have ended; called with the mutex held (an ended worker needs it no more).
    void joinFinished() {
        for (std::thread::id id : finished_) {
            auto it = std::find_if(threads_.begin(), threads_.end(),
                                   [id](const std::thread& t) { return t.get_id() == id; });
            if (it == threads_.end()) continue;
            it->join();
            threads_.erase(it);
        }
        finished_.clear();
    }

    std::mutex mutex_;
    std::condition_variable wakeUp_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> finished_;
    size_t idle_ = 0;
    bool stopping_ = false;
};

// The queues whose blocks this thread is running, innermost last.
thread_local std::vector<const DispatchQueue*> currentQueues;

struct CurrentQueueScope {
    explicit CurrentQueueScope(const DispatchQueue* queue) { currentQueues.push_back(queue); }
    ~CurrentQueueScope() { currentQueues.pop_back(); }
    CurrentQueueScope(const CurrentQueueScope&) = delete;
    CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;
};

}  // namespace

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
        logFormat("Dispatch queue \"%s\" released while suspended: %zu blocks dropped", label_.c_str(),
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
    // Blocks are handed on under the lock, so they start in the order they were submitted. Locks are
    // only ever taken from a queue towards its target and the workers, never back.
    std::lock_guard lock(mutex_);
    while (suspendCount_ == 0 && running_ < width_ && !pending_.empty()) {
        Block block = std::move(pending_.front());
        pending_.pop_front();
        ++running_;
        // The job keeps the queue alive until its block has run.
        submitToTarget([self = shared_from_this(), block = std::move(block)]() mutable {
            self->runBlock(block);
            block = nullptr;  // what the block holds goes before the next block may start
            self->blockFinished();
        });
    }
}

void DispatchQueue::submitToTarget(Block job) {
    if (target_) target_->async(std::move(job));
    else if (root_ == Root::MainLoop) RunLoop::main().post(std::move(job));
    else WorkerPool::shared().submit(std::move(job));
}

void DispatchQueue::runBlock(Block& block) {
    CurrentQueueScope scope(this);
    try {
        block();
    } catch (...) {
        logCaughtException("dispatch queue \"" + label_ + "\"");
    }
}

void DispatchQueue::blockFinished() {
    {
        std::lock_guard lock(mutex_);
        --running_;
    }
    startReadyBlocks();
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
