/*
 * Turns points, sizes and rects into text and back, and checks the edges computed from a rect.
 * Writing must lose nothing, so every finite double has to come back equal, which fixed examples
 * and seeded random values both check. Reading is lenient: it picks the numbers out of any text,
 * fills missing ones with zero and has no failure result.
 */
#include <Platform/foundation/Geometry.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace platform;

namespace {

TEST(Geometry, TextFormsUseShortestRoundTripNumbers) {
    EXPECT_EQ(stringFromPoint({0, 1}), "{0, 1}");
    EXPECT_EQ(stringFromPoint({0.4, -0.6}), "{0.4, -0.6}");
    // In doubles 0.1 + 0.2 is not 0.3 but the next value up, so all 17 digits are needed; a
    // shorter form would read back as a different number.
    EXPECT_EQ(stringFromPoint({0.1 + 0.2, 1e21}), "{0.30000000000000004, 1e+21}");
    // Minus zero equals zero under ==, so only the text can show that the sign was kept.
    EXPECT_EQ(stringFromPoint({-0.0, 1920}), "{-0, 1920}");
    EXPECT_EQ(stringFromSize({3840, 2160}), "{3840, 2160}");
    EXPECT_EQ(stringFromRect(Rect::make(-40, -100, 100, 200.5)), "{{-40, -100}, {100, 200.5}}");
}

struct LenientCase {
    const char* text;
    Point expected;
};

class PointParsing : public testing::TestWithParam<LenientCase> {};

TEST_P(PointParsing, ReadsNumbersInOrderAndZeroForMissingOnes) {
    EXPECT_EQ(pointFromString(GetParam().text), GetParam().expected) << GetParam().text;
    // Sizes follow the same rules as points, with x standing for the width and y for the height.
    Size size = sizeFromString(GetParam().text);
    EXPECT_EQ(size, (Size{GetParam().expected.x, GetParam().expected.y})) << GetParam().text;
}

// Text that is no number at all takes no place: in "{-, 7}" the lone sign is skipped and 7 becomes
// x. Text that is a number but not a finite one does take its place, as zero: "{1e999, 4}" gives
// {0, 4} and "{nan, 3}" gives {0, 3}. An unfinished exponent is dropped, so "2e" reads as 2.
INSTANTIATE_TEST_SUITE_P(Geometry, PointParsing,
                         testing::Values(LenientCase{"{1, 2}", {1, 2}}, LenientCase{"{1,2}", {1, 2}},
                                         LenientCase{"{ 1 , 2 }", {1, 2}}, LenientCase{"{1.0, 2e3}", {1, 2000}},
                                         LenientCase{"{-0.5, +3}", {-0.5, 3}}, LenientCase{"{.5, -.25}", {0.5, -0.25}},
                                         LenientCase{"{5}", {5, 0}}, LenientCase{"", {0, 0}},
                                         LenientCase{"{", {0, 0}}, LenientCase{"{-, 7}", {7, 0}},
                                         LenientCase{"garbage", {0, 0}}, LenientCase{"{1, 2, 3}", {1, 2}},
                                         LenientCase{"{1e999, 4}", {0, 4}}, LenientCase{"{1, 2e}", {1, 2}},
                                         LenientCase{"{nan, 3}", {0, 3}}, LenientCase{"{-inf, 2}", {0, 2}},
                                         LenientCase{"{1, INF}", {1, 0}}, LenientCase{"{x1, y2}", {1, 2}}));

TEST(Geometry, RectParsingIsLenientToo) {
    EXPECT_EQ(rectFromString("{{1, 2}, {3, 4}}"), Rect::make(1, 2, 3, 4));
    EXPECT_EQ(rectFromString("{{1,2},{3,4}}"), Rect::make(1, 2, 3, 4));
    EXPECT_EQ(rectFromString("{{1, 2}}"), Rect::make(1, 2, 0, 0));
    EXPECT_EQ(rectFromString("nonsense"), Rect());
}

TEST(Geometry, EmbeddedNulAndBinaryTextNeverCrash) {
    const char bytes[] = {'{', '\0', '3', ',', char(0xFF), '4', '}'};
    // The length is passed explicitly because the NUL at index 1 would end a C string before the
    // first digit.
    EXPECT_EQ(pointFromString(std::string_view(bytes, sizeof bytes)), (Point{3, 4}));
}

TEST(Geometry, RandomDoublesRoundTripThroughThePointForm) {
    // The fixed seed makes a failure repeatable.
    std::mt19937_64 random(12345);
    for (int i = 0; i < 5000; ++i) {
        // Random bit patterns spread over all exponents, including subnormal values, which a
        // uniform range would hardly ever hit.
        uint64_t bits[2] = {random(), random()};
        Point p;
        std::memcpy(&p.x, &bits[0], sizeof p.x);
        std::memcpy(&p.y, &bits[1], sizeof p.y);
        // NaN is unequal even to itself, and infinities read back as zero, so neither can
        // round-trip.
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        ASSERT_EQ(pointFromString(stringFromPoint(p)), p) << stringFromPoint(p);
    }
    std::uniform_real_distribution<double> stage(-5000, 5000);
    for (int i = 0; i < 5000; ++i) {
        // Widths and heights are often negative here and must come back as they are, not
        // normalised.
        Rect r = Rect::make(stage(random), stage(random), stage(random), stage(random));
        ASSERT_EQ(rectFromString(stringFromRect(r)), r) << stringFromRect(r);
    }
    Point extremes{std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::max()};
    EXPECT_EQ(pointFromString(stringFromPoint(extremes)), extremes);
}

TEST(Geometry, RectEdges) {
    // With origin 10 and width 30, maxX is 10 + 30 = 40 and midX is 10 + 30 / 2 = 25.
    Rect r = Rect::make(10, 20, 30, 40);
    EXPECT_EQ(r.minX(), 10);
    EXPECT_EQ(r.maxX(), 40);
    EXPECT_EQ(r.minY(), 20);
    EXPECT_EQ(r.maxY(), 60);
    EXPECT_EQ(r.midX(), 25);
    EXPECT_EQ(r.midY(), 40);
}

}  // namespace
