#pragma once
// Resampler: scales a 32-bit premultiplied bitmap to another size with a separable filter (for each
// output row the vertical pass into one source-wide row, then the horizontal pass), so its scratch
// memory is one row whatever the size; RowResampler does the same for rows that arrive one by one.
// Decoders use it for sizes their codec cannot reach, and image scaling for high-quality results.
// resample() is stateless and may run on any thread.
#include <cstddef>
#include <cstdint>
#include <memory>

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

// The same scaling for a picture that arrives row by row, top row first (a decoder's output), so
// that the source never exists whole: only the few rows the vertical filter spans are kept, and
// each output row is written as soon as its source rows have come. Gives exactly resample()'s
// result. One thread at a time.
class RowResampler {
public:
    // Null when scratch memory cannot be had or a size is 0.
    static std::unique_ptr<RowResampler> make(size_t srcWidth, size_t srcHeight, const MutableBitmapView& dst,
                                              ResampleFilter filter, int alphaIndex);
    ~RowResampler();
    RowResampler(const RowResampler&) = delete;
    RowResampler& operator=(const RowResampler&) = delete;

    // Memory for the next source row (srcWidth x 4 bytes), null once every row has come.
    uint8_t* nextRow();
    // The row at nextRow() is complete: writes the output rows it completes.
    void commitRow();
    // The rows still missing (a decoder that stopped early) come as transparent black.
    void finish();
    size_t rowsReceived() const;

private:
    struct State;
    explicit RowResampler(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace platform::image
