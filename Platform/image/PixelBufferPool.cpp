#include <Platform/image/PixelBufferPool.h>

namespace platform::image {

std::shared_ptr<PixelBufferPool> PixelBufferPool::make(size_t capacity) {
    return std::make_shared<PixelBufferPool>(capacity);
}

PixelBuffer PixelBufferPool::take(size_t bytes) {
    PixelBuffer buffer;
    std::vector<PixelBuffer> stale;  // freed outside the lock
    {
        std::lock_guard lock(mutex_);
        // Idle buffers all have one size (recycle keeps no other).
        if (!idle_.empty() && idle_.back().size() == bytes) {
            buffer = std::move(idle_.back());
            idle_.pop_back();
        } else {
            stale.swap(idle_);
        }
    }
    if (buffer.empty()) buffer = PixelBuffer::allocate(bytes);
    if (!buffer.empty()) buffer.pool_ = weak_from_this();
    return buffer;
}

size_t PixelBufferPool::idleCount() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

void PixelBufferPool::recycle(PixelBuffer buffer) {
    std::lock_guard lock(mutex_);
    // Buffers of one size only: after a change of size, those of the old one are freed by take().
    if (idle_.size() < capacity_ && (idle_.empty() || idle_.front().size() == buffer.size()))
        idle_.push_back(std::move(buffer));
}

}  // namespace platform::image
