/*
 * Draws or decodes a picture into locked memory strips. Each public render operation checks its
 * own input and passes a drawing function to render(), which drops the old strips, chooses between
 * drawing straight into a single strip and drawing into a temporary block, and copies the block
 * out. The strip tables are parallel arrays valid below bufferCount_; strips_ owns the memory and
 * buffer_ holds raw pointers into it. Status codes travel back unchanged to the caller.
 */
#include <PVCore/render/PVLockedBitmapBuffer.h>

#include <VQFoundation/VQLog.h>

#include <Platform/image/GraphicsContext.h>
#include <Platform/image/ImageSource.h>
#include <Platform/image/PixelBuffer.h>
#include <Platform/pdf/PDFDocument.h>

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

using platform::image::PixelFormat;

namespace {

// A margin as whole pixels: negative, NaN or absurd ones count as none.
size_t wholeMargin(double margin) {
    // The upper bound keeps the rounded value, and twice that value, within range. A margin of 2.5
    // becomes 3, and 0.4 becomes 0.
    return std::isfinite(margin) && margin > 0 && margin < 1e9 ? size_t(std::lround(margin)) : 0;
}

}  // namespace

std::shared_ptr<PVLockedBitmapBuffer> PVLockedBitmapBuffer::bitmapBufferWithWidth(uint64_t width, uint64_t height,
                                                                                   ColorSpacePtr colorSpace) {
    return platform::make<PVLockedBitmapBuffer>(width, height, std::move(colorSpace));
}

PVLockedBitmapBuffer::PVLockedBitmapBuffer(uint64_t width, uint64_t height, ColorSpacePtr colorSpace)
    : width_(width), height_(height), colorSpace_(std::move(colorSpace)) {}

PVLockedBitmapBuffer::~PVLockedBitmapBuffer() {
    disposeBitmapBuffers();
}

size_t PVLockedBitmapBuffer::pictureRowBytes(uint64_t width) {
    // Tested before multiplying, so that neither width x 4 nor the added 31 can wrap.
    if (width > (SIZE_MAX - 31) / 4) return 0;
    // Adding 31 and clearing the low five bits rounds up: width 8 gives 32 bytes, width 9 gives 36
    // and so 64.
    return (size_t(width) * 4 + 31) & ~size_t(31);
}

// Fills the tables from strip 0 whatever they hold, so existing strips have to be disposed first,
// as render() does.
int32_t PVLockedBitmapBuffer::allocateBitmapBuffers() {
    const size_t rowBytes = pictureRowBytes(width_);
    size_t bytes = 0;
    const unsigned long count = (unsigned long)((rowBytes + kStripRowBytes - 1) / kStripRowBytes);
    // The width test matters even beside the count test: a width whose row bytes overflow gives
    // rowBytes 0 and a count of 0, which would pass. The product checked is that of the widest
    // strip, not the sum of the strips.
    if (width_ > kMaxWidth || count > kMaxBufferCount ||
        !platform::image::multiplyChecked(std::min(rowBytes, kStripRowBytes), size_t(height_), bytes)) {
        VQLog("%s: a picture of %llu x %llu pixels is refused (at most %lu strips of %llu pixels)", __PRETTY_FUNCTION__,
              (unsigned long long)width_, (unsigned long long)height_, kMaxBufferCount,
              (unsigned long long)kStripWidth);
        VQLogError(kPVRenderParameterError, "allocateBitmapBuffers", __FILE__, __LINE__);
        return kPVRenderParameterError;
    }
    for (unsigned long k = 0; k < count; ++k) {
        // The last strip takes the remainder together with the row padding. Width 5001 has 20032
        // row bytes and two strips: 4096 pixels in 16384 bytes, then 905 pixels in 3648 bytes, of
        // which 3620 are pixels.
        const uint64_t stripWidth = std::min<uint64_t>(width_ - kStripWidth * k, kStripWidth);
        const size_t stripRowBytes = std::min(rowBytes - kStripRowBytes * k, kStripRowBytes);
        const size_t size = stripRowBytes * size_t(height_);
        // Mapped whatever the size: page-aligned, zero-filled, lockable, handed back at dispose.
        platform::image::PixelBuffer strip =
            platform::image::PixelBuffer::allocate(size, platform::image::PixelBuffer::Placement::Mapped);
        if (strip.empty()) {
            VQLogError(kPVRenderMemoryError, "valloc", __FILE__, __LINE__);
            return kPVRenderMemoryError;
        }
        // The address is taken before the strip is moved into strips_, which keeps the mapping
        // alive for buffer_.
        uint8_t* memory = strip.data();
        strips_[k] = std::move(strip);
        buffer_[k] = memory;
        bufferWidth_[k] = stripWidth;
        bufferHeight_[k] = height_;
        bufferRowBytes_[k] = stripRowBytes;
        // Raised strip by strip, so that after a failure further on disposeBitmapBuffers releases
        // exactly the strips already made.
        bufferCount_ = k + 1;
        // Best effort: above the process's lock limit the strip simply stays pageable.
        const int locked = ::mlock(memory, size) == 0 ? 0 : errno;
        VQLogError(locked, "mlock", __FILE__, __LINE__);
        bufferLocked_[k] = locked == 0;
    }
    return kPVRenderNoError;
}

int32_t PVLockedBitmapBuffer::disposeBitmapBuffers() {
    // The size is computed before the tables are cleared, and each strip is unlocked while its
    // mapping still exists. A second call finds a count of 0 and does nothing.
    for (unsigned long k = 0; k < bufferCount_; ++k) {
        const size_t size = size_t(bufferRowBytes_[k] * bufferHeight_[k]);
        if (bufferLocked_[k]) VQLogError(::munlock(buffer_[k], size) == 0 ? 0 : errno, "munlock", __FILE__, __LINE__);
        strips_[k] = platform::image::PixelBuffer();
        buffer_[k] = nullptr;
        bufferWidth_[k] = bufferHeight_[k] = bufferRowBytes_[k] = 0;
        bufferLocked_[k] = false;
    }
    bufferCount_ = 0;
    return kPVRenderNoError;
}

void PVLockedBitmapBuffer::copySrcBuffer(const uint8_t* src, size_t srcRowBytes, const platform::Rect& srcRect,
                                         uint8_t* dst, size_t dstRowBytes) {
    // Negative, NaN and infinite values become 0, so such a width or height copies nothing.
    auto whole = [](double v) { return std::isfinite(v) && v > 0 ? size_t(v) : size_t(0); };
    const size_t x = whole(srcRect.origin.x), y0 = whole(srcRect.origin.y);
    const size_t width = whole(srcRect.size.width), height = whole(srcRect.size.height);
    if (width == 0) return;
    const size_t srcWords = srcRowBytes / 4;
    // Neither buffer's bounds are checked: the rectangle must lie inside the source, and the two
    // buffers must not overlap, as memcpy requires. Padding at the end of destination rows is left
    // as it was.
    for (size_t y = y0; y < y0 + height; ++y)
        std::memcpy(dst + (y - y0) * dstRowBytes, src + (y * srcWords + x) * 4, width * 4);
}

int32_t PVLockedBitmapBuffer::render(const std::function<bool(uint8_t* pixels, size_t rowBytes)>& draw,
                                     const char* drawStep, int32_t drawFailure) {
    const size_t rowBytes = pictureRowBytes(width_);
    if (width_ == 0 || height_ == 0 || rowBytes == 0) {
        VQLogError(kPVRenderParameterError, "bitmap==NULL", __FILE__, __LINE__);
        return kPVRenderParameterError;
    }
    // The old picture goes before the new one is drawn, so a render that fails from here on does
    // not bring it back.
    disposeBitmapBuffers();
    // One strip: the picture goes straight into it.
    if (rowBytes <= kStripRowBytes) {
        int32_t status = allocateBitmapBuffers();
        VQLogError(status, "allocateBitmapBuffers", __FILE__, __LINE__);
        if (status != kPVRenderNoError) return status;
        if (!draw(buffer_[0], size_t(bufferRowBytes_[0]))) {
            VQLogError(drawFailure, drawStep, __FILE__, __LINE__);
            // The drawing went straight into the strip, so a failed one is disposed of rather than
            // left half drawn.
            disposeBitmapBuffers();
            return drawFailure;
        }
        return kPVRenderNoError;
    }
    // Strips take at most 4096 pixels a row: refuse what they cannot hold before the temporary block.
    if (width_ > kMaxWidth) {
        // This call takes no memory: the width is over the limit, so it logs the refusal and
        // supplies the status to return.
        int32_t status = allocateBitmapBuffers();
        VQLogError(status, "allocateBitmapBuffers", __FILE__, __LINE__);
        return status;
    }
    size_t bytes = 0;
    platform::image::PixelBuffer block;
    if (platform::image::multiplyChecked(rowBytes, size_t(height_), bytes))
        block = platform::image::PixelBuffer::allocate(bytes);
    if (block.empty()) {
        VQLogError(kPVRenderMemoryError, "calloc", __FILE__, __LINE__);
        return kPVRenderMemoryError;
    }
    // The strips are allocated only after drawing succeeds, so a failure here leaves the buffer
    // without any.
    if (!draw(block.data(), rowBytes)) {
        VQLogError(drawFailure, drawStep, __FILE__, __LINE__);
        return drawFailure;
    }
    int32_t status = allocateBitmapBuffers();
    VQLogError(status, "allocateBitmapBuffers", __FILE__, __LINE__);
    if (status != kPVRenderNoError) return status;
    // Each strip's rectangle starts at its own first column: for width 5001, strip 1 copies 905
    // pixels from x 4096 on.
    for (unsigned long k = 0; k < bufferCount_; ++k)
        copySrcBuffer(block.data(), rowBytes,
                      platform::Rect::make(double(kStripWidth * k), 0, double(bufferWidth_[k]),
                                           double(bufferHeight_[k])),
                      buffer_[k], size_t(bufferRowBytes_[k]));
    return kPVRenderNoError;
}

// Unlike the ImageSource version, the margin stays fractional and may be negative, which makes the
// rectangle larger than the picture. A margin of 2.5 in a width of 100 places the image at 2.5, 95
// wide.
int32_t PVLockedBitmapBuffer::renderImage(const platform::image::Image& image, double margin, bool antiAlias) {
    const double m = std::isfinite(margin) ? margin : 0;
    auto space = colorSpace();
    return render(
        [&](uint8_t* pixels, size_t rowBytes) {
            auto context = platform::image::GraphicsContext::make(pixels, size_t(width_), size_t(height_), rowBytes,
                                                                  PixelFormat::BGRA,
                                                                  space ? space : platform::image::ColorSpace::sRGB());
            if (!context) return false;
            context->setShouldAntialias(antiAlias);
            using Quality = platform::image::GraphicsContext::InterpolationQuality;
            if (antiAlias) context->setInterpolationQuality(Quality::High);
            context->drawImage(platform::Rect::make(m, m, double(width_) - 2 * m, double(height_) - 2 * m), image);
            return true;
        },
        "bitmap==NULL", kPVRenderParameterError);
}

int32_t PVLockedBitmapBuffer::renderImage(const platform::image::ImageSource& source, size_t index, double margin,
                                          bool antiAlias) {
    const size_t m = wholeMargin(margin);
    // Refusing margins that leave no pixels also keeps the unsigned subtractions below from
    // wrapping: width 10 with margin 5 is refused, with margin 4 it leaves 2.
    if (2 * m >= width_ || 2 * m >= height_) {
        VQLogError(kPVRenderParameterError, "bitmap==NULL", __FILE__, __LINE__);
        return kPVRenderParameterError;
    }
    const size_t width = size_t(width_) - 2 * m, height = size_t(height_) - 2 * m;
    return render(
        [&](uint8_t* pixels, size_t rowBytes) {
            // Decoding starts m rows down and m pixels in while keeping the full row stride, so
            // the margin is not written. With m 2 and 64 row bytes the first pixel is at byte 136.
            return source.decode(index, width, height, PixelFormat::BGRA, pixels + m * rowBytes + m * 4, rowBytes,
                                 antiAlias ? platform::image::ResampleFilter::Lanczos3
                                           : platform::image::ResampleFilter::Triangle);
        },
        "renderImage", kPVRenderParameterError);
}

int32_t PVLockedBitmapBuffer::renderPDF(const platform::pdf::PDFDocument& document, double margin, double scale) {
    const auto page = document.pageSize(0);
    if (!page || !std::isfinite(scale) || !(scale > 0)) {
        VQLogError(kPVRenderParameterError, "renderPDF", __FILE__, __LINE__);
        return kPVRenderParameterError;
    }
    // The vertical position is turned from bottom-up to top-down: a page 792 points high at scale
    // 1 in a height of 1000 with margin 10 gets its top at 198, so it ends at 990, 10 above the
    // bottom.
    const double m = std::isfinite(margin) ? margin : 0;
    // The page's bottom-left corner at (m, m) from the bottom: its top edge lies that far down.
    const double top = double(height_) - m - page->height * scale;
    return render(
        [&](uint8_t* pixels, size_t rowBytes) {
            // In blocks no larger than a render target may be, each drawn with the page moved by its origin.
            const size_t side = platform::pdf::PDFDocument::kMaxRenderSide;
            // Blocks at the right and bottom edges are cut to what remains. Subtracting each
            // block's origin from the page position makes neighbouring blocks continue the same
            // page, and one failed block fails the whole render.
            for (size_t y = 0; y < height_; y += side) {
                for (size_t x = 0; x < width_; x += side) {
                    if (!document.renderPage(0, pixels + y * rowBytes + x * 4, std::min(side, size_t(width_) - x),
                                             std::min(side, size_t(height_) - y), rowBytes, PixelFormat::BGRA, scale,
                                             m - double(x), top - double(y)))
                        return false;
                }
            }
            return true;
        },
        "renderPDF", kPVRenderParameterError);
}
