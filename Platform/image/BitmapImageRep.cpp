/*
 * Builds bitmap representations over owned or borrowed memory and converts between them and
 * images. The factories pass the caller's layout through complete, which fills in the fields left
 * at 0 and rejects impossible ones, so the constructor and the pixel loops can rely on a finished
 * layout. Images come in through withImage and go out through image, which drawInRect uses as
 * well; both directions copy the pixels.
 */
#include <Platform/image/BitmapImageRep.h>

#include <Platform/image/GraphicsContext.h>

#include <cstring>

namespace platform::image {

namespace {

// Fills in the derived fields; false for a layout that cannot describe memory.
bool complete(BitmapImageRep::Layout& l) {
    if (l.width == 0 || l.height == 0 || l.bitsPerSample <= 0 || l.bitsPerSample > 32 || l.samplesPerPixel <= 0 ||
        l.samplesPerPixel > 5)
        return false;
    // In a planar layout each plane holds one sample per pixel, so the samples are not multiplied
    // in.
    if (l.bitsPerPixel == 0) l.bitsPerPixel = l.isPlanar ? l.bitsPerSample : l.bitsPerSample * l.samplesPerPixel;
    size_t bits = 0, packed = 0;
    if (!multiplyChecked(l.width, size_t(l.bitsPerPixel), bits)) return false;
    // Rounds up to whole bytes: 10 pixels of 1 bit need 10 bits, (10 + 7) / 8 = 2 bytes.
    packed = (bits + 7) / 8;
    if (l.bytesPerRow == 0) l.bytesPerRow = packed;
    size_t total = 0;
    // The total itself is dropped; the multiplication only tests that bytesPerRow x height fits,
    // which adopt then computes unchecked.
    return l.bytesPerRow >= packed && multiplyChecked(l.bytesPerRow, l.height, total);
}

}  // namespace

// The base class is initialised first, so it reads the width and height before the layout is moved
// from.
BitmapImageRep::BitmapImageRep(Layout layout, uint8_t* data, PixelBuffer owned)
    : ImageRep({double(layout.width), double(layout.height)}), layout_(std::move(layout)), data_(data),
      owned_(std::move(owned)) {}

std::shared_ptr<BitmapImageRep> BitmapImageRep::make(Layout layout) {
    if (!complete(layout)) return nullptr;
    // Planes lie one after another, each bytesPerRow x height bytes: 10 x 10 pixels in 3 planes of
    // 8-bit samples take 300 bytes.
    const size_t planes = layout.isPlanar ? size_t(layout.samplesPerPixel) : 1;
    PixelBuffer memory = PixelBuffer::allocate(layout.bytesPerRow * layout.height * planes);
    if (memory.empty()) return nullptr;
    // The address is taken before the buffer is moved into the representation, and relies on the
    // move leaving the pixels where they are.
    uint8_t* data = memory.data();
    return std::make_shared<BitmapImageRep>(std::move(layout), data, std::move(memory));
}

std::shared_ptr<BitmapImageRep> BitmapImageRep::adopt(PixelBuffer pixels, Layout layout) {
    // complete must run before the size test, which needs bytesPerRow filled in. A refused buffer
    // is freed with the parameter.
    if (pixels.empty() || !complete(layout) || layout.isPlanar || pixels.size() < layout.bytesPerRow * layout.height)
        return nullptr;
    uint8_t* data = pixels.data();
    return std::make_shared<BitmapImageRep>(std::move(layout), data, std::move(pixels));
}

std::shared_ptr<BitmapImageRep> BitmapImageRep::makeOver(uint8_t* data, Layout layout) {
    // The size of the caller's memory cannot be checked here; it must cover the rows the completed
    // layout describes.
    if (!data || !complete(layout)) return nullptr;
    return std::make_shared<BitmapImageRep>(std::move(layout), data, PixelBuffer());
}

std::shared_ptr<BitmapImageRep> BitmapImageRep::withImage(const Image& image, bool alphaFirst) {
    Layout layout;
    layout.width = image.width();
    layout.height = image.height();
    layout.alphaFirst = alphaFirst;
    // Only the name is kept, not a profile; image() later looks the space up again by that name.
    layout.colorSpaceName = image.colorSpace()->name();
    // make completes its own copy of the layout, so bytesPerRow is still 0 in the local one and
    // the loop below must use the representation's.
    auto rep = make(layout);
    if (!rep) return nullptr;
    const PixelFormat order = alphaFirst ? PixelFormat::ARGB : PixelFormat::RGBA;
    for (size_t y = 0; y < image.height(); ++y)
        convertPixels(image.row(y), image.format(), rep->data_ + y * rep->layout_.bytesPerRow, order, image.width());
    return rep;
}

std::shared_ptr<const Image> BitmapImageRep::image() const {
    if (layout_.isPlanar || layout_.bitsPerSample != 8) return nullptr;
    const size_t w = layout_.width, h = layout_.height;
    if (layout_.samplesPerPixel == 4 && layout_.bitsPerPixel == 32)
        return Image::copyOf(data_, w, h, layout_.bytesPerRow, layout_.alphaFirst ? PixelFormat::ARGB : PixelFormat::RGBA,
                             ColorSpace::named(layout_.colorSpaceName));
    // Three samples padded to 32 bits per pixel are refused, as the loop below steps 3 bytes at a
    // time.
    if (layout_.samplesPerPixel != 3 || layout_.bitsPerPixel != 24) return nullptr;
    PixelBuffer pixels = PixelBuffer::allocate(w * h * 4);
    if (pixels.empty()) return nullptr;
    for (size_t y = 0; y < h; ++y) {
        // Input rows may be padded and are found by bytesPerRow, while output rows are packed at w
        // x 4. A pixel 10, 20, 30 becomes 10, 20, 30, 255.
        const uint8_t* in = data_ + y * layout_.bytesPerRow;
        uint8_t* out = pixels.data() + y * w * 4;
        for (size_t x = 0; x < w; ++x, in += 3, out += 4) out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255;
    }
    return Image::make(w, h, w * 4, PixelFormat::RGBA, std::move(pixels), ColorSpace::named(layout_.colorSpaceName));
}

bool BitmapImageRep::drawInRect(GraphicsContext& context, const Rect& rect) const {
    // A new image is made for each draw, so changes written through bitmapData show the next time.
    auto pixels = image();
    if (!pixels) return false;
    context.drawImage(rect, *pixels);
    return true;
}

}  // namespace platform::image
