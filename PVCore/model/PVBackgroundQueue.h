#pragma once
// PVBackgroundQueue: the process's shared queues for background work.
//
// - operationQueue: a concurrent queue for independent work (thumbnails, waveforms, media properties,
//   display fades), at most min(p - 1, 8) blocks at once for p active processors, 1 on one processor.
// - serialQueue ("com.velqo.pvcore.serialQueue"): one block at a time, in order (cache files, copies).
// - serialQueueVIP ("com.velqo.pvcore.serialQueueVIP"): the priority queue that serialQueue targets,
//   for short bookkeeping (the known uuids, the smart-group map) that must not wait behind long serial
//   work. A priority block never runs beside a serial block; it runs after the serial block running
//   when it is submitted and before every serial block still waiting.
//
// An exception escaping a block is logged ("Exception ... in background worker thread") and dropped.
// The class operations act on the shared instance; tests make instances of their own with a given
// processor count.
//
// The exported functions dispatch_sync_main_queue and dispatch_async_main_queue hand a block to the
// main thread.
#include <PVCore/model/PVObject.h>

#include <Platform/foundation/DispatchQueue.h>
#include <Platform/foundation/OperationQueue.h>

#include <exception>
#include <functional>
#include <memory>

class PVBackgroundQueue : public PVObject {
public:
    // The shared instance, made at the first call (safe against concurrent first calls), sized for
    // the active processors.
    static std::shared_ptr<PVBackgroundQueue> sharedQueue();
    // An instance of its own, sized as for `processorCount` active processors (0 counts as 1).
    static std::shared_ptr<PVBackgroundQueue> make(unsigned processorCount);

    // The number of active processors of this machine (at least 1).
    static unsigned activeProcessorCount();
    // min(p - 1, 8), 1 when p is 0 or 1.
    static unsigned operationQueueWidthForProcessorCount(unsigned processorCount);

    // Class operations on the shared instance; an empty block does nothing.
    static void dispatchAsync(Block block);
    static void dispatchAsyncSerial(Block block);
    static void dispatchAsyncSerialVIP(Block block);
    static void dispatchSyncSerialVIP(Block block);

    // The same on this instance.
    // Runs the block on the concurrent operation queue.
    void async(Block block);
    // Runs the block on the serial queue, without waiting.
    void asyncSerial(Block block);
    // Holds the serial queue back and runs the block on the priority queue, without waiting.
    void asyncSerialVIP(Block block);
    // Like asyncSerialVIP, but waits until the block has run. Called from a block that already runs
    // on the serial or the priority queue, it runs the block at once instead (it would wait for
    // itself otherwise).
    void syncSerialVIP(Block block);

    // Logs an exception that escaped a background block.
    void handleBackgroundException(const std::exception_ptr& exception);

    const std::shared_ptr<platform::OperationQueue>& operationQueue() const { return operationQueue_; }
    const std::shared_ptr<platform::DispatchQueue>& serialQueue() const { return serialQueue_; }
    const std::shared_ptr<platform::DispatchQueue>& serialQueueVIP() const { return serialQueueVIP_; }

    explicit PVBackgroundQueue(unsigned processorCount);

private:
    // The block as submitted: exceptions go to handleBackgroundException.
    Block guarded(Block block);
    // The block as submitted to the priority queue: guarded, and resuming the serial queue after it.
    Block resumingSerialQueue(Block block);

    const std::shared_ptr<platform::DispatchQueue> serialQueueVIP_;
    const std::shared_ptr<platform::DispatchQueue> serialQueue_;
    const std::shared_ptr<platform::OperationQueue> operationQueue_;
};

// ---- Main-queue functions ----

// Runs the block on the main thread and waits until it has run; on the main thread it runs at once.
// Called from a thread that the main thread is waiting for, it waits for ever. An empty block does
// nothing.
void dispatch_sync_main_queue(std::function<void()> block);
// Runs the block on the main thread without waiting; on the main thread it runs at once, before this
// returns. An empty block does nothing.
void dispatch_async_main_queue(std::function<void()> block);
