/*
 * Runs the timing functions mostly over tables, where a row holds the input and the expected
 * result and a trace or message names the row that failed. The motion tests share one shape: a
 * speed that is 0 up to a, rises to 1 at b, stays there to c and falls to 0 at d. Position is the
 * area under that shape up to t, divided by the whole area, and the image transform uses it to mix
 * two records. The remaining tests cover the text forms of times, with their truncation, clamping
 * and NaN rules.
 */
#include <PVCore/model/PVTiming.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct TrapezoidCase {
    double a, b, c, d, t;
    double expected;
};

TEST(PVTiming, LifeTimeAddsTheTransitionShares) {
    double start = 0, duration = 0, end = 0;
    // The transition products are 2 * 0.5 = 1 and 1 * 1 = 1. The start moves from 10 to 11, the
    // length stays 5 and the end is 11 + 5 = 16.
    PVTiming::calcLifeTime(10, 5, 2, 0.5, 1, 1, &start, &duration, &end);
    EXPECT_DOUBLE_EQ(start, 11);
    EXPECT_DOUBLE_EQ(duration, 5);
    EXPECT_DOUBLE_EQ(end, 16);

    double onlyEnd = -1;
    // The last product is 4 * 0.25 = 1 as before, so the end is again 16. A null pointer skips
    // that result without affecting the one asked for.
    PVTiming::calcLifeTime(10, 5, 2, 0.5, 4, 0.25, nullptr, nullptr, &onlyEnd);
    EXPECT_DOUBLE_EQ(onlyEnd, 16);
    PVTiming::calcLifeTime(10, 5, 2, 0.5, 1, 1);  // every result absent: nothing written
}

TEST(PVTiming, SpeedAlongTheTrapezoid) {
    // On the slopes the speed is linear: at 0.3 it is (0.3 - 0.2) / (0.4 - 0.2) = 0.5, and at 0.7
    // it is (0.8 - 0.7) / (0.8 - 0.6) = 0.5. Outside 0..1 the inner bounds decide: full speed
    // holds before the start if b is at most 0, and after the end if c is at least 1.
    const TrapezoidCase cases[] = {
        {0.2, 0.4, 0.6, 0.8, 0.1, 0},    {0.2, 0.4, 0.6, 0.8, 0.2, 0},   {0.2, 0.4, 0.6, 0.8, 0.3, 0.5},
        {0.2, 0.4, 0.6, 0.8, 0.4, 1},    {0.2, 0.4, 0.6, 0.8, 0.5, 1},   {0.2, 0.4, 0.6, 0.8, 0.7, 0.5},
        {0.2, 0.4, 0.6, 0.8, 0.8, 0},    {0.2, 0.4, 0.6, 0.8, 0.9, 0},
        // the rise at or before the start and the fall at or after the end keep full speed outside
        {0, 0, 1, 1, -0.5, 1},           {0, 0, 1, 1, 1.5, 1},           {-0.1, 0, 1, 1.2, -0.5, 1},
        {-0.1, 0.2, 1, 1, -0.5, 0},      {0, 0.5, 0.9, 1.2, 1.5, 0},     {0, 0.5, 1, 1.2, 1.5, 1},
        // a vertical rise
        {0.2, 0.2, 0.6, 0.8, 0.2, 1},
        // NaN time or bound
        {0.2, 0.4, 0.6, 0.8, kNaN, 0},   {kNaN, 0.4, 0.6, 0.8, 0.3, 0},  {-kInf, 0.4, 0.6, 0.8, 0.3, 0},
    };
    for (const TrapezoidCase& k : cases) {
        SCOPED_TRACE(testing::Message() << k.a << " " << k.b << " " << k.c << " " << k.d << " at " << k.t);
        EXPECT_NEAR(PVTiming::calcSpeed(k.a, k.b, k.c, k.d, k.t), k.expected, 1e-12);
        // The opacity follows the same shape, with the four bounds passed as one array.
        EXPECT_NEAR(PVTiming::calcOpacity({k.a, k.b, k.c, k.d}, k.t), k.expected, 1e-12);
    }
}

TEST(PVTiming, PositionIsTheNormalisedAreaUpToT) {
    // For 0.2, 0.4, 0.6, 0.8 the whole area is 0.1 + 0.2 + 0.1 = 0.4. Up to 0.3 it is 0.5 * 0.1 *
    // 0.5 = 0.025, so the position is 0.0625, and by symmetry 0.9375 at 0.7. Bounds out of order
    // can make the area zero or negative, as with 0, 1, 0.25, 0.75.
    const TrapezoidCase cases[] = {
        {0.2, 0.4, 0.6, 0.8, 0.1, 0},     {0.2, 0.4, 0.6, 0.8, 0.2, 0},   {0.2, 0.4, 0.6, 0.8, 0.3, 0.0625},
        {0.2, 0.4, 0.6, 0.8, 0.5, 0.5},   {0.2, 0.4, 0.6, 0.8, 0.7, 0.9375},
        {0.2, 0.4, 0.6, 0.8, 0.8, 1},     {0.2, 0.4, 0.6, 0.8, 1, 1},
        // constant speed is linear; a triangle is 2t^2 up to the middle and 1 - 2(1-t)^2 after
        {0, 0, 1, 1, 0.25, 0.25},         {0, 0.5, 0.5, 1, 0.25, 0.125},  {0, 0.5, 0.5, 1, 0.75, 0.875},
        // zero length
        {0.5, 0.5, 0.5, 0.5, 0.4, 0},     {0.5, 0.5, 0.5, 0.5, 0.5, 1},
        // no positive area to divide by: the time clamped to 0..1
        {0, 1, 0.25, 0.75, 0.4, 0.4},     {0.6, 0.8, 0.1, 0.2, 0.3, 0.3}, {0.6, 0.8, 0.1, 0.2, 1.7, 1},
        {0.6, 0.8, 0.1, 0.2, -1, 0},      {kNaN, 0.4, 0.6, 0.8, 0.5, 0.5},
        // a NaN time
        {0.2, 0.4, 0.6, 0.8, kNaN, 0},    {0.5, 0.5, 0.5, 0.5, kNaN, 0},
    };
    for (const TrapezoidCase& k : cases) {
        SCOPED_TRACE(testing::Message() << k.a << " " << k.b << " " << k.c << " " << k.d << " at " << k.t);
        EXPECT_NEAR(PVTiming::calcPosition(k.a, k.b, k.c, k.d, k.t), k.expected, 1e-12);
    }
}

class PVTimingTransform : public testing::Test {
protected:
    // The motion runs from time 10 to 20, so 15 is halfway. The start record is zero in position
    // and rotation, which lets the mixing share be read straight from the result.
    static PVImageTransformValues at(float startZoom, float finishZoom, double currentTime,
                                     std::array<double, 4> envelope = {0, 0, 1, 1}) {
        return PVTiming::calcImageTransformWithStartTransform(
            {{0, 0}, startZoom, 0}, {{100, -50}, finishZoom, 90}, 10, 20, currentTime, envelope);
    }

    // One share p must explain position, zoom and rotation together, so easing that touched the
    // zoom alone would fail here.
    static void expectMixed(const PVImageTransformValues& v, double p, float startZoom, float finishZoom) {
        EXPECT_NEAR(v.position.x, 100 * p, 1e-9);
        EXPECT_NEAR(v.position.y, -50 * p, 1e-9);
        EXPECT_NEAR(v.zoom, (1 - p) * startZoom + p * finishZoom, 1e-6);
        EXPECT_NEAR(v.rotation, 90 * p, 1e-5);
    }
};

TEST_F(PVTimingTransform, ZoomEasesInAndOut) {
    // Halfway, p is 0.5 before easing. Zooming in gives 0.414 and a zoom of 1.414; zooming out
    // gives 0.585 and a zoom of 2 - 0.585 = 1.415.
    expectMixed(at(1, 2, 15), std::sqrt(2.0) - 1, 1, 2);     // zoom-in: 2^p - 1
    expectMixed(at(2, 1, 15), std::log2(1.5), 2, 1);         // zoom-out: log2(p + 1)
    expectMixed(at(1, 1.005f, 15), 0.5, 1, 1.005f);          // within 1 %: unchanged
    // Time 12.5 is a quarter of the motion, and the triangle turns that into 2 * 0.25 * 0.25 =
    // 0.125. Equal zooms add no easing.
    expectMixed(at(1, 1, 12.5, {0, 0.5, 0.5, 1}), 0.125, 1, 1);  // along the envelope's trapezoid
}

TEST_F(PVTimingTransform, OutsideTheMotionGivesTheEndRecords) {
    // NaN counts as before the motion. The comparisons are exact because the end records must come
    // back without rounding from the mixing.
    for (double before : {5.0, 9.999, kNaN}) {
        const PVImageTransformValues v = at(1, 2, before);
        EXPECT_EQ(v.position, (platform::Point{0, 0}));
        EXPECT_EQ(v.zoom, 1);
        EXPECT_EQ(v.rotation, 0);
    }
    for (double after : {20.0, 25.0, kInf}) {
        const PVImageTransformValues v = at(1, 2, after);
        EXPECT_EQ(v.position, (platform::Point{100, -50}));
        EXPECT_EQ(v.zoom, 2);
        EXPECT_EQ(v.rotation, 90);
    }
    // A motion of no length jumps at its time.
    const PVImageTransformValues start{{1, 2}, 1, 0}, finish{{3, 4}, 2, 10};
    // Start and end are both 10, so there is no length to divide by: 9 gives the start record and
    // 10 already gives the finish.
    const auto jump = [&](double currentTime) {
        return PVTiming::calcImageTransformWithStartTransform(start, finish, 10, 10, currentTime, {0, 0, 1, 1});
    };
    EXPECT_EQ(jump(9).position, start.position);
    EXPECT_EQ(jump(10).position, finish.position);
}

struct TimeTextCase {
    double seconds;
    int precision;
    const char* expected;
};

TEST(PVTiming, TimeStringTruncates) {
    // Hours do not wrap at 24: 25 * 3600 + 61 seconds is 25:01:01. The clamp is 2147483647
    // seconds, which is 596523 hours, 14 minutes and 7 seconds. A negative time is split by its
    // magnitude with the sign in front, and a negative precision counts as 0.
    const TimeTextCase cases[] = {
        {0, 0, "0:00:00"},
        {59.9, 0, "0:00:59"},
        {25 * 3600 + 61, 0, "25:01:01"},
        {3725.7, 0, "1:02:05"},
        {1.25, 2, "0:00:01.25"},
        {5.99, 1, "0:00:05.9"},
        {2.3, 1, "0:00:02.2"},  // 2.3 - 2 is 0.29999...
        {2.3, 3, "0:00:02.299"},
        {0.5, -3, "0:00:00"},
        {0.5, 40, "0:00:00.500000000000000000"},  // at most 18 digits
        {-65, 0, "-0:01:05"},
        {-1.25, 2, "-0:00:01.25"},
        {kNaN, 2, "0:00:00.00"},
        {1e20, 0, "596523:14:07"},  // clamped to the largest 32-bit second count
        {kInf, 1, "596523:14:07.0"},
        {-kInf, 0, "-596523:14:07"},
    };
    for (const TimeTextCase& k : cases) {
        SCOPED_TRACE(testing::Message() << k.seconds << " precision " << k.precision);
        EXPECT_EQ(PVTiming::timeString(k.seconds, k.precision), k.expected);
    }
    EXPECT_EQ(PVTiming::timeString(3725.7), "1:02:05");
}

TEST(PVTiming, VerboseTimeStringNamesTheNonZeroParts) {
    // Zero parts are dropped even in the middle, so 7205 seconds reads "2h 5s". Fractions are cut
    // off before the sign is chosen, so -0.5 gives an empty text and not a lone minus.
    const std::pair<double, const char*> cases[] = {
        {3725, "1h 2min 5s"}, {3600, "1h"}, {65, "1min 5s"}, {7205, "2h 5s"}, {59.99, "59s"},
        {0, ""},              {0.9, ""},    {-65, "-1min 5s"}, {-0.5, ""},  {kNaN, ""},
    };
    for (const auto& [seconds, expected] : cases) {
        EXPECT_EQ(PVTiming::verboseTimeString(seconds), expected) << seconds;
    }
}

TEST(PVTiming, ExposureTimeString) {
    // Below one second the result is the closest of a fixed set of fractions, not the rounded
    // reciprocal: 0.2 gives 1/4 although 1 / 0.2 is 5. The distance is measured in time: 0.7 is
    // nearer to 0.5 than to 1, and 0.75, exactly between, goes to the longer one.
    const std::pair<double, const char*> cases[] = {
        {0, "0s"},          {-1, "0s"},         {kNaN, "0s"},         {-kInf, "0s"},
        {0.0001, "1/8000s"}, {1e-9, "1/8000s"}, {0.001, "1/1000s"},   {0.008, "1/125s"},
        {0.03, "1/30s"},    {0.0625, "1/15s"},  {0.2, "1/4s"},        {0.5, "1/2s"},
        {0.7, "1/2s"},      {0.75, "1/1s"},     {0.8, "1/1s"},
        // whole seconds, half to even, no grouping
        {1, "1s"},          {1.4, "1s"},        {2.5, "2s"},          {3.5, "4s"},
        {30, "30s"},        {12345.6, "12346s"}, {kInf, "\u221Es"},
    };
    for (const auto& [seconds, expected] : cases) {
        EXPECT_EQ(PVTiming::exposureTimeString(seconds), expected) << seconds;
    }
    // 1e300 has 301 digits, and the "s" makes 302 characters. A double holds it inexactly, so only
    // the leading digits are compared.
    const std::string huge = PVTiming::exposureTimeString(1e300);
    EXPECT_EQ(huge.size(), 302u);
    EXPECT_EQ(huge.substr(0, 4), "1000");
    EXPECT_EQ(huge.back(), 's');
}

}  // namespace
