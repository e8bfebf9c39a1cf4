/*
 * Prepares bitmaps for whole-image pixel work and scales them. vImageBuffer is the gateway for the
 * in-place permutation and the scaler: it checks the format first and then exposes the
 * representation's own memory, so writes through the record change the representation.
 * create32BitDataAndPermuteRGBAtoARGB takes a different path, accepting 24-bit pixels too, logging
 * instead of throwing, and writing to a new buffer. scaledImageWithSize resamples in A, R, G, B
 * order and turns its result back to R, G, B, A.
 */
#include <VQMedia/NSBitmapImageRep+vImageSupport.h>

#include <Platform/foundation/Exception.h>
#include <Platform/image/Resampler.h>
#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using platform::image::BitmapImageRep;
using platform::image::PixelBuffer;

namespace {

void require(bool condition, const char* text) {
    if (!condition)
        throw platform::Exception(platform::Exception::InternalInconsistency,
                                  std::string("Invalid parameter not satisfying: ") + text);
}

// Fractions are cut (12.9 gives 12), and anything below 1, NaN or infinite gives 0, which the
// caller takes as "no image". Testing before the cast matters because converting NaN, infinity or
// a negative whole number to an unsigned type is undefined.
unsigned long truncatedSide(double v) { return v >= 1 && std::isfinite(v) ? (unsigned long)(v) : 0; }

}  // namespace

BitmapImageRep::Layout vImageLayout(size_t width, size_t height, const std::string& colorSpaceName, bool alphaFirst) {
    BitmapImageRep::Layout layout;
    layout.width = width;
    layout.height = height;
    layout.alphaFirst = alphaFirst;
    layout.colorSpaceName = colorSpaceName;
    layout.bytesPerRow = width * 4;
    layout.bitsPerPixel = 32;
    return layout;
}

std::shared_ptr<BitmapImageRep> imageRepForVImageOperationsWithSize(platform::Size size,
                                                                    const std::string& colorSpaceName) {
    const unsigned long width = truncatedSide(size.width), height = truncatedSide(size.height);
    if (width == 0 || height == 0) return nullptr;
    return BitmapImageRep::make(vImageLayout(width, height, colorSpaceName));
}

// Never returns false: the first condition that fails throws, so callers must be ready for the
// exception and not for a result.
bool isVImageCompatible(const BitmapImageRep& rep) {
    require(!rep.isPlanar(), "[self isPlanar] == NO");
    require(rep.hasAlpha(), "[self hasAlpha] == YES");
    require(rep.bitsPerSample() == 8, "[self bitsPerSample] == 8");
    require(rep.samplesPerPixel() == 4, "[self samplesPerPixel] == 4");
    return true;
}

vImage_Buffer vImageBuffer(const BitmapImageRep& rep) {
    if (!isVImageCompatible(rep)) return {};
    // The data pointer is borrowed from the representation, which must outlive the record.
    return {rep.bitmapData(), rep.pixelsHigh(), rep.pixelsWide(), rep.bytesPerRow()};
}

void permuteInPlaceRGBAtoARGB(BitmapImageRep& rep, bool toARGB) {
    const vImage_Buffer b = vImageBuffer(rep);
    if (!b.data || b.height == 0) return;
    for (unsigned long y = 0; y < b.height; ++y) {
        // Rows are stepped by rowBytes and not by width x 4, so padding at the row ends is left
        // alone.
        uint8_t* row = static_cast<uint8_t*>(b.data) + y * b.rowBytes;
        for (unsigned long x = 0; x < b.width; ++x) {
            uint32_t word;
            std::memcpy(&word, row + x * 4, 4);  // bytes R, G, B, A: R in the low bits
            // Rotating moves alpha from one end to the other without touching the colour order.
            // Bytes 11 22 33 44 load as 0x44332211 on a little-endian machine; rotated left by 8
            // that is 0x33221144, stored as 44 11 22 33. The other direction undoes it exactly, so
            // the two calls must be paired.
            word = toARGB ? (word << 8 | word >> 24) : (word >> 8 | word << 24);
            std::memcpy(row + x * 4, &word, 4);
        }
    }
}

PixelBuffer create32BitDataAndPermuteRGBAtoARGB(const BitmapImageRep& rep, bool toARGB) {
    if (rep.isPlanar()) {
        VQLog("get32BitDataFromBitmapImageRep: returning NULL due to isPlanar == YES");
        return {};
    }
    if (rep.bitsPerSample() != 8) {
        VQLog("get32BitDataFromBitmapImageRep: returning NULL due to bitsPerSample == %d", rep.bitsPerSample());
        return {};
    }
    // Samples and bits must agree, so 3 samples padded to 32 bits are refused; the loop below
    // advances by exactly 4 or 3 bytes.
    const bool rgba = rep.bitsPerPixel() == 32 && rep.samplesPerPixel() == 4;
    const bool rgb = rep.bitsPerPixel() == 24 && rep.samplesPerPixel() == 3;
    if (!rgba && !rgb) {
        VQLog("get32BitDataFromBitmapImageRep: returning NULL due to samplesPerPixel == %d, bitsPerPixel == %d",
              rep.samplesPerPixel(), rep.bitsPerPixel());
        return {};
    }
    const size_t w = rep.pixelsWide(), h = rep.pixelsHigh();
    PixelBuffer out = PixelBuffer::allocate(w * h * 4);
    if (out.empty()) return out;
    uint8_t* q = out.data();
    for (size_t y = 0; y < h; ++y) {
        // The source row start is recomputed from bytesPerRow, while q runs on without gaps
        // because the output is packed.
        const uint8_t* p = rep.bitmapData() + y * rep.bytesPerRow();
        for (size_t x = 0; x < w; ++x, q += 4) {
            uint8_t r, g, b, a;
            if (rgba) {
                r = p[0], g = p[1], b = p[2], a = p[3];
                p += 4;
                // Alpha 0 would divide by zero below, so the pixel becomes all zeros. p has
                // already moved on and the loop header moves q, which keeps the two in step after
                // the continue.
                if (a == 0) {
                    std::memset(q, 0, 4);
                    continue;
                }
                // Colour divided by alpha, clamped: premultiplied values above alpha stay in range.
                const float f = 255.0f / float(a);
                // With alpha 128 the factor is about 1.99: a colour of 64 becomes 127 (127.5 cut),
                // and 200 would be 398 but is held at 255.
                auto straight = [f](uint8_t c) { return uint8_t(std::min(255.0f, float(c) * f)); };
                r = straight(r), g = straight(g), b = straight(b);
            } else {
                r = p[0], g = p[1], b = p[2], a = 255;
                p += 3;
            }
            if (toARGB)
                q[0] = a, q[1] = r, q[2] = g, q[3] = b;
            else
                q[0] = r, q[1] = g, q[2] = b, q[3] = a;
        }
    }
    return out;
}

std::shared_ptr<platform::image::MultiImage> scaledImageWithSize(BitmapImageRep& rep, platform::Size size,
                                                                 bool formatIsARGB) {
    // This happens before any check of the size, so the receiver stays permuted even when the
    // method returns null.
    if (!formatIsARGB) permuteInPlaceRGBAtoARGB(rep, true);
    const float width = std::floor(float(size.width)), height = std::floor(float(size.height));
    auto scaled = imageRepForVImageOperationsWithSize({width, height}, rep.colorSpaceName());
    if (!scaled) return nullptr;
    const vImage_Buffer source = vImageBuffer(rep), target = vImageBuffer(*scaled);
    if (!source.data || !target.data) return nullptr;
    if (!platform::image::resample({static_cast<const uint8_t*>(source.data), source.width, source.height, source.rowBytes},
                                   {static_cast<uint8_t*>(target.data), target.width, target.height, target.rowBytes},
                                   platform::image::ResampleFilter::Lanczos3, 0))
        return nullptr;
    // The target was laid out as R, G, B, A but now holds A, R, G, B like the source; without this
    // step its channels would be read shifted by one.
    permuteInPlaceRGBAtoARGB(*scaled, false);
    // The image's size in points is set to its pixel size, one point per pixel.
    auto image = platform::image::MultiImage::make({double(target.width), double(target.height)});
    image->addRepresentation(scaled);
    return image;
}
