// PVPreviewRenderingEngine on a real export view: the slide comes in alone by a cut at fraction 1
// without fade, hidden items are left out, items start at the slide's checkpoint, playback and
// phone calls change nothing, a second frame draws no slide, and a movie shows the frame at its
// position in the slide.
#include "EngineTestSupport.h"

#include <PVCore/engine/PVPreviewRenderingEngine.h>
#include <PVCore/render/PVEngineCutTransition.h>
#include <PVCore/render/PVExportStageView.h>

#include <Platform/image/ColorSpace.h>
#include <VQMedia/VQBitmapContext.h>

#include <tests/support/MediaFixtures.h>
#include <tests/support/PackageBuilder.h>

#include <gtest/gtest.h>

#include <vector>

using pvtest::EventLog;

namespace {

// The preview engine with test items for the image items, recording their life.
class TestPreviewEngine : public PVPreviewRenderingEngine {
public:
    EventLog* log = nullptr;
    std::shared_ptr<platform::Clock> itemClock = std::make_shared<platform::ManualClock>(0.0);
    std::shared_ptr<PVEngineVisualItem> engineImageItemForVisualItem(const std::shared_ptr<PVVisualItem>& item,
                                                                     const std::shared_ptr<PVSlide>& slide) override {
        return platform::make<pvtest::TestVisualItem>(*log, itemClock, pvtest::Load::Completes,
                                                      item->isHidden() ? "hidden" : "shown", slide->duration());
    }
};

class PreviewEngineTest : public testing::Test {
protected:
    // Two slides of 3 s on the plain 160 x 90 stage; the second comes in by a 1-s dissolve and has a
    // shown and a hidden image.
    void SetUp() override {
        builder.plainSlides(2, {.duration = 3, .transition = PVTransitionTypeDissolve, .transitionDuration = 1});
        document = builder.document();
        slide = std::dynamic_pointer_cast<PVSlide>(document->objectInSlidesAtIndex(1));
        for (bool hidden : {false, true}) {
            auto image = PVModelElement::make<PVImageItem>(document, slide);
            image->setAtomic_hidden(hidden);
            slide->insertObjectInVisualItemsAtIndex(image, 0);
        }

        pixels.assign(160 * 90 * 4, 0);
        view = platform::make<PVExportStageView>(document, pixels.data(), 160, 90, 160 * 4);
        view->setShouldCreateTransitionShaders(false);
        view->setMotionBlurCount(1);
        ASSERT_TRUE(view->glEnterAtTopLevel(true));
        view->prepareOpenGL();
        view->resizeGL();
        ASSERT_EQ(view->analyzeGPU(), 0);
        engine = PVPlaybackEngine::make<TestPreviewEngine>(document, slide, view, nullptr);
        ASSERT_TRUE(engine);
        engine->log = &log;
    }
    void TearDown() override {
        if (engine) engine->cleanup();
        engine.reset();
        if (view) view->glExit();
        view.reset();
    }

    pvtest::TemporaryDirectory folder;
    pvtest::PackageBuilder builder{folder / "Show.pvs"};
    std::shared_ptr<PVDocument> document;
    std::shared_ptr<PVSlide> slide;
    std::vector<uint8_t> pixels;
    std::shared_ptr<PVExportStageView> view;
    std::shared_ptr<TestPreviewEngine> engine;
    EventLog log;
};

TEST_F(PreviewEngineTest, TheSlideComesInAloneByACutWithoutFadeItsHiddenItemsLeftOut) {
    ASSERT_EQ(engine->playFromSlide(1, 1, false), 0);
    EXPECT_FALSE(engine->isDisplayLinkRunning());
    ASSERT_TRUE(engine->preloadVisualItems());
    EXPECT_EQ(log.count("shown loaded"), 1u) << "loaded on the caller's thread before the frame";
    EXPECT_EQ(log.count("hidden loaded"), 0u);

    const double start = document->checkpointTimeAtIndex(1);
    engine->setCurrentTime(start + 1.5);
    engine->provideIdleTime();
    EXPECT_EQ(engine->incomingSlideIndex(), 1);
    ASSERT_EQ(engine->incomingVisualItems().size(), 1u);
    EXPECT_DOUBLE_EQ(engine->incomingVisualItems()[0]->startTime(), start);
    auto cut = std::dynamic_pointer_cast<PVEngineCutTransition>(engine->currentVisualTransition());
    ASSERT_TRUE(cut);
    EXPECT_GE(cut->fraction(), 1.0) << "the cut is complete: only the incoming slide is drawn";
    EXPECT_FALSE(cut->reversed());
    EXPECT_EQ(engine->fadeOpacity(), 0.0);
    EXPECT_EQ(engine->currentTime(), start + 1.5);

    view->copyImageToBuffer();
    const uint8_t* centre = &pixels[(45 * 160 + 80) * 4];
    for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(centre[c], pvtest::kPlainStageColor[c], 1) << "byte " << c;

    // A second frame passes the checkpoint again: the slide's items go out and none come in.
    engine->provideIdleTime();
    EXPECT_TRUE(engine->incomingVisualItems().empty());
    EXPECT_EQ(engine->outgoingVisualItems().size(), 1u);
}

TEST_F(PreviewEngineTest, PlaybackAndPhoneCallsChangeNothing) {
    ASSERT_EQ(engine->playFromSlide(1, 1, false), 0);
    engine->pause();
    engine->stop();
    const double volume = PVPlaybackEngine::masterVolume();
    engine->jumpToNextSlide();
    engine->iPhoneSendPlay();
    engine->iPhoneSendStop();
    engine->_iPhoneReceiveJumpToNextSlide();
    engine->_iPhoneReceiveMasterVolume(volume == 0.5 ? 0.25 : 0.5);
    EXPECT_EQ(PVPlaybackEngine::masterVolume(), volume);
    EXPECT_FALSE(engine->isPaused());
    EXPECT_FALSE(engine->requestStop());
    EXPECT_NE(PVPlaybackEngine::sharedInstance(), engine);
    engine->setCurrentTime(4.0);
    engine->provideIdleTime();
    EXPECT_EQ(engine->incomingSlideIndex(), 1);
    EXPECT_EQ(engine->incomingVisualItems().size(), 1u);
}

TEST_F(PreviewEngineTest, AnInvalidSlideShowsTheStageAlone) {
    ASSERT_EQ(engine->playFromSlide(1, 1, false), 0);
    engine->preloadVisualItemsAtSlideIndex(7);
    EXPECT_FALSE(engine->preloadVisualItems());
    engine->provideIdleTime();
    EXPECT_TRUE(engine->incomingVisualItems().empty());
}

// The movie fills the stage; the preview shows the frame at engine time - the slide's start + the
// movie's in point, whatever transition brings the slide in.
TEST(PreviewEngineMovie, ShowsTheFrameAtItsPositionInTheSlide) {
    pvtest::TemporaryDirectory folder;
    pvtest::PackageBuilder builder(folder / "Movie.pvs");
    builder.stage(320, 240);
    builder.addSlide({.duration = 2, .transition = PVTransitionTypeCut, .transitionDuration = 0});
    auto slide = builder.addSlide({.duration = 3, .transition = PVTransitionTypeDissolve, .transitionDuration = 1});
    auto movie = builder.addMovie(slide, {.seconds = 3.0, .width = 320, .height = 240, .audio = false});
    struct Case {
        double inPoint, secondsIn;
        int frame;
    };
    for (const Case& c : {Case{0.5, 1.0, 45}, Case{0.0, 0.5, 15}, Case{1.0, 0.0, 30}}) {
        SCOPED_TRACE(testing::Message() << "in point " << c.inPoint << ", " << c.secondsIn << " s in");
        movie->setInPoint(c.inPoint);
        auto bitmap = VQBitmapContext::bitmapContextWithBuffer(nullptr, 320, 240, 320 * 4,
                                                               platform::image::ColorSpace::sRGB());
        ASSERT_TRUE(bitmap);
        const double t = builder.document()->checkpointTimeAtIndex(1) + c.secondsIn;
        ASSERT_TRUE(PVPreviewRenderingEngine::renderSlide(*slide, t, *bitmap));
        EXPECT_EQ(pvtest::frameNumberInPixels(bitmap->buffer(), 320, 240, bitmap->rowBytes()), c.frame);
    }
}

}  // namespace
