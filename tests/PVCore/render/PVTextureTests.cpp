// PVTexture: the six programs build and use every uniform they are given, the uniform values read
// back, golden pixels of opacity, saturation, gamma, masks and borders, the edge-antialiasing mask,
// the unblended middle of opaque pictures and the fallback without programs.
#include "StageTestSupport.h"

#include <PVCore/render/GLContext+Shader.h>
#include <PVCore/render/PVTexture.h>

#include <tests/support/ImageFixtures.h>
#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>

using pvtest::Bytes;

namespace {

// SetUp creates these programs on the stage's display before a test runs. Layers find their
// programs there by name, so one that a layer may pick has to be in this list; without it the
// layer has no program to draw with.
const char* const kPrograms[] = {PVTexture::kColorCorrectionShader, PVTexture::kRectMaskShader,
                                 PVTexture::kOvalMaskShader,        PVTexture::kBorderRectShader,
                                 PVTexture::kBorderOvalShader,      PVTexture::kRectangleShadowShader,
                                 PVTexture::kPlainShader,           PVTexture::kPlainRectMaskShader};

// Keeps a stage whose context is locked and current from SetUp to TearDown, unless a test swaps
// it, so tests may call GL directly. The usual path is layer() to upload a picture, the setters,
// prepare() to pick the programs, then drawn() to render and read the frame, or
// beginUsingFillShaderWithColor and uniform() to read what the program was given.
class TextureTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(stage.isReady());
        stage.display()->lockAndMakeCurrent();
        for (const char* name : kPrograms) ASSERT_TRUE(createShaderWithName(*stage.display(), name)) << name;
        stage.begin();
    }
    void TearDown() override { stage.display()->unlock(); }

    // A layer over tiles of the picture (scale 1), its programs chosen.
    std::shared_ptr<PVTexture> layer(const platform::image::Image& picture) {
        auto texture = PVTexture::texture();
        texture->setTextureTiles(pvtest::uploadedTiles(stage, picture));
        return texture;
    }
    // Call it after setting the mask or edge antialiasing that should decide the fill program.
    // Gamma, stroke width and stroke placement may change afterwards, since they are read when a
    // fill or a draw begins.
    void prepare(PVTexture& texture) {
        texture.lockContext();
        texture.updateColorCorrection();
        texture.createFillShader();
        texture.createStrokeShader();
        texture.unlockContext();
    }
    // Starts a fresh frame, so a test can draw repeatedly without seeing what an earlier draw
    // left. The colour is premultiplied: half opacity is 0.5 in all four channels. The default
    // transform puts the picture at its own size in the middle of the stage, so one 30 wide covers
    // pixels 17 to 46.
    std::vector<Bytes> drawn(PVTexture& texture, PVTextureTiles::BaseColor color = {1, 1, 1, 1},
                             PVTransformValues transform = {}) {
        stage.begin();
        texture.drawWithBaseColor(color, transform, stage.size(), true, false);
        return stage.read();
    }
    // A uniform of the fill program as it stands after beginUsingFillShader.
    std::vector<float> uniform(const VQOpenGLShader& shader, const char* name, int count) {
        // GL writes as many floats as the uniform has, so count must not be smaller. If the name
        // isn't found, GL records an error and the zeros stay.
        std::vector<float> values(static_cast<size_t>(count));
        glGetUniformfv(shader.programObject(), glGetUniformLocation(shader.programObject(), name), values.data());
        return values;
    }
    // The opacity is what remains outside the shape; an inverted mask swaps inside and outside.
    static std::shared_ptr<PVSimpleMask> mask(PVMaskType type, platform::Size size, double feather, double opacity,
                                              bool inverted) {
        auto m = PVSimpleMask::maskWithType(type, size, feather);
        m->setOpacity(opacity);
        m->setInverted(inverted);
        return m;
    }

    pvtest::Stage stage{64, 64};
};

void expectNear(const Bytes& actual, const Bytes& expected, int tolerance, const std::string& where) {
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(int(actual[i]), int(expected[i]), tolerance) << where << " byte " << i;
}

}  // namespace

// A GLSL compiler may drop a uniform that doesn't affect the output, and its location is then -1.
// A name that is misspelt or no longer used by its program fails here.
TEST_F(TextureTest, EveryProgramUsesEveryUniformItIsGiven) {
    const std::vector<std::string> fill = {"uColorCorrectionMatrix", "uGamma", "uBlackLevelM", "uBlackLevelT",
                                           "uMixColor", "uOpacity"};
    std::vector<std::string> frame = fill;
    for (const char* name : {"uObjectPosition", "uObjectZoom", "uObjectRotation", "uMaskPosition", "uMaskRotation",
                             "uMaskOpacityOffset", "uMaskOpacityFactor"})
        frame.push_back(name);
    std::vector<std::string> rect = frame, oval = frame;
    for (const char* name : {"uLeft0", "uLeft1", "uRight1", "uRight0", "uTop0", "uTop1", "uBottom1", "uBottom0"})
        rect.push_back(name);
    for (const char* name : {"uInnerDim", "uOuterDim", "uRoundness"}) oval.push_back(name);
    // The programs without correction take the opacity and, masked, the mask's values.
    std::vector<std::string> plainRect = {"uOpacity"};
    // rect begins with the 6 names of fill, so skipping that many leaves the 7 placement and
    // mask-opacity names and the 8 edges. This holds only while fill stays at the front of the
    // list.
    plainRect.insert(plainRect.end(), rect.begin() + std::ptrdiff_t(fill.size()), rect.end());
    const std::vector<std::string> border = {"uPosition", "uZoom", "uRotation", "uColor", "uDim1", "uDim2", "uDim3", "uDim4"};
    const std::map<std::string, std::vector<std::string>> uniforms = {
        {PVTexture::kColorCorrectionShader, fill}, {PVTexture::kRectMaskShader, rect},
        {PVTexture::kOvalMaskShader, oval},        {PVTexture::kBorderRectShader, border},
        {PVTexture::kBorderOvalShader, border},    {PVTexture::kRectangleShadowShader, {"uBoundsX", "uBoundsY", "uAlpha"}},
        {PVTexture::kPlainShader, {"uOpacity"}},   {PVTexture::kPlainRectMaskShader, plainRect}};
    for (const auto& [program, names] : uniforms) {
        auto shader = shaderWithName(*stage.display(), program);
        ASSERT_NE(shader, nullptr) << program;
        for (const std::string& name : names)
            EXPECT_NE(glGetUniformLocation(shader->programObject(), name.c_str()), -1) << program << " " << name;
    }
}

TEST_F(TextureTest, FillUniformsReadBackAsSinglePrecisionValues) {
    auto texture = layer(*pvtest::solidImage(40, 20, pvtest::kWhite));
    texture->textureTiles()->setStageScale(2);  // the least feather is 1 unit
    texture->setMask(mask(PVMaskTypeRect, {200, 100}, 0, 0.25, false));
    texture->setMaskTransform(PVSimpleTransform::transformWithPosition({3, 4}, 2, 0));
    prepare(*texture);
    auto shader = texture->fillShader();
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader, shaderWithName(*stage.display(), PVTexture::kRectMaskShader));

    struct Case {
        double gamma;
        float m, t;
    };
    // At gamma 0.5 the pair is 1 / 0.95 and -0.05 / 0.95; at 1 and 2 it is 1 and 0. In all three
    // rows the two sum to 1, so a full value scaled by m and moved by t stays 1.
    for (const Case& c : {Case{0.5, 1.0526316f, -0.0526316f}, Case{1, 1, 0}, Case{2, 1, 0}}) {
        SCOPED_TRACE(c.gamma);
        texture->setGamma(c.gamma);
        texture->beginUsingFillShaderWithColor({0.5, 0.5, 0.5, 0.5}, {0, 0, 1, -1, 0}, true);
        const std::vector<float> m = uniform(*shader, "uBlackLevelM", 4), t = uniform(*shader, "uBlackLevelT", 4);
        EXPECT_NEAR(m[0], c.m, 1e-6);
        // The fourth component has factor 1, offset 0 and, below, gamma 1, so alpha passes through
        // uncorrected.
        EXPECT_EQ(m[3], 1);
        EXPECT_NEAR(t[0], c.t, 1e-6);
        EXPECT_EQ(t[3], 0);
        EXPECT_EQ(uniform(*shader, "uGamma", 4), (std::vector<float>{float(c.gamma), float(c.gamma), float(c.gamma), 1}));
        EXPECT_EQ(uniform(*shader, "uOpacity", 1)[0], 0.5f);
        EXPECT_EQ(uniform(*shader, "uMixColor", 4), (std::vector<float>{1.0f, 0.84f, 0.16f, 0.5f}));
        texture->endUsingFillShader();
    }

    // A 200 x 100 mask at zoom 2 with feather 0: h = 0.5; placement shrinks by the stroke.
    struct Edges {
        long placement;
        double stroke;
        float left0, left1, top0, top1;
    };
    // The mask's half width is 100 * 2 = 200 and its half height 100. A side moves in by stroke *
    // (1 - placement) / 2: for a stroke of 10 that is 5 at placement 0, 10 at -1 and 0 at 1. The
    // left edge then lies at -195, -190 or -200, with half a unit of feather on either side. The
    // stroke isn't multiplied by the zoom.
    for (const Edges& e : {Edges{0, 0, -200.5f, -199.5f, 100.5f, 99.5f}, Edges{0, 10, -195.5f, -194.5f, 95.5f, 94.5f},
                           Edges{-1, 10, -190.5f, -189.5f, 90.5f, 89.5f}, Edges{1, 10, -200.5f, -199.5f, 100.5f, 99.5f}}) {
        SCOPED_TRACE(testing::Message() << "placement " << e.placement << " stroke " << e.stroke);
        texture->setStrokePlacement(e.placement);
        texture->setStrokeWidth(e.stroke);
        texture->beginUsingFillShaderWithColor({1, 1, 1, 1}, {0, 0, 1, -1, 0}, false);
        EXPECT_EQ(uniform(*shader, "uLeft0", 1)[0], e.left0);
        EXPECT_EQ(uniform(*shader, "uLeft1", 1)[0], e.left1);
        // The edges are measured from the mask's centre, so right mirrors left and bottom mirrors
        // top; where the centre lies is passed separately in uMaskPosition.
        EXPECT_EQ(uniform(*shader, "uRight0", 1)[0], -e.left0);
        EXPECT_EQ(uniform(*shader, "uTop0", 1)[0], e.top0);
        EXPECT_EQ(uniform(*shader, "uTop1", 1)[0], e.top1);
        EXPECT_EQ(uniform(*shader, "uBottom0", 1)[0], -e.top0);
        EXPECT_EQ(uniform(*shader, "uMixColor", 4), (std::vector<float>{0, 0, 0, 0}));
        EXPECT_EQ(uniform(*shader, "uMaskPosition", 2), (std::vector<float>{3, 4}));
        texture->endUsingFillShader();
    }

    struct Terms {
        bool inverted;
        float offset, factor;
    };
    // What the mask lets through is offset + factor * coverage. At mask opacity 0.25 that runs
    // from 0.25 outside to 1 inside; inverted, from 1 outside to 0.25 inside.
    for (const Terms& t : {Terms{false, 0.25f, 0.75f}, Terms{true, 1, -0.75f}}) {
        texture->mask()->setInverted(t.inverted);
        texture->beginUsingFillShaderWithColor({1, 1, 1, 1}, {5, 6, 1, -1, 90}, false);
        EXPECT_EQ(uniform(*shader, "uMaskOpacityOffset", 1)[0], t.offset);
        EXPECT_EQ(uniform(*shader, "uMaskOpacityFactor", 1)[0], t.factor);
        const std::vector<float> rotation = uniform(*shader, "uObjectRotation", 4);
        // The cosine of 90 degrees is 0 only up to rounding, hence the tolerance; the sines come
        // out as exactly 1 and -1 in single precision.
        EXPECT_NEAR(rotation[0], 0, 1e-6);
        EXPECT_EQ(rotation[1], 1);
        EXPECT_EQ(rotation[2], -1);
        EXPECT_EQ(uniform(*shader, "uObjectPosition", 2), (std::vector<float>{5, 6}));
        texture->endUsingFillShader();
    }
    // GL keeps an error until it is asked for, so this one check also covers the uniform reads
    // above.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(TextureTest, AnOvalMaskOfNoHeightGivesFiniteDimensions) {
    auto texture = layer(*pvtest::solidImage(40, 20, pvtest::kWhite));
    texture->setMask(mask(PVMaskTypeOval, {100, 0}, 0, 0, false));
    texture->setMaskTransform(PVSimpleTransform::transformWithPosition({0, 0}, 1, 0));
    texture->setStrokeWidth(40);  // shrinks the height below zero
    prepare(*texture);
    auto shader = texture->fillShader();
    ASSERT_EQ(shader, shaderWithName(*stage.display(), PVTexture::kOvalMaskShader));
    texture->beginUsingFillShaderWithColor({1, 1, 1, 1}, {0, 0, 1, -1, 0}, false);
    // A height of 0 or less used as a divisor could give infinity or NaN. These two names belong
    // to the oval program, which is why the program is asserted first.
    for (const char* name : {"uInnerDim", "uOuterDim"})
        for (float v : uniform(*shader, name, 2)) EXPECT_TRUE(std::isfinite(v)) << name;
    texture->endUsingFillShader();
}

TEST_F(TextureTest, OpacitySaturationAndGammaChangeTheTexels) {
    struct Case {
        const char* name;
        pvtest::Pixel picture;  // A, R, G, B
        double saturation, gamma, opacity;
        Bytes expected;  // B, G, R, A
        int tolerance;
    };
    // Pictures are given alpha first and read back blue first. Opacity: red 200 * 0.5 = 100.
    // Saturation: red weighs 0.299 in grey, and 0.299 * 255 = 76. Gamma: 128 / 255 = 0.502, its
    // root is 0.709, and 1.0526 * 0.709 - 0.0526 = 0.693, or 177. The last case first divides by
    // alpha: 64 / 128 = 0.5 becomes 0.692, and times 128 that is 89.
    const Case cases[] = {
        {"opacity 0.5 halves the texel", {255, 200, 100, 50}, 1, 1, 0.5, {25, 50, 100, 128}, 1},
        {"saturation 0 turns red into grey", {255, 255, 0, 0}, 0, 1, 1, {76, 76, 76, 255}, 1},
        {"gamma 0.5 lifts 128", {255, 128, 128, 128}, 1, 0.5, 1, {177, 177, 177, 255}, 2},
        {"a half-covered texel is corrected on its colour", {128, 64, 64, 64}, 1, 0.5, 1, {89, 89, 89, 128}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto texture = layer(*pvtest::solidImage(16, 16, c.picture));
        texture->setSaturation(c.saturation);
        texture->setGamma(c.gamma);
        prepare(*texture);
        const double o = c.opacity;
        expectNear(stage.at(drawn(*texture, {o, o, o, o}), 32, 32), c.expected, c.tolerance, c.name);
    }
}

TEST_F(TextureTest, MasksShowTheirShapeAndLeaveTheRestAtTheMaskOpacity) {
    // A white 60 x 60 picture under a 30 x 30 mask feathered over 4 units, at mask opacity 0.25.
    const Bytes full{255, 255, 255, 255}, quarter{64, 64, 64, 64};
    struct Case {
        PVMaskType type;
        bool inverted;
        Bytes centre, outside, corner;
        int cornerPixel;  // on the diagonal: inside the square's band, beyond the oval's
    };
    // The feather band runs from 13 to 17 units from the centre. Pixel 19 lies 12.5 units away on
    // both axes, still inside the square's band. Pixel 18 lies 13.5 away on both, so 19.1 along
    // the diagonal, beyond the oval's 17.
    const Case cases[] = {
        {PVMaskTypeRect, false, full, quarter, full, 19},
        {PVMaskTypeRect, true, quarter, full, quarter, 19},
        {PVMaskTypeOval, false, full, quarter, quarter, 18},
        {PVMaskTypeOval, true, quarter, full, full, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.type == PVMaskTypeRect ? "rect" : "oval") << (c.inverted ? " inverted" : ""));
        auto texture = layer(*pvtest::solidImage(60, 60, pvtest::kWhite));
        texture->setMask(mask(c.type, {30, 30}, 4, 0.25, c.inverted));
        texture->setMaskTransform(PVSimpleTransform::transformWithPosition({0, 0}, 1, 0));
        prepare(*texture);
        const std::vector<Bytes> frame = drawn(*texture);
        expectNear(stage.at(frame, 32, 32), c.centre, 1, "centre");
        // This pixel is 25.5 units above or below the centre: past the band but still on the
        // picture, so it shows the picture at the mask's opacity and not the empty stage.
        expectNear(stage.at(frame, 32, 6), c.outside, 1, "outside the mask");
        expectNear(stage.at(frame, c.cornerPixel, c.cornerPixel), c.corner, 1, "towards the mask's corner");
        // Across the feather band on the right edge (x = 15 from the centre, the band 13..17).
        const int inner = stage.at(frame, 32 + 12, 32)[0], edge = stage.at(frame, 32 + 15, 32)[0],
                  outer = stage.at(frame, 32 + 18, 32)[0];
        EXPECT_EQ(inner, c.centre[0]);
        EXPECT_EQ(outer, c.outside[0]);
        // The margin of 20 rules out a hard step, which would give one of the two end values.
        EXPECT_GT(edge, std::min(inner, outer) + 20);
        EXPECT_LT(edge, std::max(inner, outer) - 20);
    }
}

TEST_F(TextureTest, ABorderIsCentredOnTheEdgeAndOnlyWiderThanHalfAUnit) {
    auto texture = layer(*pvtest::solidImage(30, 30, pvtest::kRed));
    texture->setStrokeColor(PVColor::colorWithRed(0, 0, 1, 1));
    prepare(*texture);
    const Bytes blue{255, 0, 0, 255}, red{0, 0, 255, 255};
    texture->setStrokeWidth(10);
    std::vector<Bytes> frame = drawn(*texture);
    // The picture spans 17..46; the border 12..21 on the left, over the picture's edge.
    expectNear(stage.at(frame, 32, 32), red, 0, "inside");
    expectNear(stage.at(frame, 17, 32), blue, 0, "on the edge");
    expectNear(stage.at(frame, 13, 32), blue, 0, "outer half");
    expectNear(stage.at(frame, 20, 32), blue, 0, "inner half");
    expectNear(stage.at(frame, 8, 32), Bytes{}, 0, "beyond");
    expectNear(stage.at(frame, 32, 44), blue, 0, "bottom side");
    // A width of 0.5 is the limit itself and draws nothing; a border needs more.
    for (double width : {0.5, 0.0}) {
        texture->setStrokeWidth(width);
        frame = drawn(*texture);
        expectNear(stage.at(frame, 16, 32), Bytes{}, 0, "no border");
    }
    // Without a placement a mask's border is not drawn.
    texture->setStrokeWidth(10);
    texture->setMask(mask(PVMaskTypeRect, {20, 20}, 0, 1, false));
    texture->setMaskTransform(nullptr);
    frame = drawn(*texture);
    expectNear(stage.at(frame, 8, 32), Bytes{}, 0, "no border without a mask placement");
}

TEST_F(TextureTest, EdgeAntialiasingMasksTheNaturalSizeLessTwoDisplayPixels) {
    auto texture = layer(*pvtest::solidImage(40, 20, pvtest::kWhite));
    texture->setShouldAntialiasEdges(true);
    texture->textureTiles()->setStageScale(2);
    prepare(*texture);
    EXPECT_EQ(texture->fillShader(), shaderWithName(*stage.display(), PVTexture::kRectMaskShader));
    // Two display pixels are 1 unit at scale 2, so the mask below measures 40 - 1 by 20 - 1 and
    // feathers over 1.
    EXPECT_EQ(texture->minFeather(), 1);
    // With no mask set, the layer supplies this one and also sets its mask placement, so
    // maskTransform is read after this call. The mirrored scale -3 comes back as 3: a rectangle
    // looks the same mirrored.
    auto edge = texture->effectiveMaskForLayerTransform({7, 8, 3, -3, 30}, 1);
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(edge->type(), PVMaskTypeRect);
    EXPECT_EQ(edge->size(), (platform::Size{39, 19}));
    EXPECT_EQ(edge->feather(), 1);
    auto placed = texture->maskTransform();
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(placed->values(), (PVTransformValues{7, 8, 3, 3, 30}));
    // The item's own mask wins.
    auto own = mask(PVMaskTypeOval, {5, 5}, 0, 0, false);
    texture->setMask(own);
    EXPECT_EQ(texture->effectiveMaskForLayerTransform({}, 1), own);
    // Drawn, the outermost pixels fade and the inside stays whole.
    texture->setMask(nullptr);
    texture->textureTiles()->setStageScale(1);
    const std::vector<Bytes> frame = drawn(*texture);
    EXPECT_EQ(stage.at(frame, 32, 32)[3], 255);
    EXPECT_LT(stage.at(frame, 12, 32)[3], 200);
}

TEST_F(TextureTest, AnOpaquePictureAtFullOpacityDrawsItsMiddleUnblendedToTheSamePixels) {
    // Each layer is drawn over a grey backdrop twice: as it stands, and inside a scissor box over
    // the whole stage, which keeps every pixel on the blended path. The frames must agree to the
    // byte; the tile draws seen without blending tell whether the middle went unblended.
    const PVTransformValues upright{3.3, -2.6, 1, 1, 0};
    struct Case {
        const char* name;
        std::shared_ptr<const platform::image::Image> picture;
        bool antialias;
        std::shared_ptr<PVSimpleMask> mask;
        PVTransformValues transform;
        double opacity;
        bool unblended;
    };
    // The feathered mask still qualifies, because inside its band the picture shows whole. The
    // last four rows must stay blended: the inverted mask leaves 0.25 in the middle, half opacity
    // and translucent texels let the backdrop through, and a turned picture is not split into
    // middle and edges.
    const Case cases[] = {
        {"antialiased edges off the pixel grid", pvtest::quadrantImage(41, 31), true, nullptr, upright, 1, true},
        {"mirrored", pvtest::quadrantImage(41, 31), true, nullptr, {-2.5, 1.5, -1, 1, 0}, 1, true},
        {"no mask", pvtest::quadrantImage(41, 31), false, nullptr, upright, 1, true},
        {"a feathered mask at opacity 0.25", pvtest::quadrantImage(50, 50), false,
         mask(PVMaskTypeRect, {30, 30}, 4, 0.25, false), upright, 1, true},
        {"an inverted mask", pvtest::quadrantImage(50, 50), false, mask(PVMaskTypeRect, {30, 30}, 4, 0.25, true),
         upright, 1, false},
        {"turned", pvtest::quadrantImage(41, 31), true, nullptr, {0, 0, 1, 1, 30}, 1, false},
        {"at half opacity", pvtest::quadrantImage(41, 31), true, nullptr, upright, 0.5, false},
        {"translucent texels", pvtest::solidImage(41, 31, {128, 64, 0, 0}), true, nullptr, upright, 1, false},
    };
    // Opaque and as large as the stage, so a see-through pixel written without blending would lose
    // the grey beneath it and differ from the blended frame.
    auto backdrop = layer(*pvtest::solidImage(64, 64, {255, 90, 120, 150}));
    prepare(*backdrop);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto texture = layer(*c.picture);
        texture->setShouldAntialiasEdges(c.antialias);
        texture->setMask(c.mask);
        if (c.mask) texture->setMaskTransform(PVSimpleTransform::transformWithPosition({1.5, -0.5}, 1, 0));
        prepare(*texture);
        auto frame = [&](bool scissored, bool* unblended) {
            stage.begin();
            if (scissored) {
                glEnable(GL_SCISSOR_TEST);
                glScissor(0, 0, 64, 64);
            }
            backdrop->drawWithBaseColor({1, 1, 1, 1}, {}, stage.size(), true, false);
            *unblended = false;
            // Installed only after the backdrop is drawn, since that is opaque too and its own
            // unblended tiles could set the flag.
            PVTextureTiles::setDidDrawObserverForTesting([&](const PVTextureTiles&) {
                if (!glIsEnabled(GL_BLEND)) *unblended = true;
            });
            const double o = c.opacity;
            texture->drawWithBaseColor({o, o, o, o}, c.transform, stage.size(), true, false);
            // The observer isn't tied to one layer and holds references to this call's locals, so
            // it is cleared before they go.
            PVTextureTiles::setDidDrawObserverForTesting({});
            // Left on, the box would keep later layers on the blended path too.
            glDisable(GL_SCISSOR_TEST);
            // The unblended path has to switch blending back on, or later draws would overwrite
            // what lies beneath them.
            EXPECT_TRUE(glIsEnabled(GL_BLEND));
            return stage.read();
        };
        bool fast = false, blended = false;
        const std::vector<Bytes> quick = frame(false, &fast), reference = frame(true, &blended);
        EXPECT_EQ(fast, c.unblended);
        EXPECT_FALSE(blended);
        long differing = 0;
        for (size_t i = 0; i < quick.size(); ++i) differing += quick[i] != reference[i];
        EXPECT_EQ(differing, 0);
        // Two frames without the picture would agree as well. At (2, 2) just the backdrop shows,
        // so a drawn picture must make the centre different.
        EXPECT_NE(stage.at(quick, 32, 32), stage.at(quick, 2, 2)) << "the picture was drawn";
    }
}

TEST_F(TextureTest, WithoutProgramsTheTilesDrawWithTheBaseColourAlone) {
    pvtest::Stage bare(64, 64);
    ASSERT_TRUE(bare.isReady());
    // A thread has one current context at a time, so the fixture's is given up before the other is
    // locked. The last lines swap them back, because TearDown unlocks the fixture's display.
    stage.display()->unlock();
    bare.display()->lockAndMakeCurrent();
    auto texture = PVTexture::texture();
    texture->setTextureTiles(pvtest::uploadedTiles(bare, *pvtest::solidImage(16, 16, pvtest::kRed)));
    texture->setSaturation(0);
    texture->setStrokeWidth(10);
    prepare(*texture);
    EXPECT_EQ(texture->fillShader(), nullptr);
    EXPECT_EQ(texture->strokeShader(), nullptr);
    bare.begin();
    // With correction, saturation 0 would give grey, 76 * 0.5 = 38 in the colour bytes; red at 128
    // shows that the texels met the base colour alone.
    texture->drawWithBaseColor({0.5, 0.5, 0.5, 0.5}, {}, bare.size(), true, false);
    const std::vector<Bytes> frame = bare.read();
    expectNear(bare.at(frame, 32, 32), Bytes{0, 0, 128, 128}, 1, "red at half, not corrected");
    // A border of 10 around the picture's 24 to 39 would cover pixel 20.
    expectNear(bare.at(frame, 20, 32), Bytes{}, 0, "no border");
    bare.display()->unlock();
    stage.display()->lockAndMakeCurrent();
}

TEST_F(TextureTest, ColourCorrectionFollowsObservedChanges) {
    auto texture = layer(*pvtest::solidImage(4, 4, pvtest::kWhite));
    texture->observeColorCorrection();
    EXPECT_EQ(texture->colorMatrix(), PVTexture::identityMatrix());
    // Changed on the colour itself, not through the layer, and without a call to
    // updateColorCorrection: observing has to reach into the tint.
    texture->tint()->setRed(0.5);
    EXPECT_FLOAT_EQ(texture->colorMatrix()[0], 0.5f);
    texture->setSaturation(0);
    // 0.299 is red's weight in the grey; the tint of 0.5 no longer shows in this entry.
    EXPECT_FLOAT_EQ(texture->colorMatrix()[0], 0.299f);
    texture->setApplyColorCorrection(false);
    EXPECT_EQ(texture->colorMatrix(), PVTexture::identityMatrix());
}

TEST_F(TextureTest, TheStillStateFollowsEveryFieldADrawReads) {
    auto fresh = [&] {
        auto texture = layer(*pvtest::solidImage(16, 16, pvtest::kRed));
        prepare(*texture);
        return texture;
    };
    // A new field that changes the pixels needs a row here and a place in StillState, or two
    // different frames would have equal states. The rows that change a colour in place need the
    // state to hold the colour's values: a pointer to the same object would compare equal before
    // and after.
    const std::pair<const char*, std::function<void(PVTexture&)>> changes[] = {
        {"tint, changed in place", [](PVTexture& t) { t.tint()->setRed(0.5); }},
        {"saturation", [](PVTexture& t) { t.setSaturation(0.5); }},
        {"gamma", [](PVTexture& t) { t.setGamma(2); }},
        {"colour correction off", [](PVTexture& t) { t.setApplyColorCorrection(false); }},
        {"edge antialiasing", [](PVTexture& t) { t.setShouldAntialiasEdges(true); }},
        {"stroke width", [](PVTexture& t) { t.setStrokeWidth(3); }},
        {"stroke colour, changed in place", [](PVTexture& t) { t.strokeColor()->setRed(1); }},
        {"stroke placement", [](PVTexture& t) { t.setStrokePlacement(-1); }},
        {"stage scale of the tiles", [](PVTexture& t) { t.textureTiles()->setStageScale(2); }},
        {"other tiles of the same picture",
         [&](PVTexture& t) { t.setTextureTiles(pvtest::uploadedTiles(stage, *pvtest::solidImage(16, 16, pvtest::kRed))); }},
    };
    for (const auto& [field, change] : changes) {
        auto texture = fresh();
        const std::optional<PVTexture::StillState> before = texture->stillState();
        ASSERT_TRUE(before) << field;
        // Without this check the inequality below would prove nothing, as a state that differs on
        // every call would pass it.
        EXPECT_EQ(texture->stillState(), before) << field << ": asked again";
        change(*texture);
        const std::optional<PVTexture::StillState> after = texture->stillState();
        ASSERT_TRUE(after) << field;
        EXPECT_NE(*after, *before) << field;
    }

    // A shaped mask makes the pixels depend on more than the fields: no state. A mask of no shape
    // draws as none.
    auto masked = fresh();
    masked->setMask(mask(PVMaskTypeNone, {8, 8}, 0, 1, false));
    EXPECT_TRUE(masked->stillState());
    masked->setMask(mask(PVMaskTypeRect, {8, 8}, 0, 1, false));
    EXPECT_FALSE(masked->stillState());

    // The tiles' state moves with each upload and each release of the same grid.
    auto tiles = PVTextureTilesForExternalBitmapImage::textureTilesWithBitmapBuffer(
        pvtest::bufferWith(*pvtest::solidImage(600, 300, pvtest::kRed)), 1, stage.display(), stage.load(), nullptr);
    tiles->lockContext();
    tiles->createTiles();
    tiles->unlockContext();
    // Starts with the grid before its first upload. The loop ends at the last upload without
    // recording it, so the push after the loop adds that state.
    std::vector<PVTextureTiles::StillState> states{*tiles->stillState()};
    while (tiles->loadTileWithSleep(0) && !tiles->tilesAreLoaded()) states.push_back(*tiles->stillState());
    states.push_back(*tiles->stillState());
    tiles->unloadTileWithSleep(0);
    states.push_back(*tiles->stillState());
    for (size_t i = 1; i < states.size(); ++i) EXPECT_NE(states[i], states[i - 1]) << "step " << i;
    tiles->unloadTilesWithSleep(0);
}

// The room must exceed the limit: 19 gives no dash, 19.01 gives one, and 34 is still not enough
// for a second. However large the first argument, the count stops at 99. The function needs no
// layer or context, so this test uses no fixture.
TEST(TextureDropZone, DashesNeedRoomAndStopAt99) {
    EXPECT_EQ(PVTexture::dropZoneDashCount(19, 10), 0);
    EXPECT_EQ(PVTexture::dropZoneDashCount(19.01, 10), 1);
    EXPECT_EQ(PVTexture::dropZoneDashCount(34, 10), 1);
    EXPECT_EQ(PVTexture::dropZoneDashCount(1e6, 1), 99);
}
