#pragma once
// VQBitmapContext: an 8-bit, four-bytes-per-pixel bitmap with a graphics context to draw into it,
// over memory it allocates (zeroed, owned, freed with it) or memory the caller lends (which must
// outlive it). Pixels are A, R, G, B bytes, colour premultiplied; after sub-sampling the alpha byte
// is ignored (X, R, G, B). The context's user space has its origin at the bottom left, y up; memory
// row 0 is the top row of the picture.
//
// Slide previews, thumbnails, image scaling and movie frames are drawn here. No locking: one thread
// at a time, any thread.
#include <Platform/foundation/Color.h>
#include <Platform/image/ColorSpace.h>
#include <Platform/image/GraphicsContext.h>
#include <Platform/image/Image.h>
#include <Platform/image/PixelBuffer.h>

#include <cstdint>
#include <memory>
#include <string>

class VQBitmapContext {
public:
    // A context over `buffer` (or, when null, over zeroed memory of its own with rowBytes 0 meaning
    // width x 4 rounded up to a multiple of 32), in `colorspace` (sRGB when null). Null, with a
    // logged line, when the width or height is 0, the row bytes are below width x 4, the size
    // overflows or exceeds 2^28 pixels, the memory cannot be had, or the colour space is not RGB.
    static std::shared_ptr<VQBitmapContext> bitmapContextWithBuffer(
        uint8_t* buffer, unsigned long width, unsigned long height, unsigned long rowBytes,
        std::shared_ptr<const platform::image::ColorSpace> colorspace = nullptr);

    VQBitmapContext() = default;
    VQBitmapContext(const VQBitmapContext&) = delete;
    VQBitmapContext& operator=(const VQBitmapContext&) = delete;
    // The construction steps; false means "nil".
    bool initWithBuffer(uint8_t* buffer, unsigned long width, unsigned long height, unsigned long rowBytes,
                        std::shared_ptr<const platform::image::ColorSpace> colorspace);

    uint8_t* buffer() const { return buffer_; }
    bool ownsBuffer() const { return !owned_.empty(); }
    unsigned long width() const { return width_; }
    unsigned long height() const { return height_; }
    unsigned long rowBytes() const { return rowBytes_; }
    const std::shared_ptr<const platform::image::ColorSpace>& colorspace() const { return colorspace_; }
    // The drawing context over the buffer; null only after a failed re-creation.
    platform::image::GraphicsContext* context() const { return context_.get(); }
    // The pixel order of the buffer: ARGB, or XRGB after sub-sampling.
    platform::image::PixelFormat format() const { return format_; }

    // A copy of the current contents; null when there is no context.
    std::shared_ptr<const platform::image::Image> image() const;
    // Every pixel replaced by the colour (premultiplied), alpha included; the fill colour stays set.
    void eraseToColor(const platform::Color& color);
    // Writes the contents as PNG; true when a file stands at the path afterwards.
    bool savePNGFileAtPath(const std::string& path) const;
    // Per-pixel correction of the stored values in place (row padding included); nothing when all
    // five are 1.0.
    void colorCorrectWithRedFactor(double red, double green, double blue, double saturation, double gamma);
    // Keeps every n-th pixel of every n-th row, packed from the start of the buffer; a factor of 0
    // is refused (logged).
    void subSampleWithFactor(unsigned long factor);
    // Writes the byte into byte 0 of every 4-byte group of the memory (row padding included).
    void fillAlphaWithValue(uint8_t value);
    void flipVertical();
    void flipHorizotal();

private:
    bool makeContext(platform::image::PixelFormat format, const char* caller);

    uint8_t* buffer_ = nullptr;
    platform::image::PixelBuffer owned_;
    unsigned long width_ = 0, height_ = 0, rowBytes_ = 0;
    std::shared_ptr<const platform::image::ColorSpace> colorspace_;
    platform::image::PixelFormat format_ = platform::image::PixelFormat::ARGB;
    std::unique_ptr<platform::image::GraphicsContext> context_;
};
