// VQBitmapContext: construction rules and refusals, drawing and erasing, colour correction,
// sub-sampling, alpha fill, flips and PNG output.
#include <VQMedia/VQBitmapContext.h>

#include <Platform/image/ImageSource.h>

#include <tests/support/ImageFixtures.h>
#include <tests/support/LogCapture.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using platform::Color;
using platform::Rect;
using pvtest::Pixel;

namespace {

// Checks a bitmap context by drawing into it, running its own operations or writing raw bytes,
// then comparing the memory that results. The two helpers here find a pixel at y * rowBytes + x *
// 4, so they stay right when rows are padded and after sub-sampling shortens them. Pixels are read
// as stored: alpha first, premultiplied, row 0 at the top. Steps within a test build on one
// another, so their order matters.
Pixel pixel(const VQBitmapContext& c, size_t x, size_t y) {
    const uint8_t* p = c.buffer() + y * c.rowBytes() + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

void setPixel(VQBitmapContext& c, size_t x, size_t y, Pixel value) {
    std::copy(value.begin(), value.end(), c.buffer() + y * c.rowBytes() + x * 4);
}

}  // namespace

TEST(VQBitmapContext, OwnedBufferAndDefaultRowBytes) {
    auto c = VQBitmapContext::bitmapContextWithBuffer(nullptr, 100, 50, 0);
    ASSERT_NE(c, nullptr);
    // A row length of 0 asks for the default: 100 pixels need 400 bytes, and 416 is the next
    // multiple of 32. Fifty such rows make the 20800 bytes checked below, padding included.
    EXPECT_EQ(c->rowBytes(), 416u);
    EXPECT_TRUE(c->ownsBuffer());
    EXPECT_TRUE(std::all_of(c->buffer(), c->buffer() + 20800, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(c->colorspace()->isSRGB());
    EXPECT_EQ(c->format(), platform::image::PixelFormat::ARGB);

    // Narrow widths leave padding larger than the width: still alpha first.
    for (unsigned long width : {1ul, 3ul, 5ul}) {
        auto narrow = VQBitmapContext::bitmapContextWithBuffer(nullptr, width, 2, 0);
        ASSERT_NE(narrow, nullptr) << width;
        EXPECT_EQ(narrow->rowBytes(), 32u);
        narrow->eraseToColor(Color::rgb(0, 0, 1, 1));
        EXPECT_EQ(pixel(*narrow, width - 1, 1), pvtest::kBlue);
    }

    // A lent buffer is used, not owned.
    std::vector<uint8_t> memory(8 * 4 * 2);
    auto lent = VQBitmapContext::bitmapContextWithBuffer(memory.data(), 8, 2, 32);
    ASSERT_NE(lent, nullptr);
    EXPECT_FALSE(lent->ownsBuffer());
    EXPECT_EQ(lent->buffer(), memory.data());
}

TEST(VQBitmapContext, Refusals) {
    pvtest::LogCapture log;
    struct Case {
        unsigned long width, height, rowBytes;
        const char* logged;
    };
    // 39 is one byte short of ten 4-byte pixels. 2^62 by 4 is 2^64 pixels, which wraps to 0 in 64
    // bits, so a size check made after multiplying would let it through. The last size comes to
    // 2^31 bytes.
    const Case cases[] = {
        {0, 10, 0, "inWidth is 0..."},
        {10, 0, 0, "inHeight is 0..."},
        {10, 10, 39, "Failed to create bitmap context..."},
        {1ul << 62, 4, 0, "too large"},
        {1ul << 15, 1ul << 14, 0, "too large"},  // 2^29 pixels
    };
    std::vector<uint8_t> memory(1024);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        EXPECT_EQ(VQBitmapContext::bitmapContextWithBuffer(c.rowBytes == 39 ? memory.data() : nullptr, c.width,
                                                           c.height, c.rowBytes),
                  nullptr);
        EXPECT_TRUE(log.contains(c.logged));
    }
    EXPECT_EQ(VQBitmapContext::bitmapContextWithBuffer(nullptr, 4, 4, 0, platform::image::ColorSpace::gray()), nullptr);
}

TEST(VQBitmapContext, DrawingEraseAndImage) {
    auto c = VQBitmapContext::bitmapContextWithBuffer(nullptr, 4, 4, 16);
    c->context()->setFillColor(0, 1, 0, 1);
    c->context()->fillRect(Rect::make(0, 0, 4, 2));  // the bottom half: memory rows 2 and 3
    EXPECT_EQ(pixel(*c, 0, 3), pvtest::kGreen);
    EXPECT_EQ(pixel(*c, 0, 0), (Pixel{0, 0, 0, 0}));

    c->eraseToColor(Color::rgb(1, 0, 0, 0.5));  // replaces, not blends
    for (size_t y = 0; y < 4; ++y)
        for (size_t x = 0; x < 4; ++x) {
            // Blending over the opaque green of rows 2 and 3 would leave alpha at 255 and some
            // green. Red matches alpha because it is premultiplied: 1 * 0.5 * 255 = 127.5, and the
            // tolerance accepts either rounding.
            Pixel p = pixel(*c, x, y);
            EXPECT_NEAR(p[0], 128, 1);
            EXPECT_NEAR(p[1], 128, 1);
            EXPECT_EQ(p[2], 0);
            EXPECT_EQ(p[3], 0);
        }
    auto image = c->image();
    ASSERT_NE(image, nullptr);
    setPixel(*c, 0, 0, pvtest::kWhite);  // the image is a copy
    EXPECT_NEAR(pvtest::pixelAt(*image, 0, 0)[0], 128, 1);
}

TEST(VQBitmapContext, ColorCorrection) {
    auto c = VQBitmapContext::bitmapContextWithBuffer(nullptr, 2, 1, 8);
    setPixel(*c, 0, 0, pvtest::kRed);
    setPixel(*c, 1, 0, {128, 100, 50, 25});
    const std::vector<uint8_t> before(c->buffer(), c->buffer() + 8);
    c->colorCorrectWithRedFactor(1, 1, 1, 1, 1);
    EXPECT_EQ(std::vector<uint8_t>(c->buffer(), c->buffer() + 8), before);

    c->colorCorrectWithRedFactor(1, 1, 1, 0, 1);
    // The numbers fit the weights 0.299, 0.587 and 0.114: red becomes 0.299 * 255 = 76, green
    // 0.299 * 76 = 23, blue 0.299 * 76 + 0.587 * 23 = 36. With the old values used throughout, all
    // three would be 76.
    EXPECT_EQ(pixel(*c, 0, 0), (Pixel{255, 76, 23, 36}));  // each line uses the new values before it
    EXPECT_EQ(pixel(*c, 1, 0)[0], 128);                     // alpha untouched

    // Gamma and clamping: doubled red saturates, gamma 2 darkens.
    setPixel(*c, 0, 0, {255, 200, 128, 64});
    c->colorCorrectWithRedFactor(2, 1, 1, 1, 2);
    Pixel p = pixel(*c, 0, 0);
    // 200 doubled is 400, held at 255, and full scale stays full under gamma. The 128 becomes
    // 0.502 squared times 255, about 64.25, stored as 64.
    EXPECT_EQ(p[1], 255);
    EXPECT_EQ(p[2], uint8_t((128 / 255.0) * (128 / 255.0) * 255 + 0.5));
}

TEST(VQBitmapContext, SubSamplingAlphaFillAndFlips) {
    auto c = VQBitmapContext::bitmapContextWithBuffer(nullptr, 5, 5, 0);
    // Red holds the column and green the row, so a pixel still tells where it came from after
    // sampling and flipping.
    for (uint8_t y = 0; y < 5; ++y)
        for (uint8_t x = 0; x < 5; ++x) setPixel(*c, x, y, {255, x, y, 7});
    c->fillAlphaWithValue(9);  // padding groups too
    EXPECT_EQ(c->buffer()[c->rowBytes() - 4], 9);
    c->subSampleWithFactor(2);
    // 5 / 2 drops the fifth column and row, and the new rows are packed at 2 * 4 bytes, not
    // rounded up to 32.
    EXPECT_EQ(c->width(), 2u);
    EXPECT_EQ(c->height(), 2u);
    EXPECT_EQ(c->rowBytes(), 8u);
    EXPECT_EQ(c->format(), platform::image::PixelFormat::XRGB);
    ASSERT_NE(c->context(), nullptr);
    // Each result is the top-left pixel of its 2 x 2 block, not an average, so columns and rows 0
    // and 2 survive.
    EXPECT_EQ(pixel(*c, 0, 0), (Pixel{9, 0, 0, 7}));
    EXPECT_EQ(pixel(*c, 1, 0), (Pixel{9, 2, 0, 7}));
    EXPECT_EQ(pixel(*c, 0, 1), (Pixel{9, 0, 2, 7}));
    EXPECT_EQ(pixel(*c, 1, 1), (Pixel{9, 2, 2, 7}));

    pvtest::LogCapture log;
    c->subSampleWithFactor(0);
    EXPECT_TRUE(log.contains("factor 0 refused"));
    EXPECT_EQ(c->width(), 2u);

    // The two flips add up to a half turn, which is why the pixel that began at (0, 0) is expected
    // at (1, 1) in the end.
    c->flipVertical();
    EXPECT_EQ(pixel(*c, 0, 0), (Pixel{9, 0, 2, 7}));
    c->flipHorizotal();
    EXPECT_EQ(pixel(*c, 0, 0), (Pixel{9, 2, 2, 7}));
    EXPECT_EQ(pixel(*c, 1, 1), (Pixel{9, 0, 0, 7}));
}

TEST(VQBitmapContext, SavesPNG) {
    pvtest::TemporaryDirectory folder;
    auto c = VQBitmapContext::bitmapContextWithBuffer(nullptr, 6, 3, 0);
    c->eraseToColor(Color::rgb(0.2, 0.4, 0.6, 0.5));
    const std::string path = (folder / "out.png").string();
    ASSERT_TRUE(c->savePNGFileAtPath(path));
    EXPECT_FALSE(c->savePNGFileAtPath((folder / "missing" / "out.png").string()));
    auto decoded = platform::image::ImageSource::make(pvtest::readFile(path))->image(0);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->width(), 6u);
    Pixel original = pixel(*c, 5, 2), back = pvtest::pixelAt(*decoded, 5, 2);
    // PNG stores colour that is not multiplied by alpha, so saving divides and loading multiplies
    // again; the rounding at alpha 128 needs the tolerance of 1.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(back[size_t(i)], original[size_t(i)], 1) << i;
}
