// Resampler: the row-by-row form gives exactly the whole-bitmap result, and a JPEG decoded to a size
// streams through it without ever holding the frame at the decoded size.
#include <Platform/image/ImageSource.h>
#include <Platform/image/PixelBuffer.h>
#include <Platform/image/Resampler.h>

#include <tests/support/ImageFixtures.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace platform;
using namespace platform::image;

namespace {

// Premultiplied noise: colour never above alpha.
std::vector<uint8_t> noise(size_t width, size_t height, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels(width * height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        const uint8_t alpha = uint8_t(random());
        pixels[i + 3] = alpha;
        for (int c = 0; c < 3; ++c) pixels[i + size_t(c)] = uint8_t(alpha ? random() % (alpha + 1u) : 0);
    }
    return pixels;
}

}  // namespace

TEST(Resampler, RowByRowEqualsTheWholeBitmap) {
    struct Case {
        size_t sw, sh, dw, dh;
        ResampleFilter filter;
    };
    const Case cases[] = {
        {2250, 9, 1620, 6, ResampleFilter::Triangle},  // the 3/8 screen fit, a few rows
        {97, 61, 40, 25, ResampleFilter::Lanczos3},    // shrink, negative lobes
        {31, 17, 80, 53, ResampleFilter::Lanczos3},    // grow: many output rows per source row
        {64, 48, 64, 20, ResampleFilter::Box},         // height only
        {50, 1, 7, 3, ResampleFilter::Triangle},       // one source row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        const std::vector<uint8_t> source = noise(c.sw, c.sh, uint32_t(c.sw * 7 + c.sh));
        std::vector<uint8_t> whole(c.dw * c.dh * 4), rows(c.dw * c.dh * 4, 0xAB);
        ASSERT_TRUE(resample({source.data(), c.sw, c.sh, c.sw * 4}, {whole.data(), c.dw, c.dh, c.dw * 4}, c.filter, 3));
        auto resampler = RowResampler::make(c.sw, c.sh, {rows.data(), c.dw, c.dh, c.dw * 4}, c.filter, 3);
        ASSERT_NE(resampler, nullptr);
        for (size_t y = 0; y < c.sh; ++y) {
            uint8_t* row = resampler->nextRow();
            ASSERT_NE(row, nullptr);
            std::memcpy(row, source.data() + y * c.sw * 4, c.sw * 4);
            resampler->commitRow();
        }
        EXPECT_EQ(resampler->nextRow(), nullptr);
        EXPECT_EQ(rows, whole);
    }
}

TEST(Resampler, MissingRowsComeAsTransparent) {
    const std::vector<uint8_t> source = noise(40, 30, 5);
    std::vector<uint8_t> padded = source;
    std::fill(padded.begin() + 40 * 4 * 12, padded.end(), 0);
    std::vector<uint8_t> whole(20 * 15 * 4), rows(20 * 15 * 4);
    ASSERT_TRUE(resample({padded.data(), 40, 30, 160}, {whole.data(), 20, 15, 80}, ResampleFilter::Triangle, 3));
    auto resampler = RowResampler::make(40, 30, {rows.data(), 20, 15, 80}, ResampleFilter::Triangle, 3);
    for (size_t y = 0; y < 12; ++y) {
        std::memcpy(resampler->nextRow(), source.data() + y * 160, 160);
        resampler->commitRow();
    }
    resampler->finish();
    EXPECT_EQ(resampler->rowsReceived(), 30u);
    EXPECT_EQ(rows, whole);
}

// A 3000 x 3000 JPEG decoded to 1400 x 1400 decodes at 1/2 (1500 x 1500, 9 MB) and is scaled on
// the way: the memory rise stays far below that frame, and the picture is what scaling the whole
// half-size frame gives.
TEST(Resampler, AJPEGDecodedToASizeNeverHoldsTheDecodedFrame) {
    const Data jpeg = pvtest::encodeJPEG(*pvtest::quadrantImage(3000, 3000), 0.8);
    auto source = ImageSource::make(jpeg);
    ASSERT_NE(source, nullptr);
    std::vector<uint8_t> streamed(1400 * 1400 * 4, 1);
    pvtest::resetPeakResident();
    const size_t before = pvtest::peakResidentBytes();
    ASSERT_TRUE(source->decode(0, 1400, 1400, PixelFormat::BGRA, streamed.data(), 1400 * 4));
    EXPECT_LT(pvtest::peakResidentBytes() - before, size_t(4) << 20);

    auto half = source->thumbnail(0, {.maxPixelSize = 1500, .fromImageAlways = true, .format = PixelFormat::BGRA});
    ASSERT_NE(half, nullptr);
    ASSERT_EQ(half->width(), 1500u);
    std::vector<uint8_t> whole(1400 * 1400 * 4);
    ASSERT_TRUE(resample({half->pixels(), 1500, 1500, half->rowBytes()}, {whole.data(), 1400, 1400, 1400 * 4},
                         ResampleFilter::Triangle, 3));
    EXPECT_EQ(streamed, whole);
}

TEST(Resampler, AWidePicturesScratchRowsAreMappedAndGoBackWithTheResampler) {
    // 8000 pixels a row shrunk eight times: the vertical filter spans dozens of source rows, well
    // above the size from which scratch memory is mapped.
    std::vector<uint8_t> out(1000 * 500 * 4);
    const size_t before = PixelBuffer::mappedBytes();
    auto resampler = RowResampler::make(8000, 4000, {out.data(), 1000, 500, 1000 * 4}, ResampleFilter::Lanczos3, 3);
    ASSERT_NE(resampler, nullptr);
    EXPECT_GT(PixelBuffer::mappedBytes() - before, PixelBuffer::kMappedThreshold);
    resampler.reset();
    EXPECT_EQ(PixelBuffer::mappedBytes(), before);
}
