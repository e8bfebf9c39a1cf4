#pragma once
// PixelBuffer: zero-filled memory owned for pixels, decoding and resampling scratch and the
// bitmap strips. Blocks above 1 MiB are mapped anonymously, so freeing one hands it straight back
// to the system (glibc's heap may keep large freed blocks); smaller ones come from the heap.
// A buffer taken from a PixelBufferPool goes back to that pool when released, while the pool
// lives. Move-only; one owner at a time. Any thread; the count of mapped bytes is process-wide.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::image {

class PixelBufferPool;

class PixelBuffer {
public:
    static constexpr size_t kMappedThreshold = size_t(1) << 20;

    // Where a block comes from: by its size (above kMappedThreshold mapped), or always the heap,
    // whose freed blocks come back without page faults: for buffers made and dropped in quick
    // succession, such as text bitmaps, where touching fresh mapped pages costs more than drawing.
    // Or always mapped, whatever the size: page-aligned memory that can be locked (the strips).
    enum class Placement { BySize, Heap, Mapped };

    PixelBuffer() = default;
    // `bytes` zeroed bytes; an empty buffer (data() null) when the memory cannot be had or
    // `bytes` is 0.
    static PixelBuffer allocate(size_t bytes, Placement placement = Placement::BySize);

    PixelBuffer(PixelBuffer&& other) noexcept;
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;
    ~PixelBuffer();

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return data_ == nullptr; }
    bool isMapped() const { return mapped_; }

    // The bytes of all mapped blocks alive in the process now.
    static size_t mappedBytes();

private:
    friend class PixelBufferPool;
    void release();
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
    std::weak_ptr<PixelBufferPool> pool_;  // where the block goes when released; none: to the system
};

// a × b, or nothing on overflow.
bool multiplyChecked(size_t a, size_t b, size_t& result);

}  // namespace platform::image
