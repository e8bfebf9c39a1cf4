#pragma once
// PVOperationQueue: the process's shared operation queue for work that may use every processor but
// one: at most p - 1 operations at once for p active processors (1 on one processor), without the
// cap of PVBackgroundQueue's concurrent queue.
//
// The shared queue is a platform::OperationQueue; the class operations act on it.
#include <Platform/foundation/OperationQueue.h>

#include <functional>
#include <memory>

class PVOperationQueue {
public:
    PVOperationQueue() = delete;

    // The shared queue, made at the first call and sized for the active processors.
    static const std::shared_ptr<platform::OperationQueue>& sharedQueue();
    // A queue of its own, sized as for `processorCount` active processors (0 counts as 1).
    static std::shared_ptr<platform::OperationQueue> make(unsigned processorCount);
    // p - 1, 1 when p is 0 or 1.
    static unsigned widthForProcessorCount(unsigned processorCount);

    // On the shared queue. An empty block is refused with platform::Exception.
    static std::shared_ptr<platform::OperationQueue::Operation> addOperation(std::function<void()> block);
    static void setSuspended(bool suspended);
    static bool isSuspended();
    static void cancelAllOperations();
};
