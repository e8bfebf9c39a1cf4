#pragma once
// The fixture of the transition picture tests: one transition rig per suite, the two rig items
// reset before each test, transitions made through the factory and drawn at a fraction, and the
// checks every frame shares (the probes' colours, the GL state a frame must leave).
#include <PVCore/render/PVEngineTransitionFactory.h>

#include <tests/support/TransitionRig.h>

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace pvtest {

// 3/255 plus one texel of the steeper test picture.
constexpr double kTransitionTolerance = 3.0 / 255 + 1.0 / TransitionRig::kHeight;
constexpr double kW = TransitionRig::kWidth, kH = TransitionRig::kHeight;

using Transition = std::shared_ptr<PVEngineVisualTransition>;

// The stage and the two proxies' pictures at a point in stage units.
inline const Color S = TransitionRig::stage();
inline Color A(double x, double y) { return TransitionRig::pictureA(x, y); }
inline Color B(double x, double y) { return TransitionRig::pictureB(x, y); }

// The ease-in-ease-out timing the transitions move by.
inline double E(double t) {
    if (!(t > 0)) return 0;
    if (t >= 1) return 1;
    return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
}

// A proxy's picture at its own point, transparent outside the stage rectangle.
inline std::optional<Color> inside(Color (*picture)(double, double), double x, double y) {
    if (std::fabs(x) > kW / 2 || std::fabs(y) > kH / 2) return std::nullopt;
    return picture(x, y);
}

inline Color overOrBelow(const std::optional<Color>& top, const Color& below) {
    return top ? over(*top, below) : below;
}

// The proxy moved by (tx, ty, tz) then rotated by `degrees` and scaled by s, seen at screen (x, y).
inline std::optional<Color> placed(Color (*picture)(double, double), double x, double y, double tx, double ty,
                                   double tz = 0, double degrees = 0, double s = 1) {
    double k = (4000 - tz) / 4000;  // the inverse of the perspective at depth tz
    double px = x * k - tx, py = y * k - ty;
    double r = -degrees * M_PI / 180;
    double rx = px * std::cos(r) - py * std::sin(r), ry = px * std::sin(r) + py * std::cos(r);
    if (!(std::fabs(s) > 1e-9)) return std::nullopt;
    return inside(picture, rx / s, ry / s);
}

class TransitionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { rig = new TransitionRig; }
    static void TearDownTestSuite() {
        delete rig;
        rig = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(rig->isReady());
        for (const auto& item : {rig->outgoing(), rig->incoming()}) {
            item->loaded = true;
            item->setMirrored(false);
            item->setCurrentOpacity(1.0);
            if (!item->isStarted()) item->startAtTime(0);
        }
        rig->setItems(PVProxyIndexOutgoing, {rig->outgoing()});
        rig->setItems(PVProxyIndexIncoming, {rig->incoming()});
    }
    void TearDown() override { rig->setTransition(nullptr); }

    static std::shared_ptr<PVTransitionItem> item(long type, std::function<void(PVTransitionItem&)> set = {}) {
        auto made = TransitionRig::transitionItem(type);
        if (set) set(*made);
        return made;
    }
    static Transition make(const std::shared_ptr<PVTransitionItem>& item) {
        return PVEngineTransitionFactory::visualTransitionForTransitionItem(item, rig->stageView());
    }
    static void draw(const Transition& transition, double f, bool reversed = false) {
        transition->setReversed(reversed);
        transition->setFraction(f);
        rig->setTransition(transition);
        rig->drawFrame();
    }
    // The frame's state is the one every transition must leave.
    static void expectCleanState(const Transition& transition, const std::string& where) {
        const FrameState& s = rig->state();
        EXPECT_EQ(transition->textureColor(), (PVEngineVisualTransition::RGBA{1, 1, 1, 1})) << where;
        EXPECT_EQ(s.program, 0) << where;
        EXPECT_EQ(s.activeTexture, GL_TEXTURE0) << where;
        EXPECT_EQ(s.unit1Texture, 0) << where;
        EXPECT_FALSE(s.rectangleTexturing) << where;
        EXPECT_FALSE(s.texturing2D) << where;
        EXPECT_FALSE(s.culling) << where;
        EXPECT_EQ(uint32_t(s.framebuffer), rig->targetFBO()) << where;
        EXPECT_EQ(s.viewport, (std::array<int, 4>{0, 0, TransitionRig::kWidth, TransitionRig::kHeight})) << where;
        EXPECT_EQ(s.modelViewDepth, 1) << where;
        EXPECT_EQ(s.projectionDepth, 1) << where;
        EXPECT_EQ(s.error, 0u) << where;
    }
    static void expectColor(int x, int y, const Color& expected, const std::string& where) {
        Color actual = rig->at(x, y);
        for (size_t c = 0; c < 4; ++c)
            EXPECT_NEAR(actual[c], expected[c], kTransitionTolerance)
                << where << " at (" << x << ", " << y << ") channel " << c;
    }

    // A colour read straight off the pictures at one probe of one frame.
    struct Anchor {
        const char* name;
        Transition transition;
        double f;
        int x, y;
        Color expected;
    };
    static void expectAnchors(std::initializer_list<Anchor> anchors) {
        for (const Anchor& anchor : anchors) {
            draw(anchor.transition, anchor.f);
            expectColor(anchor.x, anchor.y, anchor.expected, std::string(anchor.name) + " f=" + std::to_string(anchor.f));
        }
    }

    // Draws the transition at each fraction and compares the probes with the reference.
    using Reference = std::function<Color(double f, double x, double y)>;
    static void expectFrames(const Transition& transition, const std::string& name, const Reference& reference,
                             std::initializer_list<std::pair<int, int>> probes, bool reversed = false,
                             std::initializer_list<double> fractions = {0, 0.25, 0.5, 1}) {
        ASSERT_TRUE(transition) << name;
        for (double f : fractions) {
            draw(transition, f, reversed);
            std::string where = name + " f=" + std::to_string(f);
            expectCleanState(transition, where);
            for (auto [x, y] : probes) expectColor(x, y, reference(f, x + 0.5, y + 0.5), where);
        }
    }

    inline static TransitionRig* rig = nullptr;
};

}  // namespace pvtest
