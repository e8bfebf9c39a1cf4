#pragma once
// Resampler: scales a whole 32-bit premultiplied bitmap to another size with a separable filter
// (for each output row the vertical pass into one source-wide row, then the horizontal pass), so
// its scratch memory is one row whatever the size. Decoders use it for sizes their codec cannot
// reach, and image scaling for high-quality results. Stateless; any thread.
#include <cstddef>
#include <cstdint>

namespace platform::image {

enum class ResampleFilter {
    Box,       // area average
    Triangle,  // bilinear, widened when shrinking so every source pixel counts
    Lanczos3,  // three-lobed sinc window, widened when shrinking
};

struct BitmapView {
    const uint8_t* pixels;
    size_t width, height, rowBytes;
};

struct MutableBitmapView {
    uint8_t* pixels;
    size_t width, height, rowBytes;
};

// Scales `src` into `dst` (all four channels alike). Windows are cut at the picture's edges and
// their weights renormalised, so edges do not darken. With `alphaIndex` 0..3, every colour result
// is clamped to its pixel's alpha (premultiplied colour never exceeds coverage); with -1, nothing
// is clamped beyond 0..255. False when scratch memory cannot be had or a size is 0.
bool resample(const BitmapView& src, const MutableBitmapView& dst, ResampleFilter filter, int alphaIndex);

}  // namespace platform::image
