/*
 * Reorders samples by the byte offsets of the two layouts and never rescales them, so
 * premultiplied colour stays premultiplied.
 */
#include <Platform/image/PixelFormat.h>

#include <cstring>

namespace platform::image {

const char* nameOf(PixelFormat format) {
    switch (format) {
    case PixelFormat::ARGB: return "ARGB";
    case PixelFormat::BGRA: return "BGRA";
    case PixelFormat::XRGB: return "XRGB";
    case PixelFormat::RGBA: return "RGBA";
    }
    return "?";
}

void convertPixels(const uint8_t* src, PixelFormat from, uint8_t* dst, PixelFormat to, size_t count) {
    if (from == to) {
        if (src != dst) std::memmove(dst, src, count * kBytesPerPixel);
        return;
    }
    const PixelLayout in = layoutOf(from);
    const PixelLayout out = layoutOf(to);
    // One side without alpha is enough: ARGB 128, 10, 20, 30 becomes 255, 10, 20, 30 in XRGB.
    const bool opaque = !hasAlpha(from) || !hasAlpha(to);
    for (size_t i = 0; i < count; ++i, src += kBytesPerPixel, dst += kBytesPerPixel) {
        // All four samples are read before any is written, otherwise an in-place conversion would
        // overwrite samples it still needs.
        uint8_t a = opaque ? 255 : src[in.alpha];
        uint8_t r = src[in.red], g = src[in.green], b = src[in.blue];
        dst[out.alpha] = a;
        dst[out.red] = r;
        dst[out.green] = g;
        dst[out.blue] = b;
    }
}

}  // namespace platform::image
