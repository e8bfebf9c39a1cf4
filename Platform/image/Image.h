#pragma once
// Image: an immutable bitmap of 32-bit premultiplied pixels in one PixelFormat, with its colour
// space; what decoders hand out and bitmap contexts copy their contents into. Shared between
// threads freely (nothing changes after construction).
#include <Platform/foundation/Geometry.h>
#include <Platform/image/ColorSpace.h>
#include <Platform/image/PixelBuffer.h>
#include <Platform/image/PixelFormat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::image {

class Image : public std::enable_shared_from_this<Image> {
public:
    // An image over pixels it takes over: `rowBytes` at least width × 4, `pixels` at least
    // rowBytes × height bytes. Null for a zero or inconsistent size.
    static std::shared_ptr<const Image> make(size_t width, size_t height, size_t rowBytes, PixelFormat format,
                                             PixelBuffer pixels,
                                             std::shared_ptr<const ColorSpace> colorSpace = ColorSpace::sRGB());
    // An image holding a copy of the caller's pixels, rows packed (width × 4). Null for a zero
    // size or when the memory cannot be had.
    static std::shared_ptr<const Image> copyOf(const uint8_t* pixels, size_t width, size_t height, size_t rowBytes,
                                               PixelFormat format,
                                               std::shared_ptr<const ColorSpace> colorSpace = ColorSpace::sRGB());

    size_t width() const { return width_; }
    size_t height() const { return height_; }
    Size size() const { return {double(width_), double(height_)}; }
    size_t rowBytes() const { return rowBytes_; }
    PixelFormat format() const { return format_; }
    const std::shared_ptr<const ColorSpace>& colorSpace() const { return colorSpace_; }
    const uint8_t* pixels() const { return pixels_.data(); }
    // Memory row y, 0 at the top of the picture.
    const uint8_t* row(size_t y) const { return pixels_.data() + y * rowBytes_; }

    // The same picture in another pixel order (this image when the order is already that).
    std::shared_ptr<const Image> converted(PixelFormat format) const;
    // Whether any pixel is less than opaque.
    bool hasTransparency() const;

    std::string description() const;

    Image(size_t width, size_t height, size_t rowBytes, PixelFormat format, PixelBuffer pixels,
          std::shared_ptr<const ColorSpace> colorSpace);

private:
    size_t width_, height_, rowBytes_;
    PixelFormat format_;
    PixelBuffer pixels_;
    std::shared_ptr<const ColorSpace> colorSpace_;
};

}  // namespace platform::image
