// Opacity, animation and volume envelopes, and the progress of a motion along an envelope.
#include <PVCore/model/PVAnimationEnvelope.h>
#include <PVCore/model/PVOpacityEnvelope.h>
#include <PVCore/model/PVTiming.h>
#include <PVCore/model/PVVolumeEnvelope.h>

#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/UserDefaults.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using platform::Point;
using platform::Value;

namespace {

// Envelopes are built from points in string form, so the points are converted first. The timing
// tests use this too, since the progress calculation depends on the points and not on the
// envelope's class.
std::shared_ptr<PVVolumeEnvelope> volumeOf(const std::vector<Point>& points) {
    std::vector<std::string> strings;
    for (const Point& p : points) strings.push_back(platform::stringFromPoint(p));
    return PVEnvelope::envelopeWithPoints<PVVolumeEnvelope>(std::move(strings));
}

// Removes the stored user defaults of the given keys when the test ends.
class StoredDefaults {
public:
    explicit StoredDefaults(std::vector<std::string> keys) : keys_(std::move(keys)) {}
    // Running in the destructor, the cleanup also happens when a test returns early. User defaults
    // belong to the whole process, so a value left behind would change the default envelopes of
    // later tests.
    ~StoredDefaults() {
        for (const auto& key : keys_) platform::UserDefaults::standard().removeObjectForKey(key);
    }

private:
    std::vector<std::string> keys_;
};

// The ease-in key is spelled "defaul" in the envelope class as well. Stored values are found under
// exactly this text, so it has to stay as it is here.
const std::vector<std::string> kOpacityKeys{"defaultOpacityStart", "defaulOpacityEaseIn", "defaultOpacityEaseOut",
                                            "defaultOpacityFinish", "defaultOpacityPlateau"};
const std::vector<std::string> kAnimationKeys{"defaultAnimationStart", "defaulAnimationEaseIn",
                                              "defaultAnimationEaseOut", "defaultAnimationFinish"};

// ---- Opacity ----

TEST(PVOpacityEnvelope, OpaqueEnvelopeEqualsANewOne) {
    auto opaque = PVOpacityEnvelope::opaqueEnvelope();
    EXPECT_EQ(opaque->className(), "PVOpacityEnvelope");
    EXPECT_TRUE(opaque->isEqualToEnvelope(PVModelElement::make<PVOpacityEnvelope>().get()));
}

TEST(PVOpacityEnvelope, DefaultsAreRegisteredAndStoredUnderTheirKeys) {
    StoredDefaults cleanup(kOpacityKeys);
    auto& defaults = platform::UserDefaults::standard();
    // Asking for a default registers all of them, so the look at the individual keys has to follow
    // this call.
    EXPECT_EQ(PVOpacityEnvelope::defaultFinish(), 1.0);
    for (const char* key :
         {"defaultOpacityStart", "defaulOpacityEaseIn", "defaultOpacityEaseOut", "defaultOpacityFinish"})
        EXPECT_TRUE(defaults.objectForKey(key).isReal()) << key;
    EXPECT_TRUE(PVOpacityEnvelope::defaultEnvelope()->isEqualToEnvelope(PVOpacityEnvelope::opaqueEnvelope().get()));

    // Writing to the store directly, not through a setter, shows that the envelope reads this very
    // key.
    defaults.set(0.2, "defaulOpacityEaseIn");
    auto envelope = PVOpacityEnvelope::defaultEnvelope();
    EXPECT_EQ(envelope->className(), "PVOpacityEnvelope");
    // The points are (start, 0), (ease-in, 1), (ease-out, 1) and (finish, 0). With ease-in at 0.2
    // and the rest at their registered values, this gives 0, 0.2, 1 and 1 on the time axis.
    EXPECT_EQ(envelope->points()->values, (std::vector<Point>{{0, 0}, {0.2, 1}, {1, 1}, {1, 0}}));

    PVOpacityEnvelope::setDefaultStart(0.1);
    PVOpacityEnvelope::setDefaultEaseOut(0.7);
    PVOpacityEnvelope::setDefaultFinish(0.9);
    EXPECT_EQ(defaults.doubleForKey("defaultOpacityStart"), 0.1);
    // The ease-in of 0.2 stored above is still in force beside the three new values.
    EXPECT_EQ(PVOpacityEnvelope::defaultEnvelope()->points()->values,
              (std::vector<Point>{{0.1, 0}, {0.2, 1}, {0.7, 1}, {0.9, 0}}));

    // The value is stored under its key, but the getter and new envelopes go on using a plateau of
    // 1.
    PVOpacityEnvelope::setDefaultPlateau(0.5);
    EXPECT_EQ(PVOpacityEnvelope::defaultPlateau(), 1.0);
    EXPECT_EQ(defaults.doubleForKey("defaultOpacityPlateau"), 0.5);
    EXPECT_EQ(PVOpacityEnvelope::defaultEnvelope()->plateau(), 1.0);
}

// ---- Animation ----

// Registration happens once per process: checked in a fresh one. Making an envelope is a first use
// of its class as much as asking for a default.
TEST(PVEnvelopeDefaultsDeathTest, FirstInstanceRegistersTheDefaults) {
    // In this style gtest starts the test binary again for the child, so no earlier test has
    // registered the defaults there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child makes one envelope of each class without asking for a default, then reads one key
    // of each. It reports through its exit code, as expectations in the child wouldn't reach the
    // parent.
    EXPECT_EXIT(
        {
            auto& defaults = platform::UserDefaults::standard();
            PVOpacityEnvelope::opaqueEnvelope();
            PVModelElement::make<PVAnimationEnvelope>();
            bool ok = defaults.objectForKey("defaultOpacityEaseOut") == Value(1.0) &&
                      defaults.objectForKey("defaultAnimationFinish") == Value(1.0);
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(PVAnimationEnvelope, DefaultsAreKeptUnderTheirOwnKeys) {
    StoredDefaults cleanup(kAnimationKeys);
    // The opacity keys are cleaned up as well, because opacity defaults are read below to show
    // they are separate.
    StoredDefaults opacityCleanup(kOpacityKeys);
    // With nothing stored, the default animation envelope has the linear shape.
    EXPECT_TRUE(PVAnimationEnvelope::defaultEnvelope()->isEqualToEnvelope(PVAnimationEnvelope::linearEnvelope().get()));
    PVAnimationEnvelope::setDefaultEaseIn(0.3);
    PVAnimationEnvelope::setDefaultEaseOut(0.8);
    EXPECT_EQ(platform::UserDefaults::standard().doubleForKey("defaulAnimationEaseIn"), 0.3);
    EXPECT_EQ(PVAnimationEnvelope::defaultEaseIn(), 0.3);
    auto envelope = PVAnimationEnvelope::defaultEnvelope();
    EXPECT_EQ(envelope->className(), "PVAnimationEnvelope");
    // The same four-point layout as for opacity: the ease-in of 0.3 and ease-out of 0.8 are the
    // times of the two points at height 1.
    EXPECT_EQ(envelope->points()->values, (std::vector<Point>{{0, 0}, {0.3, 1}, {0.8, 1}, {1, 0}}));
    // The animation ease-in is 0.3 by now, so a shared key would show up as 0.3 here.
    EXPECT_EQ(PVOpacityEnvelope::defaultEaseIn(), 0);  // the opacity keys are not touched
    PVAnimationEnvelope::setDefaultPlateau(0.5);
    // As with opacity, a stored plateau doesn't change the plateau that is reported.
    EXPECT_EQ(PVAnimationEnvelope::defaultPlateau(), 1);
}

TEST(PVAnimationEnvelope, LinearEnvelopeEqualsANewOne) {
    auto linear = PVAnimationEnvelope::linearEnvelope();
    EXPECT_EQ(linear->className(), "PVAnimationEnvelope");
    EXPECT_TRUE(linear->isEqualToEnvelope(PVModelElement::make<PVAnimationEnvelope>().get()));
}

struct Preset {
    const char* name;
    // A function pointer rather than an envelope: the table is built before main, and the
    // envelopes are made only inside the tests.
    std::shared_ptr<PVAnimationEnvelope> (*make)();
    double area;
};

// The area is the divisor for progress. For bounce, the rise to 1 at 0.4 gives 0.4 * 1 / 2 = 0.2,
// and each later stretch runs from -h to h and adds 0, so the total is 0.2.
const Preset kPresets[] = {
    {"linear", PVAnimationEnvelope::linearEnvelope, 1},
    {"bounce", PVAnimationEnvelope::bounceEnvelope, 0.2},
    {"weak spring", PVAnimationEnvelope::weakSpringEnvelope, 0.435},
    {"strong spring", PVAnimationEnvelope::strongSpringEnvelope, 0.9675},
    {"fast-slow-fast", PVAnimationEnvelope::fastSlowFastEnvelope, 0.07465},
};

TEST(PVAnimationEnvelope, PresetAreas) {
    for (const Preset& preset : kPresets) {
        SCOPED_TRACE(preset.name);
        auto envelope = preset.make();
        EXPECT_EQ(envelope->className(), "PVAnimationEnvelope");
        // The areas are sums of rounded products, so a tiny tolerance is allowed.
        EXPECT_NEAR(envelope->integralUpTo(1), preset.area, 1e-12);
    }
    // Two points at the same time form a jump, such as the drop from 1 to -0.6 at 0.4. Their order
    // matters, as the second one starts the next stretch.
    EXPECT_EQ(PVAnimationEnvelope::bounceEnvelope()->points()->strings,
              (std::vector<std::string>{"{0, 0}", "{0.4, 1}", "{0.4, -0.6}", "{0.7, 0.6}", "{0.7, -0.3}", "{0.85, 0.3}",
                                        "{0.85, -0.2}", "{1, 0.2}"}));
}

// Progress = area up to t / area up to 1, worked out segment by segment.
TEST(PVTiming, ProgressAlongThePresets) {
    struct Case {
        const char* name;
        std::shared_ptr<PVAnimationEnvelope> (*make)();
        double t;
        double progress;
    };
    // Bounce at 0.55 is halfway from -0.6 to 0.6, so the height is 0 and the stretch since 0.4 has
    // added -0.6 * 0.15 / 2 = -0.045. That leaves 0.2 - 0.045 = 0.155, or 0.775 of the way. Spring
    // values exceed 1, as 0.5 / 0.435 is about 1.15, so callers must accept progress beyond the
    // end.
    const Case cases[] = {
        {"linear, before", PVAnimationEnvelope::linearEnvelope, -0.5, 0},
        {"linear, inside", PVAnimationEnvelope::linearEnvelope, 0.3, 0.3},
        {"linear, beyond (not clamped, the area stops)", PVAnimationEnvelope::linearEnvelope, 1.5, 1},
        {"bounce reaches the end", PVAnimationEnvelope::bounceEnvelope, 0.4, 1},
        {"bounce falls back", PVAnimationEnvelope::bounceEnvelope, 0.55, 0.155 / 0.2},
        {"bounce returns", PVAnimationEnvelope::bounceEnvelope, 0.7, 1},
        {"bounce ends", PVAnimationEnvelope::bounceEnvelope, 1, 1},
        {"weak spring halfway up", PVAnimationEnvelope::weakSpringEnvelope, 0.25, 0.25 / 0.435},
        {"weak spring overshoots", PVAnimationEnvelope::weakSpringEnvelope, 0.5, 0.5 / 0.435},
        {"strong spring overshoots", PVAnimationEnvelope::strongSpringEnvelope, 0.5, 1 / 0.9675},
        {"strong spring settles", PVAnimationEnvelope::strongSpringEnvelope, 0.7, 0.96 / 0.9675},
        {"fast-slow-fast, fast start", PVAnimationEnvelope::fastSlowFastEnvelope, 0.07, 0.035175 / 0.07465},
        {"fast-slow-fast, slow middle", PVAnimationEnvelope::fastSlowFastEnvelope, 0.93, 0.039475 / 0.07465},
        {"fast-slow-fast ends", PVAnimationEnvelope::fastSlowFastEnvelope, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case table holds areas divided by the total, so the expected values carry rounding
        // of their own.
        EXPECT_NEAR(PVTiming::calcPositionWithEnvelope(*c.make(), c.t), c.progress, 1e-12);
    }
}

TEST(PVTiming, ProgressWithoutAreaFollowsTheTime) {
    struct Case {
        const char* name;
        std::vector<Point> points;
        double t;
        double progress;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // If the total area is zero or not finite, it can't be a divisor and progress is the time
    // itself, limited to 0 to 1: -1 gives 0 and 2 gives 1. In the overflow case the step from
    // -1.7e308 to 1.7e308 exceeds the range of a double. The last case has a usable area, and
    // there a NaN time gives 0.
    const Case cases[] = {
        {"flat at 0", {{0, 0}, {1, 0}}, 0.3, 0.3},
        {"flat at 0, before", {{0, 0}, {1, 0}}, -1, 0},
        {"flat at 0, after", {{0, 0}, {1, 0}}, 2, 1},
        {"no points", {}, 0.6, 0.6},
        {"areas that cancel", {{0.5, 1}, {0.5, -1}, {1, 0}}, 0.25, 0.25},
        {"area that overflows", {{0.5, -1.7e308}, {1, 1.7e308}}, 0.25, 0.25},
        {"NaN time", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, nan, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(PVTiming::calcPositionWithEnvelope(*volumeOf(c.points), c.t), c.progress);
    }
}

// ---- Volume ----

TEST(PVVolumeEnvelope, FactorAtTime) {
    struct Case {
        const char* name;
        std::vector<Point> points;
        double time;
        double factor;
    };
    // Between points the factor is linear: falling from 1 to 0.5, the middle is 1 - 0.5 * 0.5 =
    // 0.75. Outside the points the nearest end's value holds, and no points give 0. At a jump the
    // last point with that time counts, while earlier times still get the first. A NaN time comes
    // before no point, so it ends at the last one, 0.75.
    const Case cases[] = {
        {"no points", {}, 3, 0},
        {"before the first point", {{1, 0}, {2, 1}}, 0.5, 0},
        {"between", {{1, 0}, {2, 1}}, 1.5, 0.5},
        {"at the last point", {{1, 0}, {2, 1}}, 2, 1},
        {"after the last point", {{1, 0}, {2, 1}}, 3, 1},
        {"at a point: the next one interpolates from it", {{0, 1}, {1, 0.5}}, 0, 1},
        {"falling", {{0, 1}, {1, 0.5}}, 0.5, 0.75},
        {"a jump at one x gives the last of its points", {{1, 0}, {1, 1}, {2, 1}}, 1, 1},
        {"before a jump", {{1, 0}, {1, 1}, {2, 1}}, 0.5, 0},
        {"NaN time gives the last point", {{0, 0.25}, {1, 0.75}}, std::numeric_limits<double>::quiet_NaN(), 0.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(volumeOf(c.points)->factorAtTime(c.time), c.factor);
    }
}

TEST(PVVolumeEnvelope, IdentityAndShiftedEnvelopes) {
    auto identity = PVVolumeEnvelope::identityVolumeEnvelope();
    EXPECT_EQ(identity->className(), "PVVolumeEnvelope");
    // One point is enough for a constant: its value 1 holds before and after it, so the factor is
    // 1 at any of these times.
    EXPECT_EQ(identity->points()->strings, std::vector<std::string>{"{0, 1}"});
    for (double time : {-5.0, 0.0, 100.0}) EXPECT_EQ(identity->factorAtTime(time), 1) << time;

    // The first point is moved to the in point and the others keep their distance from it: 2
    // becomes 10, and 3, 5 and 6 become 3 - 2 + 10 = 11, 13 and 14. Heights are unchanged.
    auto shifted = PVVolumeEnvelope::volumeEnvelopeWithInPoint(10, {2, 0}, {3, 1}, {5, 1}, {6, 0});
    EXPECT_EQ(shifted->points()->values, (std::vector<Point>{{10, 0}, {11, 1}, {13, 1}, {14, 0}}));
    // 10.5 is halfway up the ramp from (10, 0) to (11, 1).
    EXPECT_DOUBLE_EQ(shifted->factorAtTime(10.5), 0.5);
    // In point and first time are both 0, so nothing is shifted and the points form the same unit
    // shape a new envelope has.
    auto shape = PVVolumeEnvelope::volumeEnvelopeWithInPoint(0, {0, 0}, {0, 1}, {1, 1}, {1, 0});
    EXPECT_TRUE(shape->isEqualToEnvelope(PVModelElement::make<PVVolumeEnvelope>().get()));
}

}  // namespace
