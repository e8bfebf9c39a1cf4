// Views drawn into their own backing store, with no window: the tree at the view's origin, each
// subview clipped to its frame, the needs-display flag, focus locking and scaled images.
#include <Platform/app/View.h>
#include <Platform/image/Image.h>
#include <tests/support/LogCapture.h>

#include <cairo.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

using platform::Rect;
using platform::app::View;
using platform::image::Image;
using platform::image::PixelFormat;

namespace {

using Pixel = std::array<int, 4>;  // a, r, g, b

// Fills its bounds with one opaque colour and counts its drawings.
class SwatchView : public View {
public:
    SwatchView(const Rect& frame, double r, double g, double b) : View(frame), rgb_{r, g, b} {}
    // cairo_paint covers the whole clip, so the checks beside the swatch rely on the caller having
    // clipped to the frame.
    void draw(cairo_t* cr) override {
        ++draws;
        cairo_set_source_rgb(cr, rgb_[0], rgb_[1], rgb_[2]);
        cairo_paint(cr);
    }
    int draws = 0;

private:
    std::array<double, 3> rgb_;
};

// The channel offsets come from the image's format, so the result is in the order a, r, g, b
// however the bytes are stored. It takes four bytes per pixel, and x and y have to lie inside the
// image.
Pixel pixelAt(const Image& image, size_t x, size_t y) {
    const uint8_t* p = image.row(y) + x * 4;
    const auto l = platform::image::layoutOf(image.format());
    return {p[l.alpha], p[l.red], p[l.green], p[l.blue]};
}

TEST(ViewTest, TheTreeIsDrawnIntoTheBackingStoreOnlyWhenItNeedsDisplay) {
    // The origin is not 0 on purpose: the frame's position must not shift what is drawn into the
    // view's own store.
    auto root = std::make_shared<View>(Rect::make(100, 100, 40, 30));
    // A subview reaching past the root's right edge, and a hidden one over it.
    auto red = std::make_shared<SwatchView>(Rect::make(30, 5, 20, 10), 1, 0, 0);
    // Covers the whole root and comes last, so a single drawing of it would turn the checked
    // pixels green.
    auto hidden = std::make_shared<SwatchView>(Rect::make(0, 0, 40, 30), 0, 1, 0);
    hidden->setHidden(true);
    root->addSubview(red);
    root->addSubview(hidden);
    EXPECT_FALSE(root->backingImage()) << "nothing drawn yet";

    ASSERT_TRUE(root->needsDisplay());
    root->displayIfNeeded();
    auto image = root->backingImage();
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), (platform::Size{40, 30}));
    // Of the swatch's columns 30 to 49 the store keeps 30 to 39, in rows 5 to 14. So (35, 10) is
    // red, (29, 10) is one column too far left and (35, 20) is below it.
    EXPECT_EQ(pixelAt(*image, 35, 10), (Pixel{255, 255, 0, 0})) << "the subview at its frame, the root at 0, 0";
    EXPECT_EQ(pixelAt(*image, 29, 10), (Pixel{0, 0, 0, 0})) << "transparent where nothing draws";
    EXPECT_EQ(pixelAt(*image, 35, 20), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(hidden->draws, 0);
    EXPECT_FALSE(root->needsDisplay());
    // Displaying the root clears the flag of the subviews drawn with it as well.
    EXPECT_FALSE(red->needsDisplay());

    root->displayIfNeeded();
    EXPECT_EQ(red->draws, 1) << "drawn again without a need";
    red->setFrame(red->frame());
    EXPECT_FALSE(red->needsDisplay()) << "the same frame changes nothing";
    root->setFrameSize({20, 30});
    ASSERT_TRUE(root->needsDisplay());
    root->displayIfNeeded();
    EXPECT_EQ(root->backingImage()->size(), (platform::Size{20, 30})) << "the backing store follows the bounds";
}

TEST(ViewTest, FocusLocksNestAndNeedAWholePixel) {
    View view(Rect::make(0, 0, 8, 8));
    EXPECT_EQ(view.focusContext(), nullptr);
    ASSERT_TRUE(view.lockFocus());
    cairo_t* outer = view.focusContext();
    ASSERT_NE(outer, nullptr);
    // Locks are counted: the context lives until the unlock that matches the first lock.
    ASSERT_TRUE(view.lockFocus());
    EXPECT_EQ(view.focusContext(), outer) << "nested locks share one context";
    view.unlockFocus();
    EXPECT_EQ(view.focusContext(), outer);
    // One lock is still held, so the pointer taken under the first lock remains valid.
    cairo_set_source_rgb(outer, 0, 0, 1);
    cairo_paint(outer);
    view.unlockFocus();
    EXPECT_EQ(view.focusContext(), nullptr);
    {
        pvtest::LogCapture log;
        // One unlock too many is logged, and the view can still be locked again below.
        view.unlockFocus();
        EXPECT_TRUE(log.contains("unlockFocus without lockFocus"));
    }
    EXPECT_EQ(pixelAt(*view.backingImage(), 7, 7), (Pixel{255, 0, 0, 255})) << "readable after the lock";

    // A fresh lock starts from transparent.
    ASSERT_TRUE(view.lockFocus());
    // Nothing is drawn under this lock, so the blue from before would show if the store were kept.
    view.unlockFocus();
    EXPECT_EQ(pixelAt(*view.backingImage(), 7, 7), (Pixel{0, 0, 0, 0}));

    // Less than a pixel wide, no height, more than the 32767 pixels a cairo image surface takes on
    // a side, and NaN. The last one compares false with everything, so a plain "less than 1" test
    // would let it through.
    for (platform::Size size : {platform::Size{0.5, 8}, platform::Size{8, 0}, platform::Size{40000, 8},
                                platform::Size{std::nan(""), 8}}) {
        View empty(Rect{{0, 0}, size});
        EXPECT_FALSE(empty.lockFocus()) << size.width << " x " << size.height;
        EXPECT_EQ(empty.focusContext(), nullptr);
        EXPECT_FALSE(empty.backingImage());
    }
}

TEST(ViewTest, ImagesAreDrawnScaledWithoutARimAndPaintedImagesKeepTheirPixels) {
    // 2 x 2: red, green over blue, white (A, R, G, B bytes).
    const std::vector<uint8_t> quadrants = {255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255};
    // The 8 is the length of a row in bytes: 2 pixels of 4 bytes.
    auto source = Image::copyOf(quadrants.data(), 2, 2, 8, PixelFormat::ARGB);
    ASSERT_TRUE(source);
    auto drawn = View::imageByDrawing(40, 40, [&](cairo_t* cr) {
        // Each source pixel grows to about 10 x 10, so the four corners of the rectangle show the
        // four colours.
        View::drawImage(cr, *source, Rect::make(0, 0, 20, 20));
        View::drawImage(cr, *source, Rect::make(20, 20, 20, 20), 0.5);
    });
    ASSERT_TRUE(drawn);
    ASSERT_EQ(drawn->size(), (platform::Size{40, 40}));
    // The corners of a scaled image keep its colours: the samples clamp at its edges.
    EXPECT_EQ(pixelAt(*drawn, 0, 0), (Pixel{255, 255, 0, 0}));
    EXPECT_EQ(pixelAt(*drawn, 19, 0), (Pixel{255, 0, 255, 0}));
    EXPECT_EQ(pixelAt(*drawn, 0, 19), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(*drawn, 19, 19), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixelAt(*drawn, 25, 5), (Pixel{0, 0, 0, 0})) << "nothing outside the rectangles";
    // The red source corner at an alpha of 0.5: 255 / 2 is about 128. Red reads the same as alpha
    // because the pixels are premultiplied; otherwise it would still be 255.
    const Pixel half = pixelAt(*drawn, 20, 20);
    EXPECT_NEAR(half[0], 128, 1) << "the alpha applies";
    EXPECT_NEAR(half[1], 128, 1);

    // A side of 0 and a side past cairo's limit give no image instead of an empty one.
    EXPECT_FALSE(View::imageByDrawing(0, 10, [](cairo_t*) {}));
    EXPECT_FALSE(View::imageByDrawing(10, 40000, [](cairo_t*) {}));
}

}  // namespace
