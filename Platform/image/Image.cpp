/*
 * Builds and queries immutable bitmaps that are handed out through shared pointers. Copies and
 * conversions allocate a packed buffer, fill it row by row and pass it to the same checked factory
 * that takes over a caller's buffer, so a size that does not fit its memory ends as null.
 */
#include <Platform/image/Image.h>

#include <cstring>

namespace platform::image {

Image::Image(size_t width, size_t height, size_t rowBytes, PixelFormat format, PixelBuffer pixels,
             std::shared_ptr<const ColorSpace> colorSpace)
    : width_(width), height_(height), rowBytes_(rowBytes), format_(format), pixels_(std::move(pixels)),
      colorSpace_(colorSpace ? std::move(colorSpace) : ColorSpace::sRGB()) {}

std::shared_ptr<const Image> Image::make(size_t width, size_t height, size_t rowBytes, PixelFormat format,
                                         PixelBuffer pixels, std::shared_ptr<const ColorSpace> colorSpace) {
    size_t minRow = 0, total = 0;
    // The products are checked for overflow, as a wrapped total could let a small buffer pass. The
    // last row needs its full rowBytes too.
    if (width == 0 || height == 0 || !multiplyChecked(width, kBytesPerPixel, minRow) || rowBytes < minRow ||
        !multiplyChecked(rowBytes, height, total) || pixels.size() < total)
        return nullptr;
    return std::make_shared<const Image>(width, height, rowBytes, format, std::move(pixels), std::move(colorSpace));
}

std::shared_ptr<const Image> Image::copyOf(const uint8_t* pixels, size_t width, size_t height, size_t rowBytes,
                                           PixelFormat format, std::shared_ptr<const ColorSpace> colorSpace) {
    size_t packed = 0, total = 0;
    if (!pixels || width == 0 || height == 0 || !multiplyChecked(width, kBytesPerPixel, packed) ||
        rowBytes < packed || !multiplyChecked(packed, height, total))
        return nullptr;
    PixelBuffer copy = PixelBuffer::allocate(total);
    if (copy.empty()) return nullptr;
    // Goes row by row to drop padding: for width 3 and rowBytes 16, 12 bytes of each row are kept.
    for (size_t y = 0; y < height; ++y) std::memcpy(copy.data() + y * packed, pixels + y * rowBytes, packed);
    return make(width, height, packed, format, std::move(copy), std::move(colorSpace));
}

std::shared_ptr<const Image> Image::converted(PixelFormat format) const {
    // Hands out the same object without copying, which requires that a shared pointer already owns
    // this image.
    if (format == format_) return shared_from_this();
    size_t packed = width_ * kBytesPerPixel;
    PixelBuffer copy = PixelBuffer::allocate(packed * height_);
    if (copy.empty()) return nullptr;
    for (size_t y = 0; y < height_; ++y) convertPixels(row(y), format_, copy.data() + y * packed, format, width_);
    return make(width_, height_, packed, format, std::move(copy), colorSpace_);
}

bool Image::hasTransparency() const {
    // A format without alpha is opaque whatever its spare byte holds. Otherwise the scan stops at
    // the first pixel below 255, so an opaque image costs a full pass.
    if (!hasAlpha(format_)) return false;
    const int alpha = layoutOf(format_).alpha;
    for (size_t y = 0; y < height_; ++y) {
        const uint8_t* p = row(y);
        for (size_t x = 0; x < width_; ++x)
            if (p[x * kBytesPerPixel + alpha] != 255) return true;
    }
    return false;
}

std::string Image::description() const {
    return "<Image " + std::to_string(width_) + " x " + std::to_string(height_) + " " + nameOf(format_) + ">";
}

}  // namespace platform::image
