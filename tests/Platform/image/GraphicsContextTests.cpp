// GraphicsContext: y-up user space over top-down memory, fills with blend modes, alpha and clip,
// and images drawn into rectangles with each interpolation.
#include <Platform/image/GraphicsContext.h>

#include <tests/support/ImageFixtures.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace platform;
using namespace platform::image;
using pvtest::Pixel;

namespace {

struct Canvas {
    size_t width, height;
    std::vector<uint8_t> memory;
    std::unique_ptr<GraphicsContext> context;
    Canvas(size_t w, size_t h, PixelFormat format = PixelFormat::ARGB) : width(w), height(h), memory(w * h * 4) {
        context = GraphicsContext::make(memory.data(), w, h, w * 4, format);
    }
    Pixel at(size_t x, size_t y) const {
        const uint8_t* p = &memory[(y * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

}  // namespace

TEST(GraphicsContext, UserSpaceIsYUpOverTopDownMemory) {
    Canvas c(10, 10);
    c.context->setFillColor(1, 0, 0, 1);
    c.context->fillRect(Rect::make(0, 0, 10, 5));  // the bottom half
    EXPECT_EQ(c.at(0, 0), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(c.at(9, 4), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(c.at(0, 5), pvtest::kRed);
    EXPECT_EQ(c.at(9, 9), pvtest::kRed);
}

TEST(GraphicsContext, BlendModesAlphaAndClip) {
    Canvas c(4, 4);
    c.context->setFillColor(0, 0, 1, 1);
    c.context->fillRect(Rect::make(0, 0, 4, 4));
    // Normal blending of half-transparent red over blue; copy replaces, alpha included.
    c.context->setFillColor(1, 0, 0, 0.5);
    c.context->fillRect(Rect::make(0, 0, 2, 4));
    EXPECT_NEAR(c.at(0, 0)[0], 255, 1);
    EXPECT_NEAR(c.at(0, 0)[1], 128, 1);
    EXPECT_NEAR(c.at(0, 0)[3], 127, 1);
    c.context->setBlendMode(GraphicsContext::BlendMode::Copy);
    c.context->fillRect(Rect::make(2, 0, 2, 4));
    EXPECT_NEAR(c.at(3, 0)[0], 128, 1);
    EXPECT_NEAR(c.at(3, 0)[1], 128, 1);
    EXPECT_EQ(c.at(3, 0)[3], 0);

    // State: alpha and clip come back with restore.
    c.context->setBlendMode(GraphicsContext::BlendMode::Copy);
    c.context->saveGState();
    c.context->clipToRect(Rect::make(0, 3, 1, 1));  // the top-left pixel
    c.context->setAlpha(0.25);
    c.context->setFillColor(1, 1, 1, 1);
    c.context->fillRect(Rect::make(0, 0, 4, 4));
    c.context->restoreGState();
    EXPECT_NEAR(c.at(0, 0)[0], 64, 1);
    EXPECT_NEAR(c.at(1, 0)[1], 128, 1);  // outside the clip, unchanged
    c.context->fillRect(Rect::make(0, 0, 4, 4));  // the fill colour came back too
    EXPECT_NEAR(c.at(1, 1)[0], 128, 1);
    EXPECT_EQ(c.at(1, 1)[2], 0);
}

TEST(GraphicsContext, ScaledImagesHaveNoRimAndStayPremultiplied) {
    auto tiny = pvtest::quadrantImage(2, 2);
    for (auto quality : {GraphicsContext::InterpolationQuality::None, GraphicsContext::InterpolationQuality::Default,
                         GraphicsContext::InterpolationQuality::High}) {
        SCOPED_TRACE(int(quality));
        Canvas c(200, 200);
        c.context->setInterpolationQuality(quality);
        c.context->drawImage(Rect::make(0, 0, 200, 200), *tiny);
        for (size_t i = 0; i < 200; ++i) {
            EXPECT_EQ(c.at(i, 0)[0], 255) << i;
            EXPECT_EQ(c.at(0, i)[0], 255) << i;
            EXPECT_EQ(c.at(i, 199)[0], 255) << i;
            EXPECT_EQ(c.at(199, i)[0], 255) << i;
        }
        EXPECT_EQ(c.at(0, 0), pvtest::kRed);
        EXPECT_EQ(c.at(199, 0), pvtest::kGreen);
        EXPECT_EQ(c.at(0, 199), pvtest::kBlue);
        EXPECT_EQ(c.at(199, 199), pvtest::kWhite);
    }
    // Shrinking with Lanczos over hard transparent edges never leaves colour above alpha.
    PixelBuffer stripes = PixelBuffer::allocate(64 * 64 * 4);
    for (size_t i = 0; i < 64 * 64; ++i)
        if ((i % 64) / 4 % 2 == 0) std::memcpy(stripes.data() + i * 4, pvtest::kWhite.data(), 4);
    auto striped = Image::make(64, 64, 256, PixelFormat::ARGB, std::move(stripes));
    Canvas c(24, 24);
    c.context->setInterpolationQuality(GraphicsContext::InterpolationQuality::High);
    c.context->drawImage(Rect::make(0, 0, 24, 24), *striped);
    for (size_t y = 0; y < 24; ++y)
        for (size_t x = 0; x < 24; ++x) {
            Pixel p = c.at(x, y);
            EXPECT_LE(std::max({p[1], p[2], p[3]}), p[0]) << x << "," << y;
        }
}

TEST(GraphicsContext, ImagesFollowTheTransformAndTheRectangle) {
    // An image drawn at an offset and flipped by the transform lands where the transform says.
    auto picture = pvtest::quadrantImage(4, 4);
    Canvas c(8, 8, PixelFormat::BGRA);
    c.context->translateCTM(8, 0);
    c.context->scaleCTM(-1, 1);  // mirror left to right
    c.context->drawImage(Rect::make(0, 4, 4, 4), *picture);
    auto bgra = [&](size_t x, size_t y) {
        Pixel p = c.at(x, y);
        return Pixel{p[3], p[2], p[1], p[0]};
    };
    EXPECT_EQ(bgra(7, 0), pvtest::kRed);    // the picture's top left, mirrored to the right
    EXPECT_EQ(bgra(4, 0), pvtest::kGreen);
    EXPECT_EQ(bgra(7, 3), pvtest::kBlue);
    EXPECT_EQ(bgra(0, 0), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(bgra(7, 4), (Pixel{0, 0, 0, 0}));

    // Half-pixel edges are covered in part.
    Canvas half(4, 1);
    half.context->setFillColor(1, 1, 1, 1);
    half.context->fillRect(Rect::make(0.5, 0, 2, 1));
    EXPECT_NEAR(half.at(0, 0)[0], 128, 10);  // pixman samples coverage on a grid
    EXPECT_EQ(half.at(1, 0)[0], 255);
    EXPECT_NEAR(half.at(2, 0)[0], 128, 10);
}

TEST(GraphicsContext, RefusesUnusableMemory) {
    std::vector<uint8_t> memory(64);
    EXPECT_EQ(GraphicsContext::make(memory.data(), 0, 4, 16, PixelFormat::ARGB), nullptr);
    EXPECT_EQ(GraphicsContext::make(memory.data(), 4, 4, 15, PixelFormat::ARGB), nullptr);
    EXPECT_EQ(GraphicsContext::make(nullptr, 4, 4, 16, PixelFormat::ARGB), nullptr);
}

TEST(GraphicsContext, StrokeRectCentresTheLineOnTheEdgeAndCoversCornersOnce) {
    Canvas c(10, 10);
    c.context->setFillColor(0, 1, 0, 0.5);
    c.context->strokeRect(Rect::make(2, 2, 6, 6), 2);
    // The line spans 1..3 and 7..9 on each axis; inside and outside stay clear.
    for (auto [x, y] : std::vector<std::pair<size_t, size_t>>{{1, 1}, {8, 8}, {1, 8}, {8, 1}, {5, 1}, {1, 5}})
        EXPECT_NEAR(c.at(x, y)[0], 128, 1) << x << "," << y;  // half alpha, not doubled at the corners
    for (auto [x, y] : std::vector<std::pair<size_t, size_t>>{{0, 0}, {9, 9}, {5, 5}, {3, 3}, {6, 6}})
        EXPECT_EQ(c.at(x, y)[0], 0) << x << "," << y;
    c.context->strokeRect(Rect::make(2, 2, 6, 6), 0);  // no width: nothing
}
