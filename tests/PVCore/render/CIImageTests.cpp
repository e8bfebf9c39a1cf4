// Drawing slide items without OpenGL: CITransform's placement of an image by its centre, a
// view's contents as an image, and pixels drawn through a transform with an opacity.
#include <PVCore/model/PVSimpleTransform.h>
#include <PVCore/render/CIImage+VQAdditions.h>
#include <PVCore/render/CITransform.h>

#include <VQMedia/VQBitmapContext.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using platform::Rect;
using platform::image::GraphicsContext;
using platform::image::Image;
using platform::image::PixelFormat;
using platform::image::PlacedImage;

namespace {

using Pixel = std::array<int, 4>;  // A, R, G, B

// A width x height opaque picture, red in its left half and blue in its right half.
std::shared_ptr<const PlacedImage> redBlueImage(size_t width, size_t height) {
    std::vector<uint8_t> pixels(width * height * 4);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(y * width + x) * 4];
            const bool red = x < width / 2;
            p[0] = 255, p[1] = red ? 255 : 0, p[2] = 0, p[3] = red ? 0 : 255;
        }
    return PlacedImage::make(Image::copyOf(pixels.data(), width, height, width * 4, PixelFormat::ARGB));
}

// The pixel at user-space (x, y), y up, of an A, R, G, B bitmap.
Pixel pixelAt(const VQBitmapContext& bitmap, long x, long y) {
    const uint8_t* p = bitmap.buffer() + (long(bitmap.height()) - 1 - y) * bitmap.rowBytes() + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

struct FillingView {
    explicit FillingView(Rect bounds, bool fill = false) : bounds_(bounds), fill(fill) {}
    Rect bounds() const { return bounds_; }
    void drawRect(const Rect& rect, GraphicsContext& context) {
        drawnRect = rect;
        if (!fill) return;
        context.setFillColor(0, 1, 0, 1);
        context.fillRect(Rect::make(bounds_.origin.x, bounds_.origin.y, 1, 1));  // the lower-left pixel
    }
    Rect bounds_;
    bool fill = false;
    Rect drawnRect;
};

}  // namespace

TEST(CITransformTests, IdentityCentresTheImageOnTheOriginUnturned) {
    const auto placed = CITransform::transform()->transformedImageForImage(redBlueImage(100, 50));
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->extent(), Rect::make(-50, -25, 100, 50));
    EXPECT_TRUE(placed->transform().isAxisAligned());
    EXPECT_EQ(placed->transform().a, 1);
    EXPECT_EQ(placed->transform().d, 1);
    EXPECT_FALSE(CITransform::transform()->transformedImageForImage(nullptr));
}

TEST(CITransformTests, ScalesThenRotatesThenMovesAboutTheCentre) {
    const auto model = PVSimpleTransform::transformWithPosition({300, 200}, 2, 90);
    const auto transform = CITransform::transformWithTransform(*model);
    // A point is scaled, rotated (counter-clockwise, y up), then moved.
    const platform::Point p = transform->affineTransform().apply({10, 0});
    EXPECT_NEAR(p.x, 300, 1e-9);
    EXPECT_NEAR(p.y, 220, 1e-9);

    const auto placed = transform->transformedImageForImage(redBlueImage(100, 50));
    ASSERT_TRUE(placed);
    const Rect extent = placed->extent();
    EXPECT_NEAR(extent.size.width, 100, 1e-9);
    EXPECT_NEAR(extent.size.height, 200, 1e-9);
    EXPECT_NEAR(extent.midX(), 300, 1e-9);
    EXPECT_NEAR(extent.midY(), 200, 1e-9);
}

TEST(CIImageAdditionsTests, DrawsTurnedZoomedAndHalfTransparentIntoABitmapContext) {
    auto bitmap = VQBitmapContext::bitmapContextWithBuffer(nullptr, 600, 400, 0);
    ASSERT_TRUE(bitmap && bitmap->context());
    const auto model = PVSimpleTransform::transformWithPosition({300, 200}, 2, 90);
    drawWithPVTransform(redBlueImage(100, 50), *model, 0.5, *bitmap->context());

    int wrong = 0;
    for (long y = 0; y < 400; ++y)
        for (long x = 0; x < 600; ++x) {
            const Pixel p = pixelAt(*bitmap, x, y);
            const bool inside = x >= 250 && x < 350 && y >= 100 && y < 300;
            if (!inside) {
                if (p != Pixel{0, 0, 0, 0} && ++wrong < 5) ADD_FAILURE() << "outside pixel at " << x << ", " << y;
                continue;
            }
            // The image's edges and the seam between its halves are blended: look inside them.
            if (x < 252 || x >= 348 || y < 102 || y >= 298 || (y >= 198 && y < 202)) continue;
            const Pixel expected = y < 200 ? Pixel{128, 128, 0, 0} : Pixel{128, 0, 0, 128};
            for (int i = 0; i < 4; ++i)
                if (std::abs(p[i] - expected[i]) > 1 && ++wrong < 5)
                    ADD_FAILURE() << "pixel at " << x << ", " << y << " component " << i << " is " << p[i];
        }
    EXPECT_EQ(wrong, 0);
    // The context's state is as it was: an untransformed fill lands where it is asked.
    bitmap->context()->setFillColor(1, 1, 1, 1);
    bitmap->context()->fillRect(Rect::make(0, 0, 1, 1));
    EXPECT_EQ(pixelAt(*bitmap, 0, 0), (Pixel{255, 255, 255, 255}));
}

TEST(CIImageAdditionsTests, ImageOfAViewIsItsBoundsDrawnOnTransparency) {
    FillingView empty{Rect::make(10, 20, 30.5, 40)};
    const auto nothing = imageWithView(empty);
    ASSERT_TRUE(nothing && nothing->bitmap());
    EXPECT_EQ(nothing->extent(), Rect::make(0, 0, 31, 40));
    EXPECT_EQ(empty.drawnRect, empty.bounds());
    const auto& blank = *nothing->bitmap();
    for (size_t y = 0; y < blank.height(); ++y)
        for (size_t x = 0; x < blank.width() * 4; ++x) ASSERT_EQ(blank.row(y)[x], 0) << x / 4 << ", " << y;

    // The bounds' origin is the bitmap's lower-left corner.
    FillingView filling{Rect::make(10, 20, 4, 3), true};
    const auto image = imageWithView(filling);
    ASSERT_TRUE(image);
    const auto argb = image->bitmap()->converted(PixelFormat::ARGB);
    const uint8_t* lowerLeft = argb->row(argb->height() - 1);
    EXPECT_EQ((Pixel{lowerLeft[0], lowerLeft[1], lowerLeft[2], lowerLeft[3]}), (Pixel{255, 0, 255, 0}));
    const uint8_t* upperLeft = argb->row(0);
    EXPECT_EQ(upperLeft[0], 0);

    FillingView sizeless{Rect::make(0, 0, 0, 10)};
    EXPECT_FALSE(imageWithView(sizeless));
}
