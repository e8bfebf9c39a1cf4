#pragma once
// PixelFormat: the byte order of a 32-bit pixel in memory, 8 bits per sample, colour premultiplied
// by alpha. Decoders write the order asked for; drawing and upload code read it.
//
// - ARGB: bytes alpha, red, green, blue (the bitmap contexts' order, the default).
// - BGRA: bytes blue, green, red, alpha (a native 0xAARRGGBB word on little-endian machines:
//   Cairo's ARGB32, the texture tiles' strips).
// - XRGB: the ARGB layout whose alpha byte is ignored (opaque; a bitmap after sub-sampling).
// - RGBA: bytes red, green, blue, alpha (bitmap representations' default sample order).
#include <cstddef>
#include <cstdint>

namespace platform::image {

enum class PixelFormat { ARGB, BGRA, XRGB, RGBA };

inline constexpr size_t kBytesPerPixel = 4;

// Byte offsets of the samples inside one pixel.
struct PixelLayout {
    int alpha, red, green, blue;
};

constexpr PixelLayout layoutOf(PixelFormat format) {
    switch (format) {
    case PixelFormat::BGRA: return {3, 2, 1, 0};
    case PixelFormat::RGBA: return {3, 0, 1, 2};
    case PixelFormat::ARGB:
    case PixelFormat::XRGB: break;
    }
    return {0, 1, 2, 3};
}

// Whether the alpha byte carries coverage (XRGB's is ignored and read as 255).
constexpr bool hasAlpha(PixelFormat format) { return format != PixelFormat::XRGB; }

const char* nameOf(PixelFormat format);

// Rewrites `count` pixels from one order to another (in place when src == dst). XRGB sources give
// alpha 255; XRGB targets keep the alpha byte written as 255.
void convertPixels(const uint8_t* src, PixelFormat from, uint8_t* dst, PixelFormat to, size_t count);

}  // namespace platform::image
