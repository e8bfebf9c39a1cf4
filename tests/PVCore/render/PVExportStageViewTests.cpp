// PVExportStageView on its own offscreen context (llvmpipe): read-back orientation, byte order and
// alpha, the black letterbox and fade, the flip test, buffers it must not write, the thumbnail, and
// motion blur on flat greys (weights, trail, cuts in either half of a frame).
#include <PVCore/document/PVDocument.h>
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/render/PVExportStageView.h>

#include <Platform/foundation/UserDefaults.h>
#include <Platform/image/BitmapImageRep.h>

#include <tests/support/LogCapture.h>

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using ARGB = std::array<int, 4>;

class ExportStageViewTest : public testing::Test {
protected:
    void SetUp() override {
        document = PVDocument::make();
        document->settings()->setWidth(1920);
        document->settings()->setHeight(1080);
        document->settings()->setBackgroundColor(PVColor::colorWithRed(0.2, 0.4, 0.8, 1));
    }
    // The view's lock, taken by makeView, goes before the view.
    void TearDown() override {
        if (view && view->openGLContext() && view->openGLContext()->isLockedByCurrentThread()) view->glExit();
        view.reset();
    }

    // A view over a buffer of its own, set up in the documented order.
    void makeView(uint64_t width, uint64_t height, uint64_t samples = 1, uint64_t extraRowBytes = 0) {
        rowBytes = 4 * width + extraRowBytes;
        buffer.assign(size_t(rowBytes * height), 0xAB);
        view = platform::make<PVExportStageView>(document, buffer.data(), width, height, rowBytes);
        view->setShouldCreateTransitionShaders(false);
        view->setMotionBlurCount(samples);
        ASSERT_TRUE(view->glEnterAtTopLevel(true));
        view->prepareOpenGL();
        view->resizeGL();
        status = view->analyzeGPU();
    }
    ARGB pixel(uint64_t x, uint64_t y) const {
        const uint8_t* p = buffer.data() + y * rowBytes + 4 * x;
        return {p[0], p[1], p[2], p[3]};
    }
    static void expectNear(const ARGB& actual, const ARGB& expected, int tolerance, const std::string& where) {
        for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(actual[c], expected[c], tolerance) << where << " byte " << c;
    }
    // Draws a flat grey sample into the export frame buffer, as a frame of the engine would.
    void drawGrey(int grey) {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, view->frameBufferObject());
        glClearColor(grey / 255.f, grey / 255.f, grey / 255.f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // One motion-blurred frame of flat greys; a cut is marked before the sample at `cutAt`.
    // Answers how many samples were taken.
    int blurredFrame(const std::vector<int>& greys, int cutAt = -1) {
        view->beginMotionBlur();
        int taken = 0;
        for (size_t i = 0; i < greys.size(); ++i) {
            drawGrey(greys[i]);
            if (int(i) == cutAt) view->resetMotionBlur();
            if (!view->continueMotionBlur()) break;
            ++taken;
        }
        view->endMotionBlur();
        view->copyImageToBuffer();
        return taken;
    }
    int centreGrey() const { return pixel(view->width() / 2, view->height() / 2)[1]; }

    std::shared_ptr<PVDocument> document;
    std::vector<uint8_t> buffer;
    uint64_t rowBytes = 0;
    std::shared_ptr<PVExportStageView> view;
    int status = 1;
};

TEST_F(ExportStageViewTest, ReadBackIsTopRowFirstInARGBOrderWithOpaqueAlpha) {
    document->settings()->setWidth(320);
    document->settings()->setHeight(180);
    makeView(320, 180);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(view->flipBuffer()) << "Mesa reads frame buffers bottom row first";

    // A frame of the view alone is the stage colour, drawn into the export frame buffer.
    view->drawRect();
    view->copyImageToBuffer();
    expectNear(pixel(160, 90), {255, 51, 102, 204}, 1, "stage colour");

    // Four quadrants in stage coordinates (y up): red top left, green top right, blue bottom left,
    // white bottom right, drawn half transparent so that the alpha fill shows.
    view->updateModelView();
    struct Quad {
        float left, bottom;
        std::array<float, 3> color;
    };
    const Quad quads[] = {{-160, 0, {1, 0, 0}}, {0, 0, {0, 1, 0}}, {-160, -90, {0, 0, 1}}, {0, -90, {1, 1, 1}}};
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_BLEND);
    glBegin(GL_QUADS);
    for (const Quad& q : quads) {
        glColor4f(q.color[0], q.color[1], q.color[2], 0.5f);
        glVertex2f(q.left, q.bottom);
        glVertex2f(q.left + 160, q.bottom);
        glVertex2f(q.left + 160, q.bottom + 90);
        glVertex2f(q.left, q.bottom + 90);
    }
    glEnd();
    glEnable(GL_BLEND);
    view->copyImageToBuffer();
    expectNear(pixel(40, 20), {255, 255, 0, 0}, 2, "top left");
    expectNear(pixel(280, 20), {255, 0, 255, 0}, 2, "top right");
    expectNear(pixel(40, 160), {255, 0, 0, 255}, 2, "bottom left");
    expectNear(pixel(280, 160), {255, 255, 255, 255}, 2, "bottom right");
    for (uint64_t i = 0; i < 320 * 180; ++i) ASSERT_EQ(buffer[size_t(4 * i)], 255) << "alpha of pixel " << i;
}

TEST_F(ExportStageViewTest, LetterboxAndFadeAreBlack) {
    // 1920 x 1080 into 320 x 240: the stage is 320 x 180 with 30-row bands above and below.
    makeView(320, 240);
    view->updateModelView();
    glColor4f(0, 1, 0, 1);
    glBegin(GL_QUADS);
    glVertex2f(view->viewLeft(), view->viewBottom());
    glVertex2f(view->viewRight(), view->viewBottom());
    glVertex2f(view->viewRight(), view->viewTop());
    glVertex2f(view->viewLeft(), view->viewTop());
    glEnd();
    view->drawMask();
    view->copyImageToBuffer();
    for (uint64_t y : {0, 15, 29, 210, 239}) expectNear(pixel(160, y), {255, 0, 0, 0}, 2, "band row " + std::to_string(y));
    for (uint64_t y : {30, 120, 209}) expectNear(pixel(160, y), {255, 0, 255, 0}, 2, "stage row " + std::to_string(y));

    view->drawFade(0.5f);
    view->copyImageToBuffer();
    expectNear(pixel(160, 120), {255, 0, 128, 0}, 2, "half faded");
}

TEST_F(ExportStageViewTest, ABlackTestImageAnswersMinus201AndLeavesCopiesUnflipped) {
    // Wider than any texture: the frame buffer cannot be made and nothing is ever drawn.
    pvtest::LogCapture log;
    makeView(20000, 2);
    EXPECT_EQ(status, PVExportStageView::kBlackTestImage);
    EXPECT_FALSE(view->flipBuffer());
    EXPECT_TRUE(log.contains("ERROR - black image after flipping test..."));
}

TEST_F(ExportStageViewTest, BuffersThatCannotTakeTheFrameAreNeverWritten) {
    pvtest::LogCapture log;
    makeView(64, 36, 1, 4);
    std::vector<uint8_t> before = buffer;
    view->drawRect();
    view->copyImageToBuffer();
    view->clearBuffers();
    EXPECT_EQ(buffer, before);
    EXPECT_TRUE(log.contains("rows must be 4 x width bytes"));
    EXPECT_EQ(view->thumbnailFromBuffer(), nullptr);

    view->setRowBytes(4 * 64);
    view->setBuffer(nullptr);
    view->copyImageToBuffer();
    view->clearBuffers();

    // No frame at all: no context, and every operation does nothing.
    uint8_t byte = 7;
    auto empty = platform::make<PVExportStageView>(document, &byte, 0, 0, 0);
    EXPECT_FALSE(empty->openGLContext());
    empty->prepareOpenGL();
    EXPECT_EQ(empty->analyzeGPU(), PVExportStageView::kBlackTestImage);
    empty->drawRect();
    empty->copyImageToBuffer();
    empty->beginMotionBlur();
    EXPECT_FALSE(empty->continueMotionBlur());
    empty->endMotionBlur();
    EXPECT_EQ(byte, 7);
}

TEST_F(ExportStageViewTest, ThumbnailFitsThe320Square) {
    makeView(1920, 1080);
    view->drawRect();
    view->copyImageToBuffer();
    auto thumbnail = view->thumbnailFromBuffer();
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->size(), (platform::Size{320, 180}));
}

TEST_F(ExportStageViewTest, ForcedSoftwareRendererRunsOnMesasSoftwareDevice) {
    platform::UserDefaults::standard().set(platform::Value(true), "ForceSoftwareRenderer");
    makeView(64, 36);
    platform::UserDefaults::standard().removeObjectForKey("ForceSoftwareRenderer");
    ASSERT_TRUE(view->openGLContext());
    EXPECT_NE(view->openGLContext()->renderer().find("llvmpipe"), std::string::npos);
    EXPECT_EQ(status, 0);
}

TEST(ExportStageViewWeights, NormalisedWithTheEarliestSampleLightest) {
    struct Case {
        uint64_t count;
        std::vector<float> weights;
    };
    const Case cases[] = {
        {0, {1}}, {1, {1}}, {2, {0.0833f, 0.9167f}}, {4, {0.0345f, 0.2931f, 0.3793f, 0.2931f}}};
    auto document = PVDocument::make();
    uint8_t byte = 0;
    auto view = platform::make<PVExportStageView>(document, &byte, 0, 0, 0);
    for (const Case& c : cases) {
        view->setMotionBlurCount(c.count);
        ASSERT_EQ(view->motionBlurWeights().size(), c.weights.size()) << c.count;
        for (size_t i = 0; i < c.weights.size(); ++i)
            EXPECT_NEAR(view->motionBlurWeights()[i], c.weights[i], 1e-4) << c.count << " sample " << i;
    }
}

TEST_F(ExportStageViewTest, MotionBlurIsTheWeightedMeanThenKeepsATrail) {
    makeView(64, 36, 4);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(blurredFrame({0, 85, 170, 255}), 4);
    EXPECT_NEAR(centreGrey(), 164, 1);
    EXPECT_EQ(pixel(0, 0)[0], 255);
    // Black samples leave a third of the previous frame.
    EXPECT_EQ(blurredFrame({0, 0, 0, 0}), 4);
    EXPECT_NEAR(centreGrey(), 54, 1);
    // Every sample is in: a further one is not taken.
    EXPECT_FALSE(view->continueMotionBlur());
}

TEST_F(ExportStageViewTest, ACutInTheFirstHalfDropsTheEarlierSampleAndTheTrail) {
    makeView(64, 36, 4);
    blurredFrame({255, 255, 255, 255});
    EXPECT_EQ(blurredFrame({0, 100, 100, 100}, 1), 4);
    EXPECT_NEAR(centreGrey(), 100, 1);
}

TEST_F(ExportStageViewTest, ACutInTheSecondHalfStopsNormalisesAndTheNextFrameHasNoTrail) {
    makeView(64, 36, 4);
    EXPECT_EQ(blurredFrame({60, 60, 200, 200}, 2), 2);
    EXPECT_NEAR(centreGrey(), 60, 1);
    EXPECT_EQ(view->imageIndex(), 0);
    EXPECT_EQ(blurredFrame({200, 200, 200, 200}), 4);
    EXPECT_NEAR(centreGrey(), 200, 1);
}

TEST_F(ExportStageViewTest, ACutAtTheOnlySampleKeepsTheDrawnSample) {
    makeView(64, 36, 1);
    EXPECT_EQ(blurredFrame({90}, 0), 0);
    EXPECT_NEAR(centreGrey(), 90, 1);
}

}  // namespace
