#include <Platform/image/Resampler.h>

#include <Platform/image/PixelBuffer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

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

// Per output position, the first input sample and its fixed-point weights (`taps` slots each).
struct Kernel {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int32_t> weights;
    int taps = 0;
};

Kernel makeKernel(size_t inSize, size_t outSize, ResampleFilter filter) {
    Kernel k;
    const double scale = double(inSize) / double(outSize);
    const double filterScale = std::max(scale, 1.0);
    const double support = filterSupport(filter) * filterScale;
    k.taps = int(std::ceil(support)) * 2 + 1;
    k.first.resize(outSize);
    k.count.resize(outSize);
    k.weights.assign(outSize * size_t(k.taps), 0);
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
        k.first[o] = lo;
        k.count[o] = n;
        for (int i = 0; i < n; ++i)
            k.weights[o * size_t(k.taps) + size_t(i)] = int32_t(std::lround(w[size_t(i)] / total * (1 << kPrecisionBits)));
    }
    return k;
}

// Sums of 8-bit samples times weights whose magnitudes add up to at most about 1.3 x 2^22 stay
// inside 32 bits.
inline uint8_t clampSample(int32_t sum) {
    sum = (sum + (1 << (kPrecisionBits - 1))) >> kPrecisionBits;
    return uint8_t(std::clamp<int32_t>(sum, 0, 255));
}

void horizontalPass(const uint8_t* in, uint8_t* out, size_t outWidth, const Kernel& k) {
    for (size_t o = 0; o < outWidth; ++o) {
        const uint8_t* p = in + size_t(k.first[o]) * 4;
        const int32_t* w = &k.weights[o * size_t(k.taps)];
        int32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (int i = 0; i < k.count[o]; ++i, p += 4) {
            s0 += int32_t(p[0]) * w[i];
            s1 += int32_t(p[1]) * w[i];
            s2 += int32_t(p[2]) * w[i];
            s3 += int32_t(p[3]) * w[i];
        }
        uint8_t* q = out + o * 4;
        q[0] = clampSample(s0), q[1] = clampSample(s1), q[2] = clampSample(s2), q[3] = clampSample(s3);
    }
}

}  // namespace

bool resample(const BitmapView& src, const MutableBitmapView& dst, ResampleFilter filter, int alphaIndex) {
    if (!src.pixels || !dst.pixels || src.width == 0 || src.height == 0 || dst.width == 0 || dst.height == 0)
        return false;
    const bool sameWidth = src.width == dst.width;
    Kernel horizontal, vertical;
    try {
        if (!sameWidth) horizontal = makeKernel(src.width, dst.width, filter);
        vertical = makeKernel(src.height, dst.height, filter);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const size_t rowLength = dst.width * 4;
    const size_t ringRows = size_t(vertical.taps);
    PixelBuffer ring = PixelBuffer::allocate(rowLength * ringRows);
    std::vector<int32_t> accumulator;
    try {
        accumulator.resize(rowLength);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (ring.empty()) return false;

    auto slot = [&](size_t y) { return ring.data() + (y % ringRows) * rowLength; };
    size_t nextRow = 0;  // the next source row to pass horizontally
    for (size_t o = 0; o < dst.height; ++o) {
        const size_t first = size_t(vertical.first[o]);
        const size_t end = first + size_t(vertical.count[o]);
        for (nextRow = std::max(nextRow, first); nextRow < end; ++nextRow) {
            const uint8_t* in = src.pixels + nextRow * src.rowBytes;
            if (sameWidth)
                std::memcpy(slot(nextRow), in, rowLength);
            else
                horizontalPass(in, slot(nextRow), dst.width, horizontal);
        }
        std::fill(accumulator.begin(), accumulator.end(), 1 << (kPrecisionBits - 1));
        const int32_t* w = &vertical.weights[o * size_t(vertical.taps)];
        for (size_t i = 0; i < size_t(vertical.count[o]); ++i) {
            const uint8_t* row = slot(first + i);
            const int32_t weight = w[i];
            for (size_t x = 0; x < rowLength; ++x) accumulator[x] += int32_t(row[x]) * weight;
        }
        uint8_t* out = dst.pixels + o * dst.rowBytes;
        for (size_t x = 0; x < rowLength; ++x)
            out[x] = uint8_t(std::clamp(accumulator[x] >> kPrecisionBits, 0, 255));
        if (alphaIndex >= 0 && alphaIndex < 4) {
            for (size_t x = 0; x < dst.width; ++x) {
                uint8_t* p = out + x * 4;
                const uint8_t a = p[alphaIndex];
                for (int c = 0; c < 4; ++c)
                    if (c != alphaIndex && p[c] > a) p[c] = a;
            }
        }
    }
    return true;
}

}  // namespace platform::image
