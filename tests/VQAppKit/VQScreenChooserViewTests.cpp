// The screen map: where each screen is drawn, which one is highlighted, and selection by clicks and
// arrow keys, on a test screen list and an image surface (no window needed).
#include <VQAppKit/VQScreenChooserView.h>

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>

namespace {

using platform::Rect;
using platform::display::Screen;

class VQScreenChooserViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::display::setScreenSourceForTesting([this] { return screens; });
    }
    void TearDown() override { platform::display::setScreenSourceForTesting({}); }

    // The pixel (r, g, b) at a point of the view drawn into an image.
    std::array<int, 3> drawnPixel(VQScreenChooserView& view, int x, int y) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(view.frame().size.width),
                                                              int(view.frame().size.height));
        cairo_t* cr = cairo_create(surface);
        view.drawTree(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface) +
                                                y * cairo_image_surface_get_stride(surface));
        uint32_t pixel = row[x];
        cairo_surface_destroy(surface);
        return {int(pixel >> 16 & 0xFF), int(pixel >> 8 & 0xFF), int(pixel & 0xFF)};
    }

    std::vector<Screen> screens = {{1, "DUMMY0", Rect::make(0, 0, 1280, 1024), 60},
                                   {2, "DUMMY1", Rect::make(1280, 0, 1024, 768), 60}};
};

TEST_F(VQScreenChooserViewTest, ScreensKeepTheirProportionsAndPlacesScaledIntoTheView) {
    struct Case {
        std::vector<Screen> screens;
        platform::Size view;
        std::vector<Rect> rects;
    };
    const Case cases[] = {
        // 2304 x 1024 into 480 - 24 wide: scale 456 / 2304, centred vertically.
        {screens, {480, 300}, {Rect::make(12, 48.666666666666671, 253.33333333333334, 202.66666666666669),
                               Rect::make(265.33333333333331, 48.666666666666671, 202.66666666666669, 152)}},
        // A screen left of the origin and above it: the box starts there.
        {{{1, "a", Rect::make(-1000, -500, 1000, 1000), 0}, {2, "b", Rect::make(0, 0, 1000, 500), 0}},
         {224, 124},
         {Rect::make(12, 12, 100, 100), Rect::make(112, 62, 100, 50)}},
        // Too small for the margins: nothing is drawn in a negative size.
        {screens, {10, 10}, {Rect::make(5, 5, 0, 0), Rect::make(5, 5, 0, 0)}},
        {{}, {480, 300}, {}},
    };
    for (const Case& c : cases) {
        std::vector<Rect> rects = VQScreenChooserView::rectsForScreens(c.screens, c.view);
        ASSERT_EQ(rects.size(), c.rects.size());
        for (size_t i = 0; i < rects.size(); ++i) {
            EXPECT_NEAR(rects[i].minX(), c.rects[i].minX(), 1e-9) << i;
            EXPECT_NEAR(rects[i].minY(), c.rects[i].minY(), 1e-9) << i;
            EXPECT_NEAR(rects[i].size.width, c.rects[i].size.width, 1e-9) << i;
            EXPECT_NEAR(rects[i].size.height, c.rects[i].size.height, 1e-9) << i;
        }
    }
}

TEST_F(VQScreenChooserViewTest, ClicksAndArrowKeysSelectAndTheSelectedScreenIsHighlighted) {
    VQScreenChooserView view(Rect::make(0, 0, 480, 300));
    EXPECT_EQ(view.screenIndex(), 0);
    std::vector<Rect> rects = VQScreenChooserView::rectsForScreens(screens, view.frame().size);
    // Near each rectangle's corner, clear of the number in its middle.
    auto corner = [&](size_t i) { return std::pair{int(rects[i].minX() + 6), int(rects[i].minY() + 6)}; };
    auto highlighted = [&](size_t i) {
        auto [x, y] = corner(i);
        std::array<int, 3> p = drawnPixel(view, x, y);
        return p[2] > 180 && p[0] < 80;  // the selection blue, not the others' grey
    };
    EXPECT_TRUE(highlighted(0));
    EXPECT_FALSE(highlighted(1));

    view.mouseDown({rects[1].midX(), rects[1].midY()});
    EXPECT_EQ(view.screenIndex(), 1);
    EXPECT_TRUE(highlighted(1));
    EXPECT_FALSE(highlighted(0));
    view.mouseDown({2, 2});  // the margin: no screen
    EXPECT_EQ(view.screenIndex(), 1);

    platform::app::KeyEvent left;
    left.keyCode = 0x7B;
    platform::app::KeyEvent right;
    right.keyCode = 0x7C;
    platform::app::KeyEvent letter;
    letter.keyCode = 0x00;
    EXPECT_TRUE(view.keyDown(left));
    EXPECT_EQ(view.screenIndex(), 0);
    EXPECT_TRUE(view.keyDown(left));
    EXPECT_EQ(view.screenIndex(), 0) << "stays at the first";
    EXPECT_TRUE(view.keyDown(right));
    EXPECT_TRUE(view.keyDown(right));
    EXPECT_EQ(view.screenIndex(), 1) << "stays at the last";
    EXPECT_FALSE(view.keyDown(letter));

    view.setScreenIndex(5);
    EXPECT_EQ(view.screenIndex(), 1) << "an index outside the list changes nothing";
    view.setScreenIndex(-1);
    EXPECT_EQ(view.screenIndex(), 1);
    view.setScreenIndex(0);
    EXPECT_EQ(view.screenIndex(), 0);
}

}  // namespace
