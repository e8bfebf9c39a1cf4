// The transitions that mix the two proxies in a fragment program, drawn for real on the transition
// rig: each class at a few fractions against colours worked out from the formula its program
// states (uniform values from the fraction and the item), the uniforms read back from the program
// after the frame, the programs' build and uniform logs, bad parameters, and the picture drawn
// where the stage view has no program.
#include <PVCore/model/PVTransitionType.h>
#include <PVCore/render/PVEngineBrokenTubeTransition.h>
#include <PVCore/render/PVEngineFlashTransition.h>
#include <PVCore/render/PVEnginePixelateTransition.h>
#include <PVCore/render/PVEngineWipeAngularTransition.h>
#include <PVCore/render/PVEngineWipeCircularTransition.h>
#include <PVCore/render/PVEngineWipeLinearTransition.h>
#include <PVCore/render/VQOpenGLShader.h>

#include <tests/support/LogCapture.h>

#include "RenderTestSupport.h"
#include "TransitionTestFixture.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using pvtest::A;
using pvtest::B;
using pvtest::Color;
using pvtest::kH;
using pvtest::kW;
using pvtest::S;
using pvtest::Transition;
using pvtest::TransitionRig;

namespace {

// The dissolve is listed with the wipes and effects because it has a program too. Both suites loop
// over this list, so a type added here needs a program on the normal rig and has to cut at the
// middle on the rig without programs.
constexpr long kShaderTypes[] = {PVTransitionTypeLinearWipe, PVTransitionTypeCircularWipe,
                                 PVTransitionTypeAngularWipe, PVTransitionTypeFlash,
                                 PVTransitionTypePixelate,   PVTransitionTypeBrokenTube,
                                 PVTransitionTypeDissolve};
const double kNaN = std::numeric_limits<double>::quiet_NaN();


// Written with comparisons so that NaN gives 0: x > 0 is false for it. std::clamp would pass the
// NaN on.
double clamp01(double x) { return x > 0 ? (x < 1 ? x : 1.0) : 0.0; }
// Equal edges would divide by zero, so the wipes below call this for a band of some width and use
// a plain step otherwise.
double smoothstep(double e0, double e1, double x) {
    double t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}
// t is the share of b and isn't clamped here. Alpha is mixed like the colours, as they are
// premultiplied.
Color mix(const Color& a, const Color& b, double t) {
    Color out;
    for (size_t k = 0; k < 4; ++k) out[k] = a[k] * (1 - t) + b[k] * t;
    return out;
}
// A picture read at frame-buffer pixel coordinates (px, py) as a linear-filtered rectangle texture
// clamped to its edge: the picture between the edge texels' centres.
Color texel(Color (*picture)(double, double), double px, double py) {
    // Between the outer texel centres the pictures are linear, so reading them directly equals
    // linear filtering. Outside, the edge texel repeats: a read at px = 16464, as for the largest
    // pixelate block, comes back to 159.5.
    px = std::clamp(px, 0.5, kW - 0.5);
    py = std::clamp(py, 0.5, kH - 0.5);
    // Frame-buffer coordinates start at the lower left corner and the pictures are centred on the
    // stage, so px = 144 becomes x = 64.
    return picture(px - kW / 2, py - kH / 2);
}

// ---- The programs' formulas, from the uniforms each class sets ----

Color flash(double f, double x, double y) {
    // The change of slides takes the middle quarter: alpha is 0 up to 0.375, 0.5 at the middle and
    // 1 from 0.625.
    double alpha = clamp01(4 * (f - 0.5 + 0.125));
    // i falls from 1 at both ends to 0 at the middle. At 0.25 it is 1 - 4 * 0.25 * 0.75 = 0.25,
    // and blue, with its factor of 1.7, gets 0.425, so blue brightens last.
    double c = clamp01(f), i = 1 - 4 * c * (1 - c);
    Color m = mix(A(x, y), B(x, y), alpha);
    double k[3] = {clamp01(i), clamp01(i), clamp01(1.7 * i)};
    // Each colour is lifted towards the pixel's alpha, which is white for a premultiplied pixel.
    // With k = 0 at the middle an opaque slide becomes pure white whatever its picture.
    for (size_t n = 0; n < 3; ++n) m[n] += (m[3] - m[n]) * (1 - k[n]);
    return m;
}

Color pixelate(double amount, double f, double x, double y) {
    // An amount below 1 counts as 1 and the exponent stops at 15, so a block is at most 32768
    // texels wide. Amount 64 gives log2(70.4) = 6.14.
    double exponent = std::min(std::log2(1.1 * std::max(amount, 1.0)), 15.0);
    double v = clamp01(f <= 0.5 ? 2 * f : 2 - 2 * f);
    // Rounding the exponent up makes the block size jump between powers of two. For amount 64 it
    // is 2^7 = 128 at the middle and 2^4 = 16 at a quarter, where 3.07 rounds up to 4. Amount 1
    // still reaches 2 at the middle.
    double F = std::exp2(std::ceil(v * exponent)), alpha = clamp01(2 * (f - 0.25));
    double px = x + kW / 2, py = y + kH / 2, cx = kW / 2, cy = kH / 2;
    if (F > 1) {
        // The blocks are counted from the stage centre and each reads its own middle. With F = 16,
        // px = 95.5 falls in the block from 80 to 96 and reads 88.
        px = cx + (std::floor((px - cx) / F) + 0.5) * F;
        py = cy + (std::floor((py - cy) / F) + 0.5) * F;
    }
    return mix(texel(&A, px, py), texel(&B, px, py), alpha);
}

Color brokenTube(double f, double x, double y) {
    const double fw = kW, fh = kH, px = x + fw / 2, py = y + fh / 2;
    // a runs over the outgoing part up to 0.67 and b over the incoming part after it; each stays
    // at its end value during the other part.
    double a = clamp01(f / 0.67), b = clamp01((f - 0.67) / 0.33);
    // The outgoing slide dims over the last twentieth of a. The mix changes strictly after 0.67
    // while the branch below already changes at 0.67. At exactly 0.67 the scale is 0, so neither
    // slide shows and the difference can't be seen.
    double outAlpha = clamp01(1 - 20 * (a - 0.95)), outInMix = f > 0.67 ? 1 : 0;
    double interference = 0, frequency = 2 * M_PI / (fh / 20), distortion = 0, sx, sy, glowAlpha, glowRadius;
    double f1 = 2 * M_PI / (kH / 8);
    if (f < 0.67) {
        interference = 0.11 * std::pow(a, 0.9);
        // The distortion comes in bursts: 12 * a cuts the outgoing part into twelve steps, and the
        // first of every four is quiet. Fraction 0.25 has a = 0.373 and step 4, so 0; fraction 0.1
        // has step 1 and is distorted.
        if (long(std::floor(12 * a)) % 4 != 0) distortion = 100 * a * std::sin(20 * a);
        // The height collapses first, from a = 0.6 to about 0.7, then the width from 0.75 to 0.85.
        // The lower limits of 0.003 and 0.002 keep a thin line and then a dot on the stage.
        sy = std::max(clamp01(1 - 10 * (a - 0.6)), 0.003);
        sx = std::max(clamp01(1 - 10 * (a - 0.75)), 0.002);
        // The glow grows as the picture shrinks. At fraction 0.5 only the height has collapsed, so
        // g = 2 - 0.003 - 1 = 0.997, which gives a glow alpha of 0.149 and a radius of 0.446 px.
        // In the last tenth of a it fades to nothing.
        double g = 2 - sy - sx * sx, h = 0.25 * g * g;
        if (a > 0.9) h *= 1 - 10 * (a - 0.9);
        glowAlpha = 0.6 * clamp01(h);
        glowRadius = 0.005 * fh * g * g * g;
    } else {
        // The incoming picture stays at size 0 until b = 0.75, about fraction 0.92, and then opens
        // in both directions together to full size at b = 1.
        sx = sy = clamp01(1 - 16 * (b - 1) * (b - 1));
        glowAlpha = 0.6 * clamp01(1 - 48 * (b - 0.85) * (b - 0.85));
        glowRadius = 144 * (1 - sx);
    }
    // The sideways distortion touches the lower 0.66 of the frame, counted from the bottom row.
    double w = py < 0.66 * fh ? 1 : 0;
    double dx = distortion * w * std::sin(py * f1) * std::sin(py * 0.4 * f1);
    // The pixel is traced back to the place in the picture it comes from, hence the division by
    // the scale. The lower limit of 1e-6 avoids dividing by zero while the tube is dark, and the
    // clamp keeps the read inside the picture.
    double qx = std::clamp(fw / 2 + (px - fw / 2) / std::max(sx, 1e-6) + dx, 0.0, fw);
    double qy = std::clamp(fh / 2 + (py - fh / 2) / std::max(sy, 1e-6), 0.0, fh);
    Color picture = mix(pvtest::scaled(texel(&A, qx, qy), outAlpha), texel(&B, qx, qy), outInMix);
    // The interference brightens and darkens the rows in a wave 4.5 px long. The result may pass 1
    // here; it is held to range when the glow is added.
    picture = pvtest::scaled(picture, 1 + interference * std::sin(py * frequency));
    double hx = sx * fw / 2, hy = sy * fh / 2;
    bool inside = std::fabs(px - fw / 2) <= hx && std::fabs(py - fh / 2) <= hy;
    // The distance to the collapsed picture's rectangle, which is 0 everywhere inside it. The glow
    // therefore has full strength over the picture and falls off in a straight line outside it,
    // down to 0 at the glow radius.
    double d = std::hypot(std::max(std::fabs(px - fw / 2) - hx, 0.0), std::max(std::fabs(py - fh / 2) - hy, 0.0));
    double glow = glowAlpha * clamp01(1 - d / std::max(glowRadius, 1e-6));
    // Outside the picture the tube is opaque black, not the stage colour.
    Color out{0, 0, 0, 1};
    for (size_t n = 0; n < 3; ++n) {
        double shown = inside ? picture[n] : 0;
        // The glow lightens what is left up to white, so a bright pixel gains less than a dark
        // one.
        out[n] = clamp01(shown + glow * (1 - shown));
    }
    return out;
}

// The linear wipe with the item's angle and softness, from its creation values.
Color wipeLinear(double angle, double softness, bool reversed, double f, double x, double y) {
    // The extent is the stage's size measured along the wipe: 90 for angle 0, 160 for angle 90,
    // and 80 + 77.9 = 157.9 for 30 degrees.
    double theta = angle * M_PI / 180, extent = kW * std::fabs(std::sin(theta)) + kH * std::fabs(std::cos(theta));
    // The way is longer than the stage by two feathers, so at fraction 1 the soft band has left
    // the far side completely. With softness 20 at angle 0 the feather is 18 and the way 126.
    double feather = extent * std::clamp(softness, 0.0, 100.0) / 100, distance = extent + 2 * feather;
    // Reversing turns the wipe by half a turn, so it starts from the opposite side with the same
    // extent.
    double phi = reversed ? theta - M_PI : theta;
    // The position along the wipe: y for angle 0, which runs upwards, and x for angle 90, which
    // runs to the right.
    double across = x * std::sin(phi) + y * std::cos(phi);
    double edge2 = -extent / 2 + distance * f, edge1 = edge2 - feather;
    // Without a feather the two edges coincide and the wipe is a hard step. The outgoing slide is
    // ahead of the edge, where s is 1.
    double s = edge2 > edge1 ? smoothstep(edge1, edge2, across) : (across >= edge2 ? 1 : 0);
    return mix(B(x, y), A(x, y), s);
}

Color wipeCircular(bool outward, double softness, bool reversed, double f, double x, double y) {
    // The radius reaches the stage's corners: the half diagonal of 80 by 45 is 91.8. The feather
    // is a percentage of it.
    double r1 = std::hypot(kW / 2, kH / 2), feather = r1 * std::clamp(softness, 0.0, 100.0) / 100;
    // Outward and not reversed gives the same growing circle as inward and reversed.
    bool m = outward != reversed;
    // The ring travels the radius plus one feather, so no part of it is left on the stage at
    // either end. For softness 20 at fraction 0.5 the outer radius is 0.5 * 110.15 = 55.07 and the
    // inner one 36.72.
    double outer = clamp01(m ? f : 1 - f) * (r1 + feather), inner = outer - feather;
    double d = std::hypot(x, y);
    double s = outer > inner ? smoothstep(inner, outer, d) : (d >= outer ? 1 : 0);
    // In a growing circle the incoming slide is inside the ring, in a shrinking one outside. The
    // share is turned round for the second case, so that fraction 0 still shows the outgoing slide
    // alone.
    double o = clamp01(m ? s : 1 - s);
    return mix(B(x, y), A(x, y), o);
}

// The incoming slide shows in the sector swept from straight up: clockwise by 360 f degrees for
// direction 1, counter-clockwise for 0, the other way round when reversed.
Color wipeAngular(long direction, bool reversed, double f, double x, double y) {
    // With x passed first, atan2 measures clockwise from straight up; adding 1 before fmod brings
    // the left half into range. The point (40, 20) lies at 63.4 degrees, or 0.176, so a quarter
    // sweep to the right has uncovered it.
    double clockwise = std::fmod(std::atan2(x, y) / (2 * M_PI) + 1, 1.0);  // 0..1 from straight up
    bool turnsClockwise = (direction > 0) != reversed;
    double swept = clamp01(f);
    bool uncovered = turnsClockwise ? clockwise < swept : 1 - clockwise < swept;
    return uncovered ? B(x, y) : A(x, y);
}

template <class T>
bool isA(const std::shared_ptr<PVEngineVisualTransition>& transition) {
    // As a plain function for each class this fits the function pointer in the factory test's
    // table. It is false for a null pointer as well as for another class.
    return bool(std::dynamic_pointer_cast<T>(transition));
}

class ShaderTransitionsTest : public pvtest::TransitionTest {
protected:
    // The program's values of a float uniform (a mat2 gives four) after the last frame.
    static std::vector<float> uniform(long type, const char* name, int count = 1) {
        // The values start as NaN, so a missing program or uniform name fails the comparison that
        // follows, as NaN is near nothing.
        std::vector<float> values(size_t(count), NAN);
        auto shader = rig->stageView()->transitionShaderForType(type);
        if (!shader || !rig->stageView()->glEnterAtTopLevel(true)) {
            rig->stageView()->glExit();
            return values;
        }
        GLint location = glGetUniformLocation(shader->programObject(), name);
        if (location >= 0) glGetUniformfv(shader->programObject(), location, values.data());
        rig->stageView()->glExit();
        return values;
    }
    // The result stays -1 where there is no program or no such uniform, and no texture unit has
    // that number.
    static int intUniform(long type, const char* name) {
        GLint value = -1;
        auto shader = rig->stageView()->transitionShaderForType(type);
        if (shader && rig->stageView()->glEnterAtTopLevel(true)) {
            glGetUniformiv(shader->programObject(), glGetUniformLocation(shader->programObject(), name), &value);
        }
        rig->stageView()->glExit();
        return value;
    }
};

// Probes at least 2 px inside the edges, away from the centre lines.
const std::initializer_list<std::pair<int, int>> kSpread = {{5, 3}, {-70, -35}, {60, 30}, {-40, 20}, {77, -42},
                                                            {-20, -10}, {30, 0}};

TEST_F(ShaderTransitionsTest, EveryProgramBuildsAndGetsEveryUniformItIsGiven) {
    // The capture has to be in place before the programs below are built, or their compile and
    // link logs would be missed.
    pvtest::LogCapture log;
    for (long type : kShaderTypes) {
        EXPECT_TRUE(rig->stageView()->transitionShaderForType(type)) << "type " << type;
        ASSERT_TRUE(rig->stageView()->glEnterAtTopLevel(true));
        // A fresh program is built for each type inside the capture, whether or not the view made
        // its own earlier. It is released while the context is still entered, since deleting GL
        // objects needs one.
        auto made = PVEngineTransitionFactory::createTransitionShaderForType(type);
        made.reset();
        rig->stageView()->glExit();
        // The fractions include 0.67 and 0.6701, on both sides of the broken tube's change of
        // slides, so the uniforms of both parts are set.
        for (bool reversed : {false, true})
            for (double f : {0.0, 0.1, 0.25, 0.5, 0.67, 0.6701, 0.75, 0.9, 1.0})
                draw(make(item(type, [](auto& i) { i.setAtomic_softness(20); })), f, reversed);
    }
    EXPECT_FALSE(log.contains("compile log")) << "a program has a compile log";
    EXPECT_FALSE(log.contains("link log")) << "a program has a link log";
    EXPECT_FALSE(log.contains("No uniform named"));
    EXPECT_FALSE(log.contains("No shader program"));
    // Types that have no program, including numbers outside the range of types, must give none.
    for (long type : {0L, 4L, 6L, 18L, 20L, -1L})
        EXPECT_FALSE(rig->stageView()->transitionShaderForType(type)) << "type " << type;
}

TEST_F(ShaderTransitionsTest, TheFactoryMakesEachClassWithItsFractionsRampsAndProgram) {
    struct Row {
        long type;
        bool (*isClass)(const Transition&);
        double start, finish;
    };
    // The broken tube differs from the others: its start and finish fraction are both 0.67, the
    // point where its slides change.
    const Row rows[] = {
        {PVTransitionTypeLinearWipe, &isA<PVEngineWipeLinearTransition>, 0, 1},
        {PVTransitionTypeCircularWipe, &isA<PVEngineWipeCircularTransition>, 0, 1},
        {PVTransitionTypeAngularWipe, &isA<PVEngineWipeAngularTransition>, 0, 1},
        {PVTransitionTypeFlash, &isA<PVEngineFlashTransition>, 0, 1},
        {PVTransitionTypePixelate, &isA<PVEnginePixelateTransition>, 0, 1},
        {PVTransitionTypeBrokenTube, &isA<PVEngineBrokenTubeTransition>, 0.67, 0.67},
    };
    // Building the programs in the loop needs the context, so it is entered once around all rows.
    ASSERT_TRUE(rig->stageView()->glEnterAtTopLevel(true));
    for (const Row& row : rows) {
        auto transitionItem = item(row.type);
        auto transition = make(transitionItem);
        EXPECT_TRUE(row.isClass(transition)) << row.type;
        EXPECT_EQ(transition->startFraction(), row.start) << row.type;
        EXPECT_EQ(transition->finishFraction(), row.finish) << row.type;
        EXPECT_TRUE(PVEngineTransitionFactory::transitionNeedsFBO(transitionItem)) << row.type;
        EXPECT_TRUE(PVEngineTransitionFactory::createTransitionShaderForType(row.type)) << row.type;
    }
    rig->stageView()->glExit();
}

TEST_F(ShaderTransitionsTest, AnchorColours) {
    struct Anchor {
        const char* name;
        Transition transition;
        double f;
        bool reversed;
        int x, y;
        Color expected;
    };
    auto linear = [](double angle, double softness) {
        return make(item(PVTransitionTypeLinearWipe, [=](auto& i) {
            i.setAtomic_angle(angle);
            i.setAtomic_softness(softness);
        }));
    };
    // With softness 0 the circle has a hard edge. Outward at 0.25 its radius is 22.9, so the probe
    // at x = 30 still has the outgoing slide; at 0.5 the radius is 45.9 and the incoming one
    // shows.
    auto circular = [](long direction) {
        return make(item(PVTransitionTypeCircularWipe, [=](auto& i) {
            i.setAtomic_direction(direction);
            i.setAtomic_softness(0);
        }));
    };
    auto angular = [](long direction) {
        return make(item(PVTransitionTypeAngularWipe, [=](auto& i) { i.setAtomic_direction(direction); }));
    };
    auto pixelate = make(item(PVTransitionTypePixelate, [](auto& i) { i.setAtomic_amount(64); }));
    // The wipe colours follow from where the edge is. Linear at angle 0 and fraction 0.25 has it
    // at -45 + 22.5 = -22.5, so a probe at y = -15 is still ahead of it. At angle 90 it is at -80
    // + 40 = -40, which separates the probes at x = -50 and -30.
    const Anchor anchors[] = {
        {"linear", linear(0, 0), 0, false, 0, -15, A(0.5, -14.5)},
        {"linear", linear(0, 0), 0.25, false, 0, -15, A(0.5, -14.5)},
        {"linear", linear(0, 0), 0.5, false, 0, -15, {0, 0.333, 1, 1}},
        {"linear", linear(0, 0), 1, false, 0, -15, {0, 0.333, 1, 1}},
        {"linear reversed", linear(0, 0), 0.25, true, 0, 30, {0, 0.833, 1, 1}},
        {"linear 90", linear(90, 0), 0.25, false, -50, 0, B(-49.5, 0.5)},
        {"linear 90", linear(90, 0), 0.25, false, -30, 0, A(-29.5, 0.5)},
        {"circular outward", circular(1), 0, false, 30, 0, A(30.5, 0.5)},
        {"circular outward", circular(1), 0.25, false, 30, 0, {1, 0.688, 0, 1}},
        {"circular outward", circular(1), 0.5, false, 30, 0, B(30.5, 0.5)},
        {"circular outward", circular(1), 1, false, 30, 0, B(30.5, 0.5)},
        {"circular inward", circular(0), 0.25, false, 0, 0, A(0.5, 0.5)},
        {"circular inward", circular(0), 0.25, false, 75, 40, B(75.5, 40.5)},
        {"angular right", angular(1), 0.25, false, 40, 20, {0, 0.722, 1, 1}},
        {"angular right", angular(1), 0.25, false, 40, -20, {1, 0.75, 0, 1}},
        {"angular right", angular(1), 0.75, false, -40, -20, {0, 0.278, 1, 1}},
        {"angular right", angular(1), 0.75, false, -40, 20, {1, 0.25, 0, 1}},
        {"angular left", angular(0), 0.25, false, -40, 20, B(-39.5, 20.5)},
        {"angular left", angular(0), 0.25, false, 40, 20, A(40.5, 20.5)},
        {"flash", make(item(PVTransitionTypeFlash)), 0.5, false, 0, 0, {1, 1, 1, 1}},
        {"flash", make(item(PVTransitionTypeFlash)), 0.5, false, -60, -30, {1, 1, 1, 1}},
        // Blocks of 128 at the middle, their centres 64 texels from the stage centre: x 16 and
        // 144, y below the picture (its bottom row) and 109 (beyond it: its top row).
        {"pixelate 64", pixelate, 0.5, false, 10, 10, mix(texel(&A, 144, 89.5), texel(&B, 144, 89.5), 0.5)},
        {"pixelate 64", pixelate, 0.5, false, -10, -10, {0.5, (16 / kW + 0.5 / kH) / 2, 0.5, 1}},
        // Blocks of 16 at a quarter, anchored at the centre: x 80..96 reads 88, 64..80 reads 72.
        {"pixelate 64", pixelate, 0.25, false, 0, 0, A(8, 0)},
        {"pixelate 64", pixelate, 0.25, false, -1, 0, A(-8, 0)},
        {"pixelate 64", pixelate, 0.25, false, 15, 0, A(8, 0)},
        {"pixelate 64", pixelate, 0.25, false, 16, 0, A(24, 0)},
    };
    for (const Anchor& anchor : anchors) {
        draw(anchor.transition, anchor.f, anchor.reversed);
        expectColor(anchor.x, anchor.y, anchor.expected,
                    std::string(anchor.name) + " f=" + std::to_string(anchor.f) + (anchor.reversed ? " reversed" : ""));
    }
    draw(make(item(PVTransitionTypeBrokenTube)), 0.5);
    Color dark = rig->at(0, 20);
    for (size_t c = 0; c < 3; ++c) EXPECT_LT(dark[c], 0.05) << "broken tube at the line, channel " << c;
}

TEST_F(ShaderTransitionsTest, FlashPixelateAndBrokenTubeFollowTheirFormulas) {
    expectFrames(make(item(PVTransitionTypeFlash)), "flash", &flash, kSpread, false, {0, 0.25, 0.4, 0.5, 0.6, 1});
    // Amount 1 has blocks of 2 at the middle, amount 5 blocks of 8 and amount 64 blocks of 128. At
    // both ends the block size is 1 and the picture is untouched.
    for (double amount : {1.0, 5.0, 64.0})
        expectFrames(make(item(PVTransitionTypePixelate, [=](auto& i) { i.setAtomic_amount(amount); })),
                     "pixelate " + std::to_string(amount),
                     [=](double f, double x, double y) { return pixelate(amount, f, x, y); }, kSpread, false,
                     {0, 0.25, 0.4, 0.5, 0.75, 1});
    // The probes (0, 0) and (-1, -1) lie just on either side of the collapsed line. At 0.5 their
    // centres are 0.365 px away from it, so they receive a trace of its glow, about 0.027.
    expectFrames(make(item(PVTransitionTypeBrokenTube)), "broken tube", &brokenTube,
                 {{5, 3}, {-70, -35}, {60, 30}, {0, 0}, {-1, -1}, {30, 0}, {0, 20}}, false,
                 {0, 0.1, 0.25, 0.5, 0.6, 0.67, 0.9, 0.95, 1});
    // Reversing changes nothing in these three.
    expectFrames(make(item(PVTransitionTypeFlash)), "flash reversed", &flash, kSpread, true, {0.25, 1});
}

TEST_F(ShaderTransitionsTest, WipesFollowTheirFormulas) {
    // Angles 30 and 200 make the extent depend on both the width and the height; 0 and 90 use one
    // of them each.
    for (double angle : {0.0, 90.0, 30.0, 200.0})
        for (double softness : {0.0, 20.0, 100.0})
            for (bool reversed : {false, true})
                expectFrames(make(item(PVTransitionTypeLinearWipe,
                                       [=](auto& i) {
                                           i.setAtomic_angle(angle);
                                           i.setAtomic_softness(softness);
                                       })),
                             "linear " + std::to_string(angle) + " soft " + std::to_string(softness),
                             [=](double f, double x, double y) { return wipeLinear(angle, softness, reversed, f, x, y); },
                             kSpread, reversed);
    for (long direction : {0L, 1L})
        for (double softness : {0.0, 20.0, 100.0})
            for (bool reversed : {false, true})
                expectFrames(make(item(PVTransitionTypeCircularWipe,
                                       [=](auto& i) {
                                           i.setAtomic_direction(direction);
                                           i.setAtomic_softness(softness);
                                       })),
                             "circular " + std::to_string(direction) + " soft " + std::to_string(softness),
                             [=](double f, double x, double y) {
                                 // A direction above 0 opens outward from the centre; 0 closes
                                 // inward from the corners.
                                 return wipeCircular(direction > 0, softness, reversed, f, x, y);
                             },
                             kSpread, reversed);
    // The probe at (30, 0) has its centre half a pixel above the horizontal hand of a quarter
    // turn: clockwise it lies at 0.2474, just inside the sector at fraction 0.25.
    for (long direction : {0L, 1L})
        for (bool reversed : {false, true})
            expectFrames(make(item(PVTransitionTypeAngularWipe, [=](auto& i) { i.setAtomic_direction(direction); })),
                         "angular " + std::to_string(direction),
                         [=](double f, double x, double y) { return wipeAngular(direction, reversed, f, x, y); },
                         kSpread, reversed, {0, 0.25, 0.5, 0.75, 1});
}

TEST_F(ShaderTransitionsTest, UniformsAfterTheFrame) {
    // The size is asserted first because the loop indexes both lists by the same k. The assertion
    // leaves this lambda alone, so the test goes on with the next uniform.
    auto near = [](const std::vector<float>& actual, std::vector<double> expected, double tolerance,
                   const std::string& where) {
        ASSERT_EQ(actual.size(), expected.size()) << where;
        for (size_t k = 0; k < actual.size(); ++k) EXPECT_NEAR(actual[k], expected[k], tolerance) << where << " " << k;
    };
    const long flash = PVTransitionTypeFlash, pixelate = PVTransitionTypePixelate, tube = PVTransitionTypeBrokenTube;
    draw(make(item(flash)), 0.25);
    near(uniform(flash, "uAlpha"), {0}, 1e-6, "flash alpha");
    // The second value is the blue intensity, 1.7 * 0.25.
    near(uniform(flash, "uIntensity", 2), {0.25, 0.425}, 1e-6, "flash intensity");
    EXPECT_EQ(intUniform(flash, "uOutgoingTexture"), 0);
    EXPECT_EQ(intUniform(flash, "uIncomingTexture"), 1);

    struct Factor {
        double amount, f, factor;
    };
    // The factor is compared without tolerance, as powers of two are exact in a float.
    for (Factor c : {Factor{64, 0.5, 128}, Factor{64, 0.25, 16}, Factor{64, 0, 1}, Factor{1, 0.5, 2}, Factor{1, 0, 1},
                     Factor{1, 1, 1}}) {
        draw(make(item(pixelate, [=](auto& i) { i.setAtomic_amount(c.amount); })), c.f);
        near(uniform(pixelate, "uFactor"), {c.factor}, 0, "pixelate amount " + std::to_string(c.amount));
    }
    // Uniforms keep their values in the program, so this still reads what the last frame of the
    // loop above set.
    near(uniform(pixelate, "uTextureCenter", 2), {kW / 2, kH / 2}, 0, "pixelate centre");

    draw(make(item(tube)), 0.25);
    // a is 0.25 / 0.67 = 0.373, and 0.11 * 0.373^0.9 = 0.0453. The distortion at this fraction
    // falls in a quiet step and is exactly 0.
    near(uniform(tube, "uInterferenceAmplitude"), {0.0453}, 5e-5, "tube .25 interference");
    near(uniform(tube, "uDistortionAmplitude"), {0}, 0, "tube .25 distortion");
    draw(make(item(tube)), 0.1);
    const double a = 0.1 / 0.67;
    near(uniform(tube, "uDistortionAmplitude"), {100 * a * std::sin(20 * a)}, 1e-4, "tube .1 distortion burst");
    draw(make(item(tube)), 0.5);
    near(uniform(tube, "uCollapseScale", 2), {1, 0.003}, 1e-6, "tube .5 collapse");
    near(uniform(tube, "uGlowAlpha"), {0.149}, 5e-4, "tube .5 glow alpha");
    near(uniform(tube, "uGlowRadius"), {0.446}, 5e-4, "tube .5 glow radius");
    // The lower edge of the collapsed picture, counted from the bottom: the centre row 45 less
    // half the height, 0.003 * 45, which is 44.865.
    near(uniform(tube, "uCollapseBoundsY1", 1), {45 - 0.003 * 45}, 1e-4, "tube .5 bounds");
    // Exactly 0.67 still belongs to the outgoing slide; the mix changes just after it.
    draw(make(item(tube)), 0.67);
    near(uniform(tube, "uOutInMix"), {0}, 0, "tube .67 mix");
    draw(make(item(tube)), 0.6701);
    near(uniform(tube, "uOutInMix"), {1}, 0, "tube .6701 mix");
    near(uniform(tube, "uCollapseScale", 2), {0, 0}, 0, "tube .6701 scale");
    near(uniform(tube, "uGlowRadius"), {144}, 0, "tube .6701 glow radius");
    near(uniform(tube, "uStageSize", 2), {kW, kH}, 0, "tube stage size");

    const long linear = PVTransitionTypeLinearWipe;
    draw(make(item(linear, [](auto& i) { i.setAtomic_softness(20); })), 0.5);
    // The feather is 18 and the way 126, so the leading edge is at -45 + 63 = 18 and the trailing
    // one a feather behind it at 0.
    near(uniform(linear, "uEdge2"), {18}, 1e-4, "linear edge 2");
    near(uniform(linear, "uEdge1"), {0}, 1e-4, "linear edge 1");
    draw(make(item(linear, [](auto& i) { i.setAtomic_angle(90); })), 0.5, true);
    // Reversed, the angle is 90 - 180 = -90. GL returns the matrix column by column, so the
    // rotated y is -1 * x + 0 * y: the wipe runs to the left.
    near(uniform(linear, "uRotationMatrix", 4), {0, -1, 1, 0}, 1e-6, "linear 90 reversed matrix");

    const long circular = PVTransitionTypeCircularWipe;
    draw(make(item(circular, [](auto& i) { i.setAtomic_softness(20); })), 0.5);
    near(uniform(circular, "uRadius2"), {55.07}, 5e-3, "circular radius 2");
    near(uniform(circular, "uRadius1"), {36.72}, 5e-3, "circular radius 1");
    // An item whose direction isn't set closes inward. Offset 1 and factor -1 turn the ring's
    // share s into 1 - s, as in the reference above.
    near(uniform(circular, "uMixOffset", 1), {1}, 0, "circular inward offset");
    near(uniform(circular, "uMixFactor", 1), {-1}, 0, "circular inward factor");

    const long angular = PVTransitionTypeAngularWipe;
    auto right = make(item(angular, [](auto& i) { i.setAtomic_direction(1); }));
    draw(right, 0.5);
    // The pair of factors changes once the sector passes half a turn, and 0.5 itself still counts
    // as the first half. The next frame at 0.5001 has the other pair.
    near(uniform(angular, "uLeftMixFactor"), {0}, 0, "angular .5 left");
    near(uniform(angular, "uRightMixFactor"), {-1}, 0, "angular .5 right");
    near(uniform(angular, "uEdge1", 3), {0, 1, 0}, 0, "angular start hand");
    draw(right, 0.5001);
    near(uniform(angular, "uLeftMixFactor"), {1}, 0, "angular .5001 left");
    near(uniform(angular, "uRightMixFactor"), {0}, 0, "angular .5001 right");
    // The moving hand is the unit vector of the swept angle, measured clockwise from straight up,
    // so its x is the sine and its y the cosine.
    near(uniform(angular, "uEdge2", 3), {std::sin(0.5001 * 2 * M_PI), std::cos(0.5001 * 2 * M_PI), 0}, 1e-5,
         "angular end hand");
    for (long direction : {0L, 1L})
        for (bool reversed : {false, true}) {
            draw(make(item(angular, [=](auto& i) { i.setAtomic_direction(direction); })), 0.25, reversed);
            // Sweeping counter-clockwise by f gives the same picture as a clockwise sector of 1 -
            // f with the slides exchanged. The texture units are therefore swapped for direction 0
            // or a reversed run, and not when both apply.
            const bool swapped = reversed != (direction == 0);
            const std::string where = "direction " + std::to_string(direction) + (reversed ? " reversed" : "");
            EXPECT_EQ(intUniform(angular, "uOutgoingTexture"), swapped ? 1 : 0) << where;
            EXPECT_EQ(intUniform(angular, "uIncomingTexture"), swapped ? 0 : 1) << where;
        }
}

TEST_F(ShaderTransitionsTest, BadParametersAreUsedWithinRangeAndDrawCleanly) {
    auto linear = [](double angle, double softness) {
        return make(item(PVTransitionTypeLinearWipe, [=](auto& i) {
            i.setAtomic_angle(angle);
            i.setAtomic_softness(softness);
        }));
    };
    // A NaN angle is used as 0, which gives the extent of the stage's height, so the wipe starts
    // at -45.
    auto nanAngle = std::dynamic_pointer_cast<PVEngineWipeLinearTransition>(linear(kNaN, 0));
    ASSERT_TRUE(nanAngle);
    EXPECT_EQ(nanAngle->angle(), 0.0f);
    EXPECT_FLOAT_EQ(nanAngle->minY(), -kH / 2);
    expectFrames(nanAngle, "linear NaN angle",
                 [](double f, double x, double y) { return wipeLinear(0, 0, false, f, x, y); }, kSpread);
    // A finite but huge angle is treated like an infinite one and becomes 0.
    for (double angle : {1e300, -std::numeric_limits<double>::infinity()})
        EXPECT_EQ(std::dynamic_pointer_cast<PVEngineWipeLinearTransition>(linear(angle, 0))->angle(), 0.0f) << angle;

    struct Softness {
        double stored, used;
    };
    // Softness is held between 0 and 100, and NaN counts as 0.
    for (Softness s : {Softness{-5, 0}, Softness{250, 100}, Softness{kNaN, 0}}) {
        const std::string where = "softness " + std::to_string(s.stored);
        auto wipe = std::dynamic_pointer_cast<PVEngineWipeLinearTransition>(linear(0, s.stored));
        // At angle 0 the feather is a percentage of the height: a stored 250 is used as 100 and
        // gives 90.
        EXPECT_FLOAT_EQ(wipe->feather(), float(kH * s.used / 100)) << where;
        expectFrames(wipe, "linear " + where,
                     [=](double f, double x, double y) { return wipeLinear(0, s.used, false, f, x, y); }, kSpread);
        auto circle = std::dynamic_pointer_cast<PVEngineWipeCircularTransition>(
            make(item(PVTransitionTypeCircularWipe, [=](auto& i) { i.setAtomic_softness(s.stored); })));
        // The circular wipe keeps its softness as a share from 0 to 1, not as a percentage.
        EXPECT_FLOAT_EQ(circle->softness(), float(s.used / 100)) << where;
        expectFrames(circle, "circular " + where,
                     [=](double f, double x, double y) { return wipeCircular(false, s.used, false, f, x, y); },
                     kSpread);
    }
    // Softness 100: a ring as wide as the half diagonal.
    auto soft = std::dynamic_pointer_cast<PVEngineWipeCircularTransition>(
        make(item(PVTransitionTypeCircularWipe, [](auto& i) { i.setAtomic_softness(100); })));
    EXPECT_FLOAT_EQ(soft->feather(), soft->radius1());

    struct Amount {
        double stored, exponent;
    };
    // Zero, negative and NaN amounts all act as 1, so the exponent is log2(1.1); huge and infinite
    // ones stop at 15.
    for (Amount c : {Amount{0, std::log2(1.1)}, Amount{-3, std::log2(1.1)}, Amount{kNaN, std::log2(1.1)},
                     Amount{1e300, 15}, Amount{std::numeric_limits<double>::infinity(), 15}}) {
        const std::string where = "pixelate amount " + std::to_string(c.stored);
        auto pixelate = make(item(PVTransitionTypePixelate, [=](auto& i) { i.setAtomic_amount(c.stored); }));
        EXPECT_DOUBLE_EQ(std::dynamic_pointer_cast<PVEnginePixelateTransition>(pixelate)->exponent(), c.exponent)
            << where;
        for (double f : {0.0, 0.5, 1.0}) {
            draw(pixelate, f);
            expectCleanState(pixelate, where);
            std::vector<float> factor = uniform(PVTransitionTypePixelate, "uFactor");
            // The factor must be a finite number from 1 to 2^15 = 32768. A factor below 1 would
            // mean blocks smaller than a texel.
            EXPECT_TRUE(std::isfinite(factor[0]) && factor[0] >= 1 && factor[0] <= 32768) << where << " " << factor[0];
        }
    }
    // A huge amount at the middle: one block, the centre's 2^15 block reading its middle texel.
    expectFrames(make(item(PVTransitionTypePixelate, [](auto& i) { i.setAtomic_amount(1e300); })), "pixelate 1e300",
                 [](double f, double x, double y) { return pixelate(1e300, f, x, y); }, kSpread, false, {0, 0.5, 1});
}

TEST_F(ShaderTransitionsTest, AMissingOrBrokenProgramIsLoggedAndMakesNone) {
    ASSERT_TRUE(rig->stageView()->glEnterAtTopLevel(true));
    {
        // While this object lives, the resources come from a folder holding just what is written
        // here. The inner block ends its life, so the program built afterwards finds the real
        // sources.
        pvtest::ScopedCoreBundle bundle;
        bundle.write("PVEngineFlashTransition.vs", "#version 120\nvoid main() { gl_Position = ftransform(); }\n");
        bundle.write("PVEngineWipeLinearTransition.vs", "#version 120\nvoid main() { gl_Position = ftransform(); }\n");
        // The missing semicolon makes this fragment shader fail to compile, while its vertex
        // shader is fine.
        bundle.write("PVEngineWipeLinearTransition.fs", "#version 120\nvoid main() { gl_FragColor = vec4(1.0) }\n");
        pvtest::LogCapture log;
        EXPECT_EQ(PVEngineFlashTransition::createShader(), nullptr);
        // The vertex shader is there and the fragment shader is not, and that one missing resource
        // must give exactly one message.
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.count("no resource PVEngineFlashTransition.fs"), 1u);
        EXPECT_EQ(PVEngineWipeLinearTransition::createShader(), nullptr);
        EXPECT_TRUE(log.contains("compile log"));
    }
    // The real bundle again.
    auto flash = PVEngineFlashTransition::createShader();
    EXPECT_TRUE(flash);
    // Released before the context is left, as deleting the program needs it.
    flash.reset();
    rig->stageView()->glExit();
}

// A stage view without the programs, as previews make: each class shows the outgoing slide up to
// the middle, then the incoming one, and says so once per type.
class ShaderTransitionsWithoutProgramsTest : public pvtest::TransitionTest {
protected:
    // This replaces the base suite's set-up: false makes a rig whose stage view has no transition
    // programs, and the inherited helpers then draw on that rig.
    static void SetUpTestSuite() { rig = new TransitionRig(false); }
};

TEST_F(ShaderTransitionsWithoutProgramsTest, EachClassCutsAtTheMiddleAndSaysSoOnce) {
    pvtest::LogCapture log;
    for (long type : kShaderTypes) {
        EXPECT_FALSE(rig->stageView()->transitionShaderForType(type));
        // 0.4999 and 0.5 pin the cut to the middle, with 0.5 already showing the incoming slide.
        // Reversing doesn't change which slide comes first.
        for (bool reversed : {false, true})
            expectFrames(make(item(type)), "type " + std::to_string(type),
                         [](double f, double x, double y) { return f < 0.5 ? A(x, y) : B(x, y); }, kSpread, reversed,
                         {0, 0.25, 0.4999, 0.5, 0.75, 1});
        // Twelve frames are drawn for the type, yet the message may appear once. The colon ends
        // the number, so that type 1 would not also match type 11.
        EXPECT_EQ(log.count("No shader program for transition type " + std::to_string(type) + ":"), 1u) << type;
    }
    // Without a program no uniform may be set either, which would leave a message of its own.
    EXPECT_FALSE(log.contains("No uniform named"));
}

}  // namespace
