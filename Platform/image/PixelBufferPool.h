#pragma once
// PixelBufferPool: recycles the buffers of a producer that makes one picture of the same size after
// another (a movie's frames). A buffer taken from the pool returns to it when its last owner
// releases it, so steady work neither maps nor faults in fresh pages. At most `capacity` idle
// buffers are kept; one released beyond that, or after the pool is gone, goes to the system.
//
// Threads: take() and the release of its buffers from any thread.
#include <Platform/image/PixelBuffer.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::image {

class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
public:
    static std::shared_ptr<PixelBufferPool> make(size_t capacity);

    // A buffer of `bytes` bytes, an idle one when there is one of that size (then its contents are
    // what its last owner left), else a fresh zeroed one; idle buffers of another size are freed.
    // Empty when the memory cannot be had or `bytes` is 0.
    PixelBuffer take(size_t bytes);
    // Buffers waiting to be taken again.
    size_t idleCount() const;

    explicit PixelBufferPool(size_t capacity) : capacity_(capacity) {}

private:
    friend class PixelBuffer;
    void recycle(PixelBuffer buffer);

    const size_t capacity_;
    mutable std::mutex mutex_;
    std::vector<PixelBuffer> idle_;
};

}  // namespace platform::image
