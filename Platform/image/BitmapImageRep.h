#pragma once
// BitmapImageRep: a bitmap representation described sample by sample (bits per sample, samples per
// pixel, alpha, planar, bytes per row, the colour space's name), over memory of its own or borrowed.
// The vImage-style operations and the conversions to 32-bit data work on it. Pixels are
// premultiplied; 4-sample pixels are R, G, B, A in memory unless the representation is marked
// alpha-first (A, R, G, B).
//
// One thread at a time; borrowed memory must outlive the representation.
#include <Platform/image/Image.h>
#include <Platform/image/ImageRep.h>
#include <Platform/image/PixelBuffer.h>

#include <memory>
#include <string>

namespace platform::image {

class BitmapImageRep : public ImageRep {
public:
    struct Layout {
        size_t width = 0, height = 0;
        int bitsPerSample = 8;
        int samplesPerPixel = 4;
        bool hasAlpha = true;
        bool isPlanar = false;
        bool alphaFirst = false;  // 4 samples: A, R, G, B instead of R, G, B, A
        std::string colorSpaceName = "NSCalibratedRGBColorSpace";
        size_t bytesPerRow = 0;  // 0: packed
        int bitsPerPixel = 0;    // 0: bits per sample x samples per pixel
    };

    // A representation with zeroed memory of its own; null for a zero size, an inconsistent layout
    // or memory that cannot be had.
    static std::shared_ptr<BitmapImageRep> make(Layout layout);
    // A representation taking over memory of at least bytesPerRow x height bytes; null otherwise.
    static std::shared_ptr<BitmapImageRep> adopt(PixelBuffer pixels, Layout layout);
    // A representation over the caller's memory, which it neither copies nor frees.
    static std::shared_ptr<BitmapImageRep> makeOver(uint8_t* data, Layout layout);
    // A copy of an image, 8-bit R, G, B, A (or A, R, G, B when alphaFirst).
    static std::shared_ptr<BitmapImageRep> withImage(const Image& image, bool alphaFirst = false);

    size_t pixelsWide() const override { return layout_.width; }
    size_t pixelsHigh() const override { return layout_.height; }
    bool isBitmap() const override { return true; }
    int bitsPerSample() const { return layout_.bitsPerSample; }
    int samplesPerPixel() const { return layout_.samplesPerPixel; }
    int bitsPerPixel() const { return layout_.bitsPerPixel; }
    bool hasAlpha() const { return layout_.hasAlpha; }
    bool isPlanar() const { return layout_.isPlanar; }
    bool isAlphaFirst() const { return layout_.alphaFirst; }
    void setAlphaFirst(bool alphaFirst) { layout_.alphaFirst = alphaFirst; }
    size_t bytesPerRow() const { return layout_.bytesPerRow; }
    const std::string& colorSpaceName() const { return layout_.colorSpaceName; }
    uint8_t* bitmapData() const { return data_; }

    // The pixels as an image: 8-bit, 4 samples (in the representation's order) or 3 samples (made
    // opaque); null for any other layout.
    std::shared_ptr<const Image> image() const;
    bool drawInRect(GraphicsContext& context, const Rect& rect) const override;

    BitmapImageRep(Layout layout, uint8_t* data, PixelBuffer owned);

private:
    Layout layout_;
    uint8_t* data_;
    PixelBuffer owned_;
};

}  // namespace platform::image
