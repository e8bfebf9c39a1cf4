// The flat transitions drawn for real on the transition rig: each class at a few fractions against
// colours worked out from its geometry (the proxies' placement inverted at the probe, perspective
// 4000 / (4000 - z), premultiplied over), the frame protocol's item drawing, and the GL state every
// frame leaves behind.
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVSimpleTransform.h>
#include <PVCore/model/PVTransitionType.h>
#include <PVCore/render/PVEngineApertureTransition.h>
#include <PVCore/render/PVEngineCutTransition.h>
#include <PVCore/render/PVEngineDissolveTransition.h>
#include <PVCore/render/PVEngineFadeTransition.h>
#include <PVCore/render/PVEngineKeepOutgoingTransition.h>
#include <PVCore/render/PVEnginePushTransition.h>
#include <PVCore/render/PVEngineSlideTransition.h>
#include <PVCore/render/PVEngineTransitionFactory.h>
#include <PVCore/render/PVEngineTwirlTransition.h>
#include <PVCore/render/PVEngineZoomTransition.h>
#include <PVCore/render/VQOpenGLShader.h>

#include "TransitionTestFixture.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>


using namespace pvtest;

namespace {

constexpr double kTolerance = pvtest::kTransitionTolerance;

// The rig and the draw and expect helpers come from TransitionTest; the empty subclass gives these
// tests a suite name of their own.
class FlatTransitionsTest : public pvtest::TransitionTest {};

// Probes at least 2 px inside the edges.
const std::initializer_list<std::pair<int, int>> kSpread = {{0, 0}, {-70, -35}, {60, 30}, {-40, 20}, {77, -42}};

// Both references ignore the fraction: the cut has the incoming picture from fraction 0 on, and
// its counterpart holds the outgoing one to the end. The second class is made directly on the
// stage view, without a transition item.
TEST_F(FlatTransitionsTest, CutShowsTheIncomingAndKeepOutgoingTheOutgoingSlideEverywhere) {
    expectFrames(make(item(PVTransitionTypeCut)), "cut", [](double, double x, double y) { return B(x, y); }, kSpread);
    auto keep = platform::make<PVEngineKeepOutgoingTransition>(rig->stageView());
    expectFrames(keep, "keep", [](double, double x, double y) { return A(x, y); }, kSpread);
}

TEST_F(FlatTransitionsTest, AnchorColoursOfEachClass) {
    // A few values read straight off the pictures, before the references below are trusted.
    const double a778 = 70.0 / 90, a278 = 25.0 / 90;
    // Each row gives a fraction, a probe and the colour expected there. The outgoing slide has red
    // 1 and green rising to the right, x / 160 + 0.5; the incoming one has blue 1 and green rising
    // upwards, y / 90 + 0.5. The slide transition at 0.5 is half a height low, so the probe at y =
    // -20 reads row 25, which is 70 / 90 = 0.778. Zoom 4 at 0.25 reads row 40 / 4^0.875 = 11.9,
    // hence 0.632.
    expectAnchors({
        {"dissolve", make(item(PVTransitionTypeDissolve)), 0.25, 0, 0, {0.75, 0.5, 0.25, 1}},
        {"dissolve", make(item(PVTransitionTypeDissolve)), 0.5, 0, 0, {0.5, 0.5, 0.5, 1}},
        {"fade", make(item(PVTransitionTypeFade)), 0.25, 0, 0, {0.8, 0.55, 0.3, 1}},
        {"fade", make(item(PVTransitionTypeFade)), 0.5, 0, 0, S},
        {"fade black", make(item(PVTransitionTypeFade, [](auto& i) { i.setAtomic_option(1); })), 0.5, 0, 0, {0, 0, 0, 1}},
        {"fade white", make(item(PVTransitionTypeFade, [](auto& i) { i.setAtomic_option(2); })), 0.5, 0, 0, {1, 1, 1, 1}},
        {"fade colour",
         make(item(PVTransitionTypeFade,
                   [](auto& i) {
                       // Option 3 takes the colour from the item. Its alpha of 0.3 must not thin
                       // the middle of the fade: the expected colour is opaque green.
                       i.setAtomic_option(3);
                       i.setAtomic_color(PVColor::colorWithRed(0, 1, 0, 0.3));
                   })),
         0.5, 0, 0, {0, 1, 0, 1}},
        {"fade no colour",
         make(item(PVTransitionTypeFade,
                   [](auto& i) {
                       // With option 3 and a null colour the fade goes through opaque black.
                       i.setAtomic_option(3);
                       i.setAtomic_color(nullptr);
                   })),
         0.5, 0, 0, {0, 0, 0, 1}},
        {"slide", make(item(PVTransitionTypeSlide)), 0.25, 0, -20, A(0, -20)},
        {"slide", make(item(PVTransitionTypeSlide)), 0.5, 0, -20, {0, a778, 1, 1}},
        {"slide", make(item(PVTransitionTypeSlide)), 1, 0, -20, {0, a278, 1, 1}},
        {"push", make(item(PVTransitionTypePush, [](auto& i) { i.setAtomic_angle(90); })), 0, 20, 0, {1, 0.625, 0, 1}},
        {"push", make(item(PVTransitionTypePush, [](auto& i) { i.setAtomic_angle(90); })), 0.5, 20, 0, {1, 0.125, 0, 1}},
        {"push 3D",
         make(item(PVTransitionTypePush,
                   [](auto& i) {
                       // Option 1 moves the slides in depth. Fraction 0.1 is halfway through the
                       // first fifth, so the outgoing slide is at z = -250 and drawn at 4000 /
                       // 4250 = 0.941 of its size. Its edge then lies at x = 75.3, which leaves
                       // the stage colour at 78.
                       i.setAtomic_angle(90);
                       i.setAtomic_option(1);
                   })),
         0.1, 78, 0, S},
        {"push 3D",
         make(item(PVTransitionTypePush,
                   [](auto& i) {
                       // The same frame, probed inside the slide: x = 40 reads 40 / 0.941 = 42.5
                       // of the picture, and 42.5 / 160 + 0.5 = 0.766.
                       i.setAtomic_angle(90);
                       i.setAtomic_option(1);
                   })),
         0.1, 40, 0, {1, 0.766, 0, 1}},
        {"twirl right", make(item(PVTransitionTypeTwirl, [](auto& i) { i.setAtomic_direction(1); })), 0.25, 0, 30,
         {1, 0.244, 0, 1}},
        {"twirl left", make(item(PVTransitionTypeTwirl)), 0.25, 0, 30, {1, 0.756, 0, 1}},
        {"twirl", make(item(PVTransitionTypeTwirl)), 0.5, 0, 30, S},
        {"zoom 4", make(item(PVTransitionTypeZoom, [](auto& i) { i.setAtomic_amount(4); })), 0.25, 0, 40,
         {0, 0.632, 1, 1}},
        {"zoom 4", make(item(PVTransitionTypeZoom, [](auto& i) { i.setAtomic_amount(4); })), 1, 0, 40,
         {0, 0.944, 1, 1}},
    });
}

TEST_F(FlatTransitionsTest, DissolveAndFade) {
    expectFrames(make(item(PVTransitionTypeDissolve)), "dissolve",
                 [](double f, double x, double y) {
                     double a = std::clamp(f, 0.0, 1.0);
                     // Both slides are opaque, so laying the incoming one over at opacity a equals
                     // a plain mix: at 0.25 the centre is 0.75 of the outgoing colour plus 0.25 of
                     // the incoming one.
                     return pvtest::over(pvtest::scaled(B(x, y), a), A(x, y));
                 },
                 kSpread);
    for (long option : {0L, 1L, 2L, 3L}) {
        auto fade = make(item(PVTransitionTypeFade, [&](auto& i) {
            i.setAtomic_option(option);
            i.setAtomic_color(PVColor::colorWithRed(0, 1, 0, 0.3));
        }));
        // For option 0 this value is not read, since the reference below returns first. The green
        // is set on the item for all four options, so options 1 and 2 also show that they don't
        // take it.
        const Color through = option == 1 ? Color{0, 0, 0, 1} : option == 2 ? Color{1, 1, 1, 1} : Color{0, 1, 0, 1};
        expectFrames(fade, "fade option " + std::to_string(option),
                     [&](double f, double x, double y) {
                         // k is the slide's share: 1 at both ends, 0 at the middle, 0.5 at
                         // fractions 0.25 and 0.75.
                         double k = std::clamp(std::fabs(1 - 2 * f), 0.0, 1.0);
                         Color slide = f < 0.5 ? A(x, y) : B(x, y);
                         // Option 0 thins the slide itself and lets the stage through. The other
                         // options lay the colour over a slide that stays opaque.
                         if (option == 0) return pvtest::over(pvtest::scaled(slide, k), S);
                         return pvtest::over(pvtest::scaled(through, 1 - k), slide);
                     },
                     kSpread, false, {0, 0.25, 0.5, 0.75, 1});
    }
}

TEST_F(FlatTransitionsTest, SlideForwardsAndBackwardsWithAndWithoutShadow) {
    for (bool reversed : {false, true}) {
        expectFrames(make(item(PVTransitionTypeSlide)), reversed ? "slide back" : "slide",
                     [&](double f, double x, double y) {
                         double t, a;
                         if (!reversed) {
                             // t is the incoming slide's offset in stage heights, from -1 (just
                             // below the stage) to 0 (in place). The outgoing slide stays opaque
                             // until 0.85 and is gone at 1; at 0.9 its opacity is 0.667.
                             t = E(f) - 1;
                             a = std::clamp(1 - (f - 0.85) / 0.15, 0.0, 1.0);
                         } else {
                             // Going back has a curve of its own, not E: steady up to the middle,
                             // then slowing. Both pieces give 0.5 / 0.75 = 0.667 at fraction 0.5,
                             // and the second reaches 1 at the end.
                             double s = f <= 0 ? 0 : f >= 1 ? 1 : (f < 0.5 ? f : 0.75 - (1 - f) * (1 - f)) / 0.75;
                             t = -s;
                             a = std::clamp(f / 0.15, 0.0, 1.0);
                         }
                         // Backwards the outgoing slide lies on top and drops out of the stage,
                         // while the incoming one fades in beneath it over the first 0.15.
                         auto back = reversed ? &B : &A;
                         auto front = reversed ? &A : &B;
                         Color below = pvtest::over(pvtest::scaled(back(x, y), a), S);
                         // placed gives no colour where the moved slide doesn't cover the probe,
                         // and then the colour below shows unchanged.
                         return overOrBelow(placed(front, x, y, 0, kH * t), below);
                     },
                     {{0, -20}, {0, 30}, {-60, 0}, {50, -40}}, reversed, {0, 0.25, 0.5, 0.9, 1});
    }
    // Angle 100 with the shadow: in from the left, one stage width and the shadow margin away.
    auto shadowed = make(item(PVTransitionTypeSlide, [](auto& i) {
        // An angle of 100 belongs to the quarter from 45 to 135, so the slide travels as for 90.
        i.setAtomic_angle(100);
        i.setAtomic_option(1);
    }));
    auto slide = std::dynamic_pointer_cast<PVEngineSlideTransition>(shadowed);
    ASSERT_TRUE(slide);
    EXPECT_DOUBLE_EQ(slide->shadowSize(), 0.05);
    // The travel is the stage width plus the shadow's share of it: 1.05 * 160 = 168 px, 8 px more
    // than without a shadow.
    EXPECT_NEAR(slide->direction().x, 1.05 * kW, 1e-9);
    EXPECT_NEAR(slide->direction().y, 0, 1e-9);
    // The reference has no shadow in it, so it is compared at the two ends, where the incoming
    // slide is 168 px away or covers the whole stage.
    expectFrames(shadowed, "slide shadow",
                 [](double f, double x, double y) {
                     double t = E(f) - 1;
                     double a = std::clamp(1 - (f - 0.85) / 0.15, 0.0, 1.0);
                     return overOrBelow(placed(&B, x, y, 1.05 * kW * t, 0), pvtest::over(pvtest::scaled(A(x, y), a), S));
                 },
                 {{-70, 0}, {0, 0}, {60, 20}}, false, {0, 1});
}

TEST_F(FlatTransitionsTest, QuarterAnglesOfSlideAndPush) {
    // A quarter includes its lower bound and excludes its upper one: 44.9 gives 0 and 45 gives 90.
    // From 315 the angle wraps to 0, -10 lands in the same quarter, and NaN also counts as 0.
    const std::pair<double, double> cases[] = {{44.9, 0}, {45, 90}, {134.9, 90}, {135, 180}, {224.9, 180},
                                               {225, 270}, {314.9, 270}, {315, 0}, {-10, 0}, {NAN, 0}};
    for (auto [angle, quarter] : cases)
        EXPECT_EQ(PVEngineVisualTransition::quarterAngle(angle), quarter) << angle;
}

TEST_F(FlatTransitionsTest, PushFlatAndInDepth) {
    for (bool reversed : {false, true}) {
        expectFrames(make(item(PVTransitionTypePush, [](auto& i) { i.setAtomic_angle(90); })), "push",
                     [&](double f, double x, double y) {
                         // Reversing mirrors the travel. Both slides move by the same eased amount
                         // and stay one width apart, so they meet without a gap. Forwards at 0.5
                         // the outgoing slide is 80 px to the right, so the probe at x = 20 reads
                         // -60, which has green 0.125.
                         double e = E(f), side = reversed ? -1 : 1;
                         Color below = overOrBelow(placed(&A, x, y, side * e * kW, 0), S);
                         return overOrBelow(placed(&B, x, y, side * (e - 1) * kW, 0), below);
                     },
                     {{20, 0}, {-60, 10}, {70, -30}}, reversed);
    }
    auto depth = make(item(PVTransitionTypePush, [](auto& i) {
        i.setAtomic_angle(0);
        i.setAtomic_option(1);
    }));
    expectFrames(depth, "push 3D",
                 [](double f, double x, double y) {
                     // q is the share of time for sinking and again for rising, g the distance
                     // between the slides in heights, z the depth in between. At z = -500 a slide
                     // is drawn at 4000 / 4500 = 0.889, so it is 80 px high.
                     const double q = 0.2, g = 1.2, z = -500;
                     std::array<double, 3> out, in;
                     if (f <= q) {
                         // While the outgoing slide sinks, the incoming one waits two heights up:
                         // 180 px, drawn at 160, well outside the stage.
                         out = {0, 0, E(f / q) * z};
                         in = {0, 2 * kH, z};
                     } else if (f <= 1 - q) {
                         // The easing starts afresh over the middle 0.6. The incoming slide begins
                         // 108 px low, drawn at -96 with its upper edge at -56, still under the
                         // stage's edge at -45. Its change from the waiting place above is
                         // therefore not visible.
                         double e = E((f - q) / (1 - 2 * q));
                         out = {0, e * g * kH, z};
                         in = {0, (e - 1) * g * kH, z};
                     } else {
                         // The last fifth mirrors the first: the outgoing slide is parked outside
                         // and the incoming one comes forward, its depth running from z back to 0.
                         out = {0, 2 * kH, z};
                         in = {0, 0, E(1 - (f - (1 - q)) / q) * z};
                     }
                     Color below = overOrBelow(placed(&A, x, y, out[0], out[1], out[2]), S);
                     return overOrBelow(placed(&B, x, y, in[0], in[1], in[2]), below);
                 },
                 {{0, 0}, {0, 40}, {75, -40}, {-30, -25}}, false, {0, 0.1, 0.25, 0.5, 0.85, 1});
}

TEST_F(FlatTransitionsTest, TwirlBothWays) {
    for (long direction : {0L, 1L})
        for (bool reversed : {false, true}) {
            auto twirl = make(item(PVTransitionTypeTwirl, [&](auto& i) { i.setAtomic_direction(direction); }));
            expectFrames(twirl, "twirl " + std::to_string(direction) + (reversed ? " reversed" : ""),
                         [&](double f, double x, double y) {
                             double t = std::clamp(f, 0.0, 1.0), p;
                             // The turn speeds up, runs steadily, then slows. The pieces meet at
                             // 0.165 and 0.505 and end at 0.67, which is why p is divided by 0.67
                             // afterwards. That also puts p at exactly 0.5 in the middle, where
                             // the slides change.
                             if (t < 0.33) p = t * t / 0.66;
                             else if (t < 0.67) p = 0.165 + (t - 0.33);
                             else p = 0.505 + (0.1089 - (1 - t) * (1 - t)) / 0.66;
                             p = std::clamp(p / 0.67, 0.0, 1.0);
                             // The direction and the reversal each flip the sign of the two full
                             // turns. For direction 0 forwards at 0.25, p is 0.141, so the slide
                             // is turned by about 102 degrees and has 0.717 of its size.
                             double turn = direction == 0 ? -720 : 720;
                             double angle = reversed ? turn * p : -turn * p;
                             bool incoming = f >= 0.5;
                             // The outgoing slide shrinks to nothing by p = 0.5 and the incoming
                             // one grows from nothing after it, so the stage alone shows at the
                             // moment of the change.
                             double s = incoming ? (p < 0.5 ? 0 : 2 * p - 1) : (p < 0.5 ? 1 - 2 * p : 0);
                             return overOrBelow(placed(incoming ? &B : &A, x, y, 0, 0, 0, angle, s), S);
                         },
                         {{0, 30}, {10, 0}, {-25, -15}}, reversed, {0, 0.25, 0.4, 0.5, 0.75, 1});
        }
}

TEST_F(FlatTransitionsTest, ZoomOutAndInAndTheMissingAmount) {
    for (long direction : {0L, 1L})
        for (bool reversed : {false, true}) {
            auto zoom = make(item(PVTransitionTypeZoom, [&](auto& i) {
                i.setAtomic_direction(direction);
                i.setAtomic_amount(4);
            }));
            expectFrames(zoom, "zoom " + std::to_string(direction) + (reversed ? " reversed" : ""),
                         [&](double f, double x, double y) {
                             // Direction 1 forwards gives the same picture as direction 0
                             // reversed, so one flag covers the four combinations.
                             bool m = direction == 0 ? reversed : !reversed;
                             double e = E(m ? 1 - f : f);
                             // Beneath, the slide that ends (or starts) at full size; over it the
                             // other one, fading.
                             auto full = m ? &A : &B;
                             auto other = m ? &B : &A;
                             // The lower slide goes from four times its size to natural size as e
                             // rises from 0 to 1, and the upper one from natural size to a
                             // quarter. At e = 0 the upper slide is opaque and fills the stage,
                             // which hides the enlarged one.
                             Color below = overOrBelow(placed(full, x, y, 0, 0, 0, 0, std::pow(4, 1 - e)), S);
                             std::optional<Color> top = placed(other, x, y, 0, 0, 0, 0, std::pow(4, -e));
                             if (top) top = pvtest::scaled(*top, 1 - e * e);
                             return overOrBelow(top, below);
                         },
                         {{0, 40}, {0, 0}, {-60, -20}, {70, 35}}, reversed);
        }
    // Amount 0 (a document without the value) as 1: a plain cross-fade, no scaling.
    auto flat = make(item(PVTransitionTypeZoom, [](auto& i) { i.setAtomic_amount(0); }));
    EXPECT_EQ(std::dynamic_pointer_cast<PVEngineZoomTransition>(flat)->amount(), 1.0);
    expectFrames(flat, "zoom amount 0",
                 [](double f, double x, double y) {
                     // With amount 1 every power of it is 1, so both slides fill the stage and the
                     // fading of the upper one, 1 - e * e, is all that remains.
                     double e = E(f);
                     return pvtest::over(pvtest::scaled(A(x, y), 1 - e * e), B(x, y));
                 },
                 kSpread);
}

TEST_F(FlatTransitionsTest, ApertureClosesOverTheOutgoingAndOpensOnTheIncomingSlide) {
    auto aperture = make(item(PVTransitionTypeAperture));
    expectFrames(aperture, "aperture open", [](double f, double x, double y) { return f < 0.5 ? A(x, y) : B(x, y); },
                 kSpread, false, {0, 1});
    // A blade is an opaque grey no brighter than 0.3. Neither slide can pass for one, as their red
    // and blue differ by 1, and the stage's grey of 0.6 is too bright.
    auto isBlade = [](const Color& c) {
        return std::fabs(c[0] - c[1]) < kTolerance && std::fabs(c[1] - c[2]) < kTolerance && c[0] <= 0.3 + kTolerance &&
               c[3] > 1 - kTolerance;
    };
    draw(aperture, 0.25);
    expectColor(0, 25, A(0.5, 25.5), "aperture f=0.25 centre");
    EXPECT_TRUE(isBlade(rig->at(78, 43))) << "aperture f=0.25 corner";
    draw(aperture, 0.5);
    expectCleanState(aperture, "aperture closed");
    // The closed iris is sampled on a grid over the whole stage, so a hole or a slide showing
    // between the blades is noticed away from the centre too.
    for (int x = -78; x <= 77; x += 11)
        for (int y = -43; y <= 42; y += 7) EXPECT_TRUE(isBlade(rig->at(x, y))) << "closed iris at " << x << ", " << y;
}

TEST_F(FlatTransitionsTest, ItemsAreSkippedMirroredAndFadedAsTheirStateSays) {
    // This class shows the outgoing items unchanged at any fraction, so a skipped item leaves the
    // bare stage colour at the probe.
    auto keep = platform::make<PVEngineKeepOutgoingTransition>(rig->stageView());
    auto a = rig->outgoing();
    struct Skip {
        const char* why;
        std::function<void()> apply, undo;
    };
    // The cases share one item, so each undo has to make it drawable again before the next case.
    // After didUnload the loaded flag is set by hand.
    const Skip skips[] = {
        {"not loaded", [&] { a->loaded = false; }, [&] { a->loaded = true; }},
        {"stopped", [&] { a->stop(); }, [&] { a->startAtTime(0); }},
        {"unloading", [&] { a->willUnload(); }, [&] { a->didUnload(); a->loaded = true; }},
    };
    for (const Skip& skip : skips) {
        skip.apply();
        draw(keep, 0.5);
        expectColor(0, 0, S, skip.why);
        skip.undo();
    }
    // An item with a null texture takes the place of the outgoing one for a single frame; the
    // usual item is put back for the checks that follow.
    auto bare = platform::make<pvtest::RigVisualItem>(nullptr);
    rig->setItems(PVProxyIndexOutgoing, {bare});
    draw(keep, 0.5);
    expectColor(0, 0, S, "no texture");
    rig->setItems(PVProxyIndexOutgoing, {a});

    a->setMirrored(true);
    draw(keep, 0.5);
    // Pixel 40 has its centre at 40.5. Mirrored, it reads the picture at -40.5, where green is
    // 0.247 in place of 0.753.
    expectColor(40, 0, A(-40.5, 0), "mirrored");
    a->setMirrored(false);
    a->setCurrentOpacity(0.5);
    draw(keep, 0.5);
    // Half of the slide over the grey stage gives about {0.8, 0.677, 0.3}.
    expectColor(40, 0, pvtest::over(pvtest::scaled(A(40.5, 0), 0.5), S), "half opacity");
    expectCleanState(keep, "half opacity");
}

TEST_F(FlatTransitionsTest, AfterTheLastFractionOnlyTheIncomingItemsAreDrawnStraightOn) {
    auto dissolve = make(item(PVTransitionTypeDissolve));
    draw(dissolve, 1.5);
    expectColor(0, 0, B(0.5, 0.5), "dissolve past its end");
    expectCleanState(dissolve, "dissolve past its end");
}

TEST_F(FlatTransitionsTest, EveryClassLeavesTheStateCleanAtAnyFraction) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Types 0 to 19 run both ways at fractions before the start and at NaN and both infinities.
    // The GL state is checked here, not the colours, since there is no reference picture for such
    // fractions.
    for (long type : {0L, 1L, 2L, 3L, 4L, 5L, 6L, 7L, 8L, 9L, 10L, 11L, 12L, 13L, 14L, 15L, 16L, 17L, 18L, 19L})
        for (bool reversed : {false, true})
            for (double f : {-0.5, 0.0, 0.25, 0.5, 1.0, nan, inf, -inf}) {
                auto transition = make(item(type, [](auto& i) {
                    i.setAtomic_option(1);
                    i.setAtomic_amount(3);
                }));
                draw(transition, f, reversed);
                expectCleanState(transition, "type " + std::to_string(type) + " f=" + std::to_string(f));
            }
}

TEST_F(FlatTransitionsTest, StageShadowStrengthIsHeldToOne) {
    auto slide = make(item(PVTransitionTypeSlide, [](auto& i) { i.setAtomic_option(1); }));
    auto view = rig->stageView();
    auto shader = view->rectangleShadowShader();
    ASSERT_TRUE(shader);
    ASSERT_TRUE(view->glEnterAtTopLevel(true));
    slide->setTextureColor({1, 1, 1, 1.3});
    slide->drawStageShadow();
    // The starting values 0 and -1 differ from the expected 1 and 0, so a query that writes
    // nothing can't pass.
    float alpha = 0;
    // A uniform's value belongs to the program object, so it can be read after the program is no
    // longer in use, as long as the context is still entered.
    glGetUniformfv(shader->programObject(), glGetUniformLocation(shader->programObject(), "uAlpha"), &alpha);
    GLint program = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    view->glExit();
    EXPECT_EQ(alpha, 1.0f);
    EXPECT_EQ(program, 0);
}

}  // namespace
