/*
 * Owns zero-filled pixel memory, taken from mmap or calloc according to size or the caller's
 * placement. Ownership only moves, and release() either returns the memory to a living pool or
 * frees it the way it was obtained.
 */
#include <Platform/image/PixelBuffer.h>

#include <Platform/image/PixelBufferPool.h>

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <utility>

namespace platform::image {

namespace {

std::atomic<size_t> liveMappedBytes{0};

}  // namespace

size_t PixelBuffer::mappedBytes() { return liveMappedBytes.load(); }

PixelBuffer PixelBuffer::allocate(size_t bytes, Placement placement) {
    PixelBuffer buffer;
    // Zero bytes and a failed allocation both yield an empty buffer, which callers must test for.
    if (bytes == 0) return buffer;
    if (placement == Placement::Mapped || (bytes > kMappedThreshold && placement == Placement::BySize)) {
        // Anonymous mappings are page-aligned and zero-filled, and unmapping hands them back.
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return buffer;
        buffer.data_ = static_cast<uint8_t*>(p);
        buffer.mapped_ = true;
        liveMappedBytes += bytes;
    } else {
        buffer.data_ = static_cast<uint8_t*>(std::calloc(1, bytes));
        if (!buffer.data_) return buffer;
    }
    buffer.size_ = bytes;
    return buffer;
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)), pool_(std::move(other.pool_)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
    if (this != &other) {
        // The old memory must go first, before its pointer, size and mapped flag are overwritten.
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, false);
        pool_ = std::move(other.pool_);
    }
    return *this;
}

PixelBuffer::~PixelBuffer() { release(); }

void PixelBuffer::release() {
    if (!data_) return;
    // The pool link is cleared before the hand-over, so the recycled buffer does not carry it
    // along. If the pool is already gone, lock() gives null and the memory is freed below.
    if (auto pool = std::exchange(pool_, {}).lock()) {
        pool->recycle(std::move(*this));
        return;
    }
    if (mapped_) {
        munmap(data_, size_);
        liveMappedBytes -= size_;
    } else
        std::free(data_);
    data_ = nullptr;
    size_ = 0;
    mapped_ = false;
}

// On overflow it returns false and result holds the wrapped product.
bool multiplyChecked(size_t a, size_t b, size_t& result) { return !__builtin_mul_overflow(a, b, &result); }

}  // namespace platform::image
