#pragma once
// dispatchApply: runs a block once for each index of a range, on the calling thread and on workers
// of a concurrent queue at the same time, and returns when every run has ended.
//
// The caller takes part: indices are claimed one at a time from a shared counter, by the caller and
// by each helper as it starts, so a helper that starts late (a loaded machine) only finds less
// work, or none, and the call never waits for a helper to start. Which thread runs which index is
// not fixed: a block that needs an order keeps its results by index.
//
// The call never waits for a helper to start, so it may be made from any thread, a worker of
// `queue` included. The block must not throw: an exception escaping it ends the process.
#include <Platform/foundation/DispatchQueue.h>

#include <cstddef>
#include <functional>
#include <memory>

namespace platform {

// At most `helpers` blocks of `queue` help the caller (at most queue->width() - 1, and fewer than
// `count`).
void dispatchApply(const std::shared_ptr<DispatchQueue>& queue, size_t count, size_t helpers,
                   const std::function<void(size_t index)>& block);

}  // namespace platform
