// platform::Color: the RGB form of RGB and grey colours, and colours that have none.
#include <Platform/foundation/Color.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using platform::Color;

// Defaults show here too: a colour without arguments is opaque black, and an alpha left out is 1.
TEST(Color, RgbFormOfEachSpace) {
    EXPECT_EQ(Color().rgba(), (Color::RGBA{0, 0, 0, 1}));
    EXPECT_EQ(Color::rgb(0.1, 0.2, 0.3, 0.4).rgba(), (Color::RGBA{0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(Color::gray(0.25, 0.5).rgba(), (Color::RGBA{0.25, 0.25, 0.25, 0.5}));
    // Components are kept as given, outside 0..1 too.
    EXPECT_EQ(Color::rgb(-1, 2, 0.5).rgba(), (Color::RGBA{-1, 2, 0.5, 1}));
}

// One NaN or infinity is enough to leave the colour without an RGB form, be it in a colour
// component, the alpha or the grey level.
TEST(Color, NonFiniteComponentsHaveNoRgbForm) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(Color::rgb(nan, 0, 0).rgba());
    EXPECT_FALSE(Color::rgb(0, 0, inf).rgba());
    EXPECT_FALSE(Color::rgb(0, 0, 0, nan).rgba());
    EXPECT_FALSE(Color::gray(-inf).rgba());
}

TEST(Color, EqualityTellsSpacesApart) {
    EXPECT_EQ(Color::rgb(0.5, 0.5, 0.5), Color::rgb(0.5, 0.5, 0.5));
    // Both have the RGB form (0.5, 0.5, 0.5, 1), so equality cannot rest on rgba() alone.
    EXPECT_NE(Color::gray(0.5), Color::rgb(0.5, 0.5, 0.5));
    EXPECT_EQ(Color::gray(0.5).description(), "Gray(0.5, 1)");
    EXPECT_EQ(Color::rgb(1, 0.25, 0, 0.5).description(), "RGB(1, 0.25, 0, 0.5)");
}
