#include <Platform/image/Resampler.h>

#include <Platform/image/PixelBuffer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::image {

namespace {

constexpr int kPrecisionBits = 22;  // 8-bit samples x 2^22 weights stay inside 32-bit sums

double filterSupport(ResampleFilter filter) {
    switch (filter) {
    case ResampleFilter::Box: return 0.5;
    case ResampleFilter::Triangle: return 1.0;
    case ResampleFilter::Lanczos3: return 3.0;
    }
    return 1.0;
}

double sinc(double x) {
    if (x == 0) return 1;
    x *= M_PI;
    return std::sin(x) / x;
}

double filterWeight(ResampleFilter filter, double x) {
    switch (filter) {
    case ResampleFilter::Box: return x > -0.5 && x <= 0.5 ? 1.0 : 0.0;
    case ResampleFilter::Triangle: x = std::fabs(x); return x < 1 ? 1 - x : 0;
    case ResampleFilter::Lanczos3: return x > -3 && x < 3 ? sinc(x) * sinc(x / 3) : 0;
    }
    return 0;
}

// Per output position, the first input sample and its weights (`taps` slots each), in fixed point
// and as floats.
struct Kernel {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int32_t> weights;
    std::vector<float> floatWeights;
    int taps = 0;
};

// With `fixedWidth`, every window has exactly `taps` weights (windows at the edges shifted inwards,
// the extra weights 0), so the horizontal pass runs loops of one known length.
Kernel makeKernel(size_t inSize, size_t outSize, ResampleFilter filter, bool fixedWidth) {
    Kernel k;
    const double scale = double(inSize) / double(outSize);
    const double filterScale = std::max(scale, 1.0);
    const double support = filterSupport(filter) * filterScale;
    k.taps = int(std::min<size_t>(size_t(std::ceil(support)) * 2 + 1, inSize));
    k.first.resize(outSize);
    k.count.resize(outSize);
    k.weights.assign(outSize * size_t(k.taps), 0);
    k.floatWeights.assign(outSize * size_t(k.taps), 0.0f);
    std::vector<double> w(size_t(k.taps));
    for (size_t o = 0; o < outSize; ++o) {
        const double center = (double(o) + 0.5) * scale;
        int lo = std::max(0, int(center - support + 0.5));
        int hi = std::min(int(inSize), int(center + support + 0.5));
        int n = std::min(hi - lo, k.taps);
        double total = 0;
        for (int i = 0; i < n; ++i) {
            w[size_t(i)] = filterWeight(filter, (double(i + lo) - center + 0.5) / filterScale);
            total += w[size_t(i)];
        }
        if (total == 0) {  // a window between the box's samples: take the nearest one
            n = 1;
            lo = std::min(int(inSize) - 1, int(center));
            w[0] = total = 1;
        }
        const int shift = fixedWidth ? std::max(0, lo + k.taps - int(inSize)) : 0;
        k.first[o] = lo - shift;
        k.count[o] = fixedWidth ? k.taps : n;
        for (int i = 0; i < n; ++i) {
            const size_t slot = o * size_t(k.taps) + size_t(i + shift);
            k.weights[slot] = int32_t(std::lround(w[size_t(i)] / total * (1 << kPrecisionBits)));
            k.floatWeights[slot] = float(w[size_t(i)] / total);
        }
    }
    return k;
}

// Sums of 8-bit samples times weights whose magnitudes add up to at most about 1.3 x 2^22 stay
// inside 32 bits.
inline uint8_t clampSample(int32_t sum) {
    sum = (sum + (1 << (kPrecisionBits - 1))) >> kPrecisionBits;
    return uint8_t(std::clamp<int32_t>(sum, 0, 255));
}

// One row through a fixed-width kernel; Taps > 0 makes the window's length known to the compiler.
// With SSE2 the four samples of a pixel are weighed at once in single precision; the packing
// saturates to 0..255.
template <int Taps>
void horizontalPass(const uint8_t* in, uint8_t* out, size_t outWidth, const Kernel& k) {
    const int taps = Taps > 0 ? Taps : k.taps;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (size_t o = 0; o < outWidth; ++o) {
        const uint8_t* p = in + size_t(k.first[o]) * 4;
        const float* w = &k.floatWeights[o * size_t(taps)];
        __m128 sum = _mm_setzero_ps();
        for (int i = 0; i < taps; ++i, p += 4) {
            int32_t word;
            std::memcpy(&word, p, 4);
            const __m128i bytes = _mm_cvtsi32_si128(word);
            const __m128i lanes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_cvtepi32_ps(lanes), _mm_set1_ps(w[i])));
        }
        const __m128i rounded = _mm_cvtps_epi32(sum);
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(rounded, zero), zero);
        const int32_t result = _mm_cvtsi128_si32(packed);
        std::memcpy(out + o * 4, &result, 4);
    }
#else
    for (size_t o = 0; o < outWidth; ++o) {
        const uint8_t* p = in + size_t(k.first[o]) * 4;
        const int32_t* w = &k.weights[o * size_t(taps)];
        int32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (int i = 0; i < taps; ++i, p += 4) {
            s0 += int32_t(p[0]) * w[i];
            s1 += int32_t(p[1]) * w[i];
            s2 += int32_t(p[2]) * w[i];
            s3 += int32_t(p[3]) * w[i];
        }
        uint8_t* q = out + o * 4;
        q[0] = clampSample(s0), q[1] = clampSample(s1), q[2] = clampSample(s2), q[3] = clampSample(s3);
    }
#endif
}

using HorizontalPass = void (*)(const uint8_t*, uint8_t*, size_t, const Kernel&);

HorizontalPass horizontalPassFor(int taps) {
    switch (taps) {
    case 3: return horizontalPass<3>;
    case 5: return horizontalPass<5>;
    case 7: return horizontalPass<7>;
    case 9: return horizontalPass<9>;
    case 11: return horizontalPass<11>;  // Lanczos shrinking by up to 5/3
    case 13: return horizontalPass<13>;
    default: return horizontalPass<0>;
    }
}

// The passes of one scaling, shared by the whole-bitmap and the row-by-row forms: the kernels and
// one source-wide row of scratch.
class ResamplePlan {
public:
    bool prepare(size_t srcWidth, size_t srcHeight, const MutableBitmapView& dst, ResampleFilter filter,
                 int alphaIndex) {
        dst_ = dst;
        alphaIndex_ = alphaIndex;
        sameWidth_ = srcWidth == dst.width;
        rowLength_ = srcWidth * 4;
        try {
            if (!sameWidth_) horizontal_ = makeKernel(srcWidth, dst.width, filter, true);
            vertical_ = makeKernel(srcHeight, dst.height, filter, false);
            accumulator_.resize(rowLength_);
            row_.resize(rowLength_);
        } catch (const std::bad_alloc&) {
            return false;
        }
        pass_ = sameWidth_ ? nullptr : horizontalPassFor(horizontal_.taps);
        return true;
    }

    // Source rows output row o reads: [first, first + count).
    size_t firstRow(size_t o) const { return size_t(vertical_.first[o]); }
    size_t endRow(size_t o) const { return size_t(vertical_.first[o] + vertical_.count[o]); }
    int verticalTaps() const { return vertical_.taps; }

    // Output row o from the source rows `sourceRow(y)` gives. Vertical pass first, into one row as
    // wide as the source, then the horizontal pass: when shrinking, the costlier horizontal pass
    // runs over the fewer rows.
    template <class SourceRow>
    void writeRow(size_t o, const SourceRow& sourceRow) {
        std::fill(accumulator_.begin(), accumulator_.end(), 1 << (kPrecisionBits - 1));
        const int32_t* w = &vertical_.weights[o * size_t(vertical_.taps)];
        for (size_t i = 0; i < size_t(vertical_.count[o]); ++i) {
            const uint8_t* in = sourceRow(firstRow(o) + i);
            const int32_t weight = w[i];
            for (size_t x = 0; x < rowLength_; ++x) accumulator_[x] += int32_t(in[x]) * weight;
        }
        uint8_t* out = dst_.pixels + o * dst_.rowBytes;
        uint8_t* verticalRow = sameWidth_ ? out : row_.data();
        for (size_t x = 0; x < rowLength_; ++x)
            verticalRow[x] = uint8_t(std::clamp(accumulator_[x] >> kPrecisionBits, 0, 255));
        if (!sameWidth_) pass_(row_.data(), out, dst_.width, horizontal_);
        if (alphaIndex_ >= 0 && alphaIndex_ < 4) {
            for (size_t x = 0; x < dst_.width; ++x) {
                uint8_t* p = out + x * 4;
                const uint8_t a = p[alphaIndex_];
                for (int c = 0; c < 4; ++c)
                    if (c != alphaIndex_ && p[c] > a) p[c] = a;
            }
        }
    }

private:
    MutableBitmapView dst_{};
    int alphaIndex_ = -1;
    bool sameWidth_ = false;
    size_t rowLength_ = 0;
    Kernel horizontal_, vertical_;
    std::vector<int32_t> accumulator_;
    std::vector<uint8_t> row_;
    HorizontalPass pass_ = nullptr;
};

}  // namespace

bool resample(const BitmapView& src, const MutableBitmapView& dst, ResampleFilter filter, int alphaIndex) {
    if (!src.pixels || !dst.pixels || src.width == 0 || src.height == 0 || dst.width == 0 || dst.height == 0)
        return false;
    ResamplePlan plan;
    if (!plan.prepare(src.width, src.height, dst, filter, alphaIndex)) return false;
    const auto sourceRow = [&](size_t y) { return src.pixels + y * src.rowBytes; };
    for (size_t o = 0; o < dst.height; ++o) plan.writeRow(o, sourceRow);
    return true;
}

struct RowResampler::State {
    ResamplePlan plan;
    size_t srcWidth = 0, srcHeight = 0, dstHeight = 0;
    // The last `ringRows` source rows received; row y lives in slot y % ringRows. A wide picture's
    // ring is mapped, so it goes back to the system with the resampler.
    PixelBuffer ring;
    size_t ringRows = 0;
    size_t received = 0;
    size_t written = 0;

    uint8_t* slot(size_t y) { return ring.data() + (y % ringRows) * srcWidth * 4; }
};

std::unique_ptr<RowResampler> RowResampler::make(size_t srcWidth, size_t srcHeight, const MutableBitmapView& dst,
                                                 ResampleFilter filter, int alphaIndex) {
    if (!dst.pixels || srcWidth == 0 || srcHeight == 0 || dst.width == 0 || dst.height == 0) return nullptr;
    auto state = std::make_unique<State>();
    if (!state->plan.prepare(srcWidth, srcHeight, dst, filter, alphaIndex)) return nullptr;
    state->srcWidth = srcWidth;
    state->srcHeight = srcHeight;
    state->dstHeight = dst.height;
    // An output row reads at most `taps` consecutive rows and is written as soon as its last row
    // has come, so older rows are never read again.
    state->ringRows = size_t(std::max(1, state->plan.verticalTaps()));
    size_t ringBytes = 0;
    if (!multiplyChecked(state->ringRows * 4, srcWidth, ringBytes)) return nullptr;
    state->ring = PixelBuffer::allocate(ringBytes);
    if (state->ring.empty()) return nullptr;
    return std::unique_ptr<RowResampler>(new RowResampler(std::move(state)));
}

RowResampler::RowResampler(std::unique_ptr<State> state) : state_(std::move(state)) {}
RowResampler::~RowResampler() = default;

size_t RowResampler::rowsReceived() const { return state_->received; }

uint8_t* RowResampler::nextRow() {
    State& s = *state_;
    return s.received < s.srcHeight ? s.slot(s.received) : nullptr;
}

void RowResampler::commitRow() {
    State& s = *state_;
    if (s.received >= s.srcHeight) return;
    ++s.received;
    const auto sourceRow = [&s](size_t y) { return s.slot(y); };
    while (s.written < s.dstHeight && s.plan.endRow(s.written) <= s.received) s.plan.writeRow(s.written++, sourceRow);
}

void RowResampler::finish() {
    while (uint8_t* row = nextRow()) {
        std::memset(row, 0, state_->srcWidth * 4);
        commitRow();
    }
}

}  // namespace platform::image
