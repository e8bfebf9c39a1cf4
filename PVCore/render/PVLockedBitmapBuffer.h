#pragma once
// PVLockedBitmapBuffer: the pixels of one still picture (an image, page 1 of a PDF document, a
// title's bitmap) for upload as texture tiles: 32-bit premultiplied B, G, R, A pixels (a native
// 0xAARRGGBB word, Cairo's ARGB32) in vertical strips at most 4096 pixels wide, each its own
// page-aligned anonymous mapping, locked in memory where the system allows it. Row 0 of every strip
// is the top row of the picture; strip k holds columns 4096 k up to 4096 k + width(k) - 1.
//
// A picture is rendered once: the render operations decode or draw it into one temporary block of
// the whole size (straight into the strip when there is only one), then copy it strip by strip.
// Sizes are checked before any memory is taken: more than 32 strips (wider than 131072 pixels) or
// a size whose bytes overflow is refused. Locking is best effort: a refused lock is logged and the
// buffer used unlocked.
//
// Threads: filled on one thread (the loading queue, or the caller's) before any texture reads it,
// then only read. Rendering decodes and scales whole pictures: never on the main loop or in a frame.
#include <PVCore/render/PVRenderStatus.h>

#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/Object.h>
#include <Platform/foundation/Synchronized.h>
#include <Platform/image/ColorSpace.h>
#include <Platform/image/PixelBuffer.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform::image {
class Image;
class ImageSource;
}
namespace platform::pdf {
class PDFDocument;
}

class PVLockedBitmapBuffer : public platform::Object {
public:
    using ColorSpacePtr = std::shared_ptr<const platform::image::ColorSpace>;

    static constexpr unsigned long kMaxBufferCount = 32;
    static constexpr uint64_t kStripWidth = 4096;
    static constexpr size_t kStripRowBytes = 16384;
    // The most pixels a render takes: larger pictures are reduced by their owners first.
    static constexpr uint64_t kMaxPixels = uint64_t(1) << 26;
    static constexpr uint64_t kMaxWidth = kStripWidth * kMaxBufferCount;

    // A buffer of the size in the colour space; no pixel memory yet.
    static std::shared_ptr<PVLockedBitmapBuffer> bitmapBufferWithWidth(uint64_t width, uint64_t height,
                                                                       ColorSpacePtr colorSpace);
    PVLockedBitmapBuffer(uint64_t width, uint64_t height, ColorSpacePtr colorSpace);
    // Unlocks and unmaps the strips.
    ~PVLockedBitmapBuffer() override;

    // Allocates (zero-filled) and locks the strips. kPVRenderParameterError for a size refused before
    // allocating, kPVRenderMemoryError when a strip cannot be mapped (strips made so far stay until
    // disposeBitmapBuffers). A refused lock is logged with "mlock" and is no failure.
    int32_t allocateBitmapBuffers();
    // Unlocks and unmaps every strip; always 0.
    int32_t disposeBitmapBuffers();

    // Copies the rectangle's 32-bit pixels (origin and size truncated to whole pixels) from the
    // source, row y starting at y x srcRowBytes (rounded down to a multiple of 4) + 4 x, to the
    // destination from its first row on.
    static void copySrcBuffer(const uint8_t* src, size_t srcRowBytes, const platform::Rect& srcRect, uint8_t* dst,
                              size_t dstRowBytes);

    // Each renders the picture into the strips, allocating them, and answers 0 or the failing
    // status (logged with the step's name).
    // A decoded image drawn into the rectangle inside the margin (stretched to it; high-quality
    // interpolation with antialias, the default otherwise).
    int32_t renderImage(const platform::image::Image& image, double margin, bool antiAlias);
    // Frame `index` of the source decoded at the size inside the margin (whole margins): JPEG at the
    // smallest M/8 scale not below that size, then resampled (Lanczos with antialias, else the
    // triangle filter); the frame is never held at full size.
    int32_t renderImage(const platform::image::ImageSource& source, size_t index, double margin, bool antiAlias);
    // Page 1 drawn with its bottom-left corner at (margin, margin), `scale` pixels a point.
    int32_t renderPDF(const platform::pdf::PDFDocument& document, double margin, double scale);

    // The strip tables; the index is not checked.
    uint8_t* bufferPointerAtIndex(unsigned long index) const { return buffer_[index]; }
    uint64_t bufferWidthAtIndex(unsigned long index) const { return bufferWidth_[index]; }
    uint64_t bufferHeightAtIndex(unsigned long index) const { return bufferHeight_[index]; }
    uint64_t bufferRowBytesAtIndex(unsigned long index) const { return bufferRowBytes_[index]; }

    uint64_t width() const { return width_; }
    uint64_t height() const { return height_; }
    unsigned long bufferCount() const { return bufferCount_; }
    ColorSpacePtr colorSpace() const { return colorSpace_.load(); }
    void setColorSpace(ColorSpacePtr colorSpace) { colorSpace_.store(std::move(colorSpace)); }

    // The row bytes of the whole picture: 4 x width rounded up to a multiple of 32; 0 when that
    // overflows.
    static size_t pictureRowBytes(uint64_t width);

private:
    // Renders through `draw` into memory of height rows of pictureRowBytes (the single strip, or a
    // temporary block copied into the strips after), then allocates and fills the strips.
    int32_t render(const std::function<bool(uint8_t* pixels, size_t rowBytes)>& draw, const char* drawStep,
                   int32_t drawFailure);

    const uint64_t width_;
    const uint64_t height_;
    platform::Synchronized<ColorSpacePtr> colorSpace_;
    unsigned long bufferCount_ = 0;
    std::array<platform::image::PixelBuffer, kMaxBufferCount> strips_{};
    std::array<uint8_t*, kMaxBufferCount> buffer_{};  // the strips' memory
    std::array<uint64_t, kMaxBufferCount> bufferWidth_{};
    std::array<uint64_t, kMaxBufferCount> bufferHeight_{};
    std::array<uint64_t, kMaxBufferCount> bufferRowBytes_{};
    std::array<bool, kMaxBufferCount> bufferLocked_{};
};
