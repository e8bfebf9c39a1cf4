// The stage view on a real window of SDL's offscreen video driver (EGL on llvmpipe): each frame is
// read back just before the buffer flush.
#include <PVCore/document/PVDocument.h>
#include <PVCore/items/PVImageItem.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/render/PVStageView.h>

#include <Platform/app/Application.h>
#include <Platform/app/Window.h>
#include <Platform/foundation/Clock.h>

#include <tests/PVCore/engine/EngineTestSupport.h>
#include <tests/PVCore/render/ReadBackStage.h>
#include <tests/PVCore/render/StageTestSupport.h>
#include <tests/support/ImageFixtures.h>
#include <tests/support/LogCapture.h>
#include <tests/support/PausePoint.h>

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <thread>
#include <vector>

using platform::app::KeyEvent;
using platform::app::MouseEvent;
using pvtest::EventLog;

namespace {

using pvtest::ReadBackStage;
using RGBA = pvtest::ReadBackStage::RGBA;

// Records the frame protocol a stage view runs.
class RecordingTransition : public PVEngineVisualTransition {
public:
    // The log is kept by reference and not owned. It belongs to the fixture, whose `TearDown` lets
    // go of the engine and the stage before the fixture's members are destroyed.
    RecordingTransition(std::shared_ptr<PVTransitionItem> item, std::shared_ptr<PVStageView> view, EventLog& log)
        : PVEngineVisualTransition(std::move(item), std::move(view)), log_(log) {}
    void beginFrame(bool) override { log_.record("beginFrame"); }
    void beginSlideAtProxyIndex(long index, bool) override { log_.record("beginSlide " + std::to_string(index)); }
    void drawVisualItem(const std::shared_ptr<PVEngineVisualItem>& item, long index) override {
        auto test = std::dynamic_pointer_cast<pvtest::TestVisualItem>(item);
        // An item that is not a `TestVisualItem` is recorded as "?", so an unexpected item shows
        // up in the expected list instead of crashing the test.
        log_.record("draw " + (test ? test->name : "?") + " " + std::to_string(index));
    }
    void endSlideAtProxyIndex(long index, bool) override { log_.record("endSlide " + std::to_string(index)); }
    void endFrame(bool) override { log_.record("endFrame"); }

private:
    EventLog& log_;
};

// The test engine with recording transitions and viewer input.
class StageEngine : public pvtest::TestEngine {
public:
    // Nothing is passed on to the base engine, so a key leaves playback alone. The answer `true`
    // is what `keyDown` of the stage hands back once an engine is there.
    bool handleKeyDown(const KeyEvent& event) override {
        log->record("key " + event.charactersIgnoringModifiers);
        return true;
    }
    void handleMouseClick() override { log->record("click"); }
    void jumpToPreviousSlide() override { log->record("previous"); }
    void pause() override {
        // The state is read before the base call toggles it, so the record names what this call is
        // about to do: "resume" on a paused show, "pause" on a running one.
        log->record(isPaused() ? "resume" : "pause");
        PVPlaybackEngine::pause();
    }
    void stop() override {
        log->record("stop");
        PVPlaybackEngine::stop();
    }

protected:
    TransitionPtr visualTransitionForTransitionItem(const std::shared_ptr<PVTransitionItem>& item) override {
        // The engine asks for a transition here, so each one it runs writes to the same log as its
        // items and the viewer's input. `log` must therefore be set before the show plays.
        return platform::make<RecordingTransition>(item, stageView(), *log);
    }
};

// Each test calls `makeStage` first and `makeEngine` after it if it needs a show, because the
// engine is built around the stage. The document can still be changed in between, and some tests
// do so before the stage exists.
class StageViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pvtest::useOffscreenVideo(); }

    // The show: stage 640 x 360 of (0.2, 0.4, 0.8, 0.5), two slides coming in by a dissolve.
    void SetUp() override {
        document = PVDocument::make();
        document->settings()->setWidth(640);
        document->settings()->setHeight(360);
        // The alpha of 0.5 tells the uses of this colour apart: the letterbox bands are blended
        // with it, while the plain background and the fade come out at the full (51, 102, 204).
        document->settings()->setBackgroundColor(PVColor::colorWithRed(0.2, 0.4, 0.8, 0.5));
        for (int i = 0; i < 2; ++i) {
            auto slide = PVSlide::slideWithDocument(document, document);
            slide->setAtomic_duration(1.0);
            slide->transitionItem()->setAtomic_type(PVTransitionType(2));
            slide->transitionItem()->setAtomic_duration(0.5);
            auto image = PVModelElement::make<PVImageItem>(document, slide);
            slide->insertObjectInVisualItemsAtIndex(image, 0);
            // The names are keyed by the address of the image. The slide in the document holds the
            // image, so the address stays valid for the whole test.
            names[image.get()] = "image" + std::to_string(i);
            // This is a copy of the list, so the longer list has to be set on the document again
            // for the new slide to count.
            auto slides = document->slides();
            slides.push_back(slide);
            document->setSlides(slides);
        }
    }
    // The order runs from user to used: the shared engine and our own reference to it, then the
    // stage, then the window whose context the stage draws with. The run loop is pumped last, to
    // drain what the others left queued on the main thread. One test also calls this half-way to
    // start over with a new stage.
    void TearDown() override {
        PVPlaybackEngine::releaseSharedInstance();
        engine.reset();
        stage.reset();
        if (window) window->close();
        while (platform::RunLoop::main().pump()) {
        }
    }

    void makeStage(int width = 960, int height = 600, bool transitionShaders = true) {
        window = platform::app::Window::make(platform::Rect::make(0, 0, width, height));
        ASSERT_TRUE(window);
        stage = platform::make<ReadBackStage>(platform::Rect::make(0, 0, width, height), document);
        // The flag goes in before the context, so the view already knows whether to make the
        // transition programs when it gets a context to make them in.
        stage->setShouldCreateTransitionShaders(transitionShaders);
        stage->setOpenGLContext(window->context());
    }
    void makeEngine() {
        engine = PVPlaybackEngine::sharedEngineWithDocument<StageEngine>(document, nullptr, std::nullopt, std::nullopt,
                                                                       stage, nullptr, 60.0, 1.0, 0);
        ASSERT_TRUE(engine);
        engine->setClock(clock);
        // The log, the clock and the names are plain members filled in after construction, so this
        // has to be done before anything plays: the overrides of `StageEngine` dereference `log`
        // without a check.
        engine->log = &log;
        engine->itemClock = clock;
        engine->names = names;
    }
    // Plays until the second slide has come in (its transition current), without drawing.
    void playToSecondSlide() {
        ASSERT_EQ(engine->playFromSlide(-1, -1, false), 0);
        // At most 600 steps of 1/60 s, which is 10 s of show time against slides of 1 s, so a
        // stuck show fails the assertion below instead of looping for ever.
        for (int frame = 0; frame < 600 && engine->incomingSlideIndex() < 1; ++frame) {
            // An empty block run synchronously returns once the work queued before it is done, so
            // the step below finds the loads finished however slow the machine is.
            engine->loadingQueue()->sync([] {});
            engine->setCurrentTime(clock->now());
            engine->provideIdleTime();
            clock->advance(1.0 / 60);
        }
        ASSERT_EQ(engine->incomingSlideIndex(), 1);
    }
    // Draws a frame of the view alone: the fit, the background and the fade or letterbox asked for.
    void drawCovers(float fade, bool mask) {
        ASSERT_TRUE(stage->glEnterAtTopLevel(true));
        // The fit must be computed before the corners are read below, since `viewLeft` and the
        // others are in stage units and follow from the scale.
        stage->updateModelView();
        stage->drawBackgroundWithOpacity(1);
        // Green over the whole view, to show what the covers leave and how they blend.
        glColor4f(0, 1, 0, 1);
        glBegin(GL_QUADS);
        glVertex2f(stage->viewLeft(), stage->viewBottom());
        glVertex2f(stage->viewRight(), stage->viewBottom());
        glVertex2f(stage->viewRight(), stage->viewTop());
        glVertex2f(stage->viewLeft(), stage->viewTop());
        glEnd();
        // The letterbox goes over the green and the fade over both. A test that wants one alone
        // passes a fade of 0 or no mask.
        if (mask) stage->drawMask();
        stage->drawFade(fade);
        // The flush comes while the context is still entered, and it is the moment at which the
        // pixels are read back for `pixel`.
        stage->drawFlush();
        stage->glExit();
    }
    static void expectPixel(const RGBA& actual, const RGBA& expected, const std::string& where) {
        // One step of tolerance takes up the rounding of blended values such as 25.5 or 178.5.
        // Alpha is compared too.
        for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(actual[c], expected[c], 1) << where << " channel " << c;
    }

    std::shared_ptr<PVDocument> document;
    std::map<const void*, std::string> names;
    std::shared_ptr<platform::app::Window> window;
    std::shared_ptr<ReadBackStage> stage;
    std::shared_ptr<StageEngine> engine;
    // It starts at 0 and moves only when a test advances it, so a test can write its times as
    // seconds since its start.
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(0.0);
    EventLog log;
};

TEST_F(StageViewTest, FitsTheStageInFitAndFillModesWithThePixelAspectRatio) {
    struct Case {
        int stageWidth, stageHeight, viewWidth, viewHeight;
        int renderMode;
        float pixelAspectRatio;
        float scale, top, right;
    };
    // Mode 0 takes the smaller of the two ratios, mode 1 the larger. For 1920 x 1080 in 2880 x
    // 1800 these are 1.5 and 1.667. The edges are half the view divided by the scale: 900 / 1.5 =
    // 600 and 1440 / 1.5 = 960 in mode 0, 900 / 1.667 = 540 and 1440 / 1.667 = 864 in mode 1. With
    // a pixel aspect ratio of 2, 640 x 360 is fitted as 640 x 720, so the height decides: 600 /
    // 720.
    const Case cases[] = {
        {1920, 1080, 2880, 1800, 0, 1, 1.5f, 600, 960},
        {1920, 1080, 2880, 1800, 1, 1, 1.6666667f, 540, 864},
        {640, 360, 960, 600, 0, 1, 1.5f, 200, 320},
        // A ratio of 2 doubles the height for the fit, 0.5 the width.
        {640, 360, 960, 600, 0, 2, 600 / 720.f, 360, 576},
        {640, 360, 960, 600, 0, 0.5f, 0.75f, 400, 640},
    };
    makeStage();
    for (const Case& c : cases) {
        document->settings()->setWidth(c.stageWidth);
        document->settings()->setHeight(c.stageHeight);
        stage->setFrame(platform::Rect::make(0, 0, c.viewWidth, c.viewHeight));
        stage->setRenderMode(c.renderMode);
        stage->setPixelAspectRatio(c.pixelAspectRatio);
        // One view serves all the cases, so each has to compute its fit anew after the settings,
        // the frame and the mode have changed.
        ASSERT_TRUE(stage->glEnterAtTopLevel(true));
        stage->updateModelView();
        stage->glExit();
        EXPECT_NEAR(stage->stageScale(), c.scale, 1e-4) << c.stageWidth << " in " << c.viewWidth << " mode " << c.renderMode;
        EXPECT_NEAR(stage->viewTop(), c.top, 1e-2);
        EXPECT_NEAR(stage->viewBottom(), -c.top, 1e-2);
        EXPECT_NEAR(stage->viewRight(), c.right, 1e-2);
        EXPECT_NEAR(stage->viewLeft(), -c.right, 1e-2);
    }
}

TEST_F(StageViewTest, LetterboxBandsArePremultipliedStageColourAndLeaveTheStage) {
    makeStage();
    drawCovers(0, true);
    // 640 x 360 at 1.5 is 960 x 540: 30-pixel bands above and below of (0.2, 0.4, 0.8) x 0.5 at
    // alpha 0.5 over the green, none at the sides.
    RGBA band = {26, 178, 102, 255};
    // The band is half the colour plus half the green: red 51 / 2 = 25.5, green 102 / 2 + 255 / 2
    // = 178.5, blue 204 / 2 = 102. The points below take rows 29 and 30, and 569 and 570, so an
    // edge that is off by one row fails.
    RGBA green = {0, 255, 0, 255};
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {959, 29}, {480, 15}, {0, 599}, {959, 570}})
        expectPixel(stage->pixel(x, y), band, "band " + std::to_string(x) + "," + std::to_string(y));
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 30}, {959, 569}, {480, 300}, {0, 300}, {959, 300}})
        expectPixel(stage->pixel(x, y), green, "stage " + std::to_string(x) + "," + std::to_string(y));
}

TEST_F(StageViewTest, FadeCoversTheWholeViewClampedToZeroToOne) {
    makeStage();
    struct Case {
        float fade;
        RGBA centre;
    };
    // Green under (0.2, 0.4, 0.8) x a at alpha a, a the fade clamped to 0..1.
    const Case cases[] = {
        {0.25f, {13, 217, 51, 255}},
        {-1, {0, 255, 0, 255}},
        {2, {51, 102, 204, 255}},
    };
    for (const Case& c : cases) {
        drawCovers(c.fade, false);
        expectPixel(stage->pixel(480, 300), c.centre, "fade " + std::to_string(c.fade));
    }
}

TEST_F(StageViewTest, WithoutAnEngineOnlyTheStageColourIsDrawn) {
    makeStage();
    stage->drawRect();
    ASSERT_EQ(stage->flushes, 1);
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {480, 300}, {959, 599}})
        expectPixel(stage->pixel(x, y), {51, 102, 204, 255}, "stage colour");
    // The settings are read at every frame.
    document->settings()->setBackgroundColor(PVColor::colorWithRed(1, 0, 0, 1));
    stage->drawRect();
    expectPixel(stage->pixel(480, 300), {255, 0, 0, 255}, "new stage colour");
}

TEST_F(StageViewTest, TransitionProgramsOnlyWhenAsked) {
    makeStage(960, 600, false);
    EXPECT_FALSE(stage->rectangleShadowShader());
    // The first stage and window are taken down by hand so that the second stage starts with a
    // context of its own. The framework's own call at the end of the test then handles the second
    // pair.
    TearDown();
    makeStage(960, 600, true);
    EXPECT_TRUE(stage->rectangleShadowShader());
}

TEST_F(StageViewTest, TransitionFrameProtocolUpToFractionOneThenOnlyIncomingItems) {
    makeStage();
    makeEngine();
    playToSecondSlide();
    auto transition = engine->currentVisualTransition();
    ASSERT_TRUE(std::dynamic_pointer_cast<RecordingTransition>(transition));

    log.clear();
    // The fraction is set by hand and the engine is not stepped before the draw. Exactly 1 still
    // belongs to the transition: the outgoing slide is drawn at index 0, then the incoming one at
    // index 1, each within its own begin and end.
    transition->setFraction(1.0);
    stage->drawRect();
    std::vector<std::string> drawn;
    // The items and the engine write to the same log, so only the records of the frame protocol
    // are kept for the comparison.
    for (const std::string& name : log.names())
        if (name.rfind("begin", 0) == 0 || name.rfind("end", 0) == 0 || name.rfind("draw", 0) == 0) drawn.push_back(name);
    EXPECT_EQ(drawn, (std::vector<std::string>{"beginFrame", "beginSlide 0", "draw image0 0", "endSlide 0",
                                               "beginSlide 1", "draw image1 1", "endSlide 1", "endFrame"}));

    log.clear();
    // Just past 1 the outgoing slide is gone and no begin or end is recorded, but the incoming
    // item keeps its index 1.
    transition->setFraction(1.0001);
    stage->drawRect();
    drawn.clear();
    for (const std::string& name : log.names())
        if (name.rfind("begin", 0) == 0 || name.rfind("end", 0) == 0 || name.rfind("draw", 0) == 0) drawn.push_back(name);
    EXPECT_EQ(drawn, (std::vector<std::string>{"draw image1 1"}));
}

TEST_F(StageViewTest, AViewWhoseEngineMovedOnDrawsNoItems) {
    makeStage();
    makeEngine();
    // A transition has to be current, or the missing "beginFrame" below would prove nothing.
    playToSecondSlide();
    auto other = platform::make<ReadBackStage>(platform::Rect::make(0, 0, 960, 600), document);
    other->setOpenGLContext(window->context());
    // This view knows the engine, but the engine was built with `stage` and still draws there, so
    // `other` is left with the background alone.
    other->setEngine(engine);
    log.clear();
    other->drawRect();
    EXPECT_EQ(log.count("beginFrame"), 0u);
    expectPixel(other->pixel(480, 300), {51, 102, 204, 255}, "stage colour");
    other.reset();
}

TEST_F(StageViewTest, FrameBuffersFollowTheViewSizeAndNoneWithoutASize) {
    makeStage();
    ASSERT_TRUE(stage->supportsFBO());
    // The buffers have the size of the fitted stage and not of the view: 640 x 360 at 1.5 is 960 x
    // 540. In the 640 x 480 view below the scale is 1, which gives 640 x 360.
    EXPECT_EQ(stage->fboSize(), (platform::Size{960, 540}));
    uint32_t first = stage->fboForProxyIndex(1);
    EXPECT_NE(first, 0u);
    EXPECT_NE(stage->textureForProxyIndex(0), 0u);

    stage->setFrame(platform::Rect::make(0, 0, 640, 480));
    EXPECT_EQ(stage->fboSize(), (platform::Size{640, 360}));
    EXPECT_NE(stage->fboForProxyIndex(0), 0u);

    stage->setFrame(platform::Rect::make(0, 0, 0, 0));
    EXPECT_EQ(stage->fboForProxyIndex(0), 0u);
    EXPECT_EQ(stage->fboForProxyIndex(1), 0u);
    EXPECT_EQ(stage->fboSize(), (platform::Size{}));
}

TEST_F(StageViewTest, NoFrameBuffersWhenOnlyCutsOrTheStageExceedsTheTextureSize) {
    for (const auto& element : document->slides())
        std::dynamic_pointer_cast<PVSlide>(element)->transitionItem()->setAtomic_type(PVTransitionType(0));
    makeStage();
    EXPECT_EQ(stage->fboForProxyIndex(0), 0u);
    // One slide now has a transition other than type 0, so the slides no longer rule the buffers
    // out. What does is the stage, one pixel wider than the largest texture. The new frame makes
    // the view decide again.
    std::dynamic_pointer_cast<PVSlide>(document->slides()[1])->transitionItem()->setAtomic_type(PVTransitionType(1));
    document->settings()->setWidth(long(stage->maxTextureSize()) + 1);
    stage->setFrame(platform::Rect::make(0, 0, 800, 600));
    EXPECT_EQ(stage->fboForProxyIndex(0), 0u);
}

TEST_F(StageViewTest, ForcedUploadsTakeFiftyTileRecordsAFrame) {
    makeStage();
    auto engine = PVPlaybackEngine::sharedEngineWithDocument(document, nullptr, std::nullopt, std::nullopt, stage,
                                                             nullptr, 60.0, 1.0, 0);
    ASSERT_TRUE(engine);
    std::vector<PVTextureTileInfo> tiles;
    // The ids run from 1 to 120, as 0 is no texture name in OpenGL. The frame takes the first 50
    // from the front of the queue, so 70 are left and the first of them is 51.
    for (uint32_t i = 0; i < 120; ++i) tiles.push_back({i + 1, 256, 256});
    engine->enqueueNewTextureTiles(tiles);
    stage->drawRect();
    std::vector<PVTextureTileInfo> left;
    // The limit of 1000 is far above what can be left, so this one call empties the queue,
    // collecting the records without drawing them.
    engine->drawNewTextureTiles(1000, [&](const PVTextureTileInfo& tile) { left.push_back(tile); });
    ASSERT_EQ(left.size(), 70u);
    EXPECT_EQ(left.front().tileID, 51u);
}

namespace {

// It lives at namespace scope so that the hook, a lambda without captures, can reach it.
pvtest::PausePoint forcedUploadsPause;

std::vector<uint32_t> namesOf(const std::vector<PVTextureTileInfo>& tiles) {
    std::vector<uint32_t> names;
    for (const PVTextureTileInfo& tile : tiles) names.push_back(tile.tileID);
    return names;
}

// One shared name is enough for `true`, so a `false` says that not a single one of the names is in
// the pool.
bool anyPooled(const PVOpenGLContext& context, const std::vector<uint32_t>& names) {
    return std::ranges::any_of(context.texturePool(), [&](uint32_t name) { return std::ranges::count(names, name) > 0; });
}

}  // namespace

// A tiles object's names are queued for the frame's forced uploads, and the tiles go on another
// thread: before the frame (the names leave the queue and go back to the pool undrawn) or while
// the frame stands right after drawing them (they may still be read: deleted, never pooled).
TEST_F(StageViewTest, ReleasedTilesAreNeitherDrawnForUploadNorPooledWhileSuchADrawMayBePending) {
    makeStage();
    auto engine = PVPlaybackEngine::sharedEngineWithDocument(document, nullptr, std::nullopt, std::nullopt, stage,
                                                             nullptr, 60.0, 1.0, 0);
    ASSERT_TRUE(engine);
    std::shared_ptr<PVOpenGLContext> load = engine->loadContext();
    ASSERT_TRUE(load);
    auto uploaded = [&] {
        auto tiles = PVTextureTilesForExternalBitmapImage::textureTilesWithBitmapBuffer(
            pvtest::bufferWith(*pvtest::solidImage(512, 512, pvtest::kRed)), 1, window->context(), load, nullptr);
        // The context stays locked from the making of the tiles to the end of their upload. The
        // sleep of 0 asks for no pause between tiles.
        tiles->lockContext();
        tiles->createTiles();
        EXPECT_TRUE(tiles->loadTilesWithSleep(0));
        tiles->unlockContext();
        return tiles;
    };
    // The frame is drawn off the main thread and joined at once, so it is complete before the next
    // check.
    auto frame = [&] { std::thread([&] { stage->drawRect(); }).join(); };

    // Released before the frame: back to the pool, and the frame draws only the live tiles.
    auto live = uploaded();
    auto released = uploaded();
    const std::vector<uint32_t> liveNames = namesOf(live->newTilesInfo()), names = namesOf(released->newTilesInfo());
    // The tiles to be released are queued ahead of the live ones, so the frame would come to them
    // first if they were still in the queue.
    engine->enqueueNewTextureTiles(released->newTilesInfo());
    engine->enqueueNewTextureTiles(live->newTilesInfo());
    // The queue was given only the tile records, so this drops the last reference to the tiles
    // object and its names must leave the queue here.
    released.reset();
    EXPECT_TRUE(anyPooled(*load, names));
    frame();
    // The answer tells the two sets apart after the frame: `true` for the live names, which it
    // drew, and `false` for the released ones, which it never saw.
    EXPECT_TRUE(engine->withdrawNewTextureTiles(liveNames));
    EXPECT_FALSE(engine->withdrawNewTextureTiles(names));
    // The pool is emptied so that names left there by the first half cannot turn up in the check
    // of the second.
    load->setTexturePool({});

    // Released while the frame that drew them for upload stands after that draw: not pooled.
    auto drawn = uploaded();
    const std::vector<uint32_t> drawnNames = namesOf(drawn->newTilesInfo());
    engine->enqueueNewTextureTiles(drawn->newTilesInfo());
    // The point is armed before the hook is set and the frame starts, or the frame could run past
    // it without stopping.
    forcedUploadsPause.arm();
    PVStageView::forcedUploadsHookForTesting = [] { forcedUploadsPause.reach(); };
    std::thread frameThread([&] { stage->drawRect(); });
    ASSERT_TRUE(forcedUploadsPause.waitUntilReached());
    // The frame already stands in the hook, so it can be taken out now and no later frame will
    // stop there.
    PVStageView::forcedUploadsHookForTesting = nullptr;
    drawn.reset();
    EXPECT_FALSE(anyPooled(*load, drawnNames));
    // The check above has to come before this, while the frame is still held. The join has to come
    // after it, since a held frame would never end.
    forcedUploadsPause.release();
    frameThread.join();
}

TEST_F(StageViewTest, StatusOverlayHoldsForItsDurationFadesOverASecondAndIsDropped) {
    makeStage();
    // The view measures the hold and the fade on this clock, so it has to be set before the first
    // overlay is made.
    stage->setClock(clock);
    stage->createStatusTextureForType(PVStatusOverlayTypeSucc, 1.0);
    EXPECT_EQ(stage->statusOverlayType(), PVStatusOverlayTypeNone);  // overlays are off at creation

    stage->setShouldDrawStatusOverlays(true);
    // The overlay is made at time 0 and holds until 1.0. After that its alpha is 1 - (t - 1): 0.75
    // at 1.25 and 0.1 at 1.9. At 2.01 the fade is over and the type goes back to none.
    stage->createStatusTextureForType(PVStatusOverlayTypeSucc, 1.0);
    struct Step {
        double at;
        double alpha;
        PVStatusOverlayType type;
    };
    const Step steps[] = {{0.5, 1, PVStatusOverlayTypeSucc},
                          {1.25, 0.75, PVStatusOverlayTypeSucc},
                          {1.9, 0.1, PVStatusOverlayTypeSucc},
                          {2.01, 0, PVStatusOverlayTypeNone}};
    for (const Step& step : steps) {
        // The steps hold absolute times while the clock takes differences, so they must be listed
        // in ascending order.
        clock->advance(step.at - clock->now());
        stage->drawOverlays();
        EXPECT_NEAR(stage->statusOverlayAlpha(), step.alpha, 1e-9) << "at " << step.at;
        EXPECT_EQ(stage->statusOverlayType(), step.type) << "at " << step.at;
    }
    // A negative duration means no end: 100 s later the sign is still there at full alpha.
    stage->createStatusTextureForType(PVStatusOverlayTypePause, -1);
    clock->advance(100);
    stage->drawOverlays();
    EXPECT_EQ(stage->statusOverlayType(), PVStatusOverlayTypePause);
    EXPECT_EQ(stage->statusOverlayAlpha(), 1);
}

TEST_F(StageViewTest, EscapeStopsAPausedShowAndControlClickGoesBack) {
    makeStage();
    KeyEvent escape;
    escape.charactersIgnoringModifiers = "\x1b";
    KeyEvent space;
    space.charactersIgnoringModifiers = " ";
    // Without an engine Escape is consumed and does nothing; other keys go on.
    EXPECT_TRUE(stage->performKeyEquivalent(escape));
    EXPECT_FALSE(stage->keyDown(space));

    makeEngine();
    ASSERT_EQ(engine->playFromSlide(-1, -1, false), 0);
    engine->loadingQueue()->sync([] {});  // the first slide's loads have logged
    // The qualified call goes past the recording override, so the show is paused without a
    // "resume" or "pause" in the log.
    engine->PVPlaybackEngine::pause();
    log.clear();
    EXPECT_FALSE(stage->performKeyEquivalent(space));
    EXPECT_TRUE(stage->performKeyEquivalent(escape));
    EXPECT_TRUE(stage->keyDown(space));
    MouseEvent click;
    stage->mouseDown(click);
    click.modifierFlags = platform::app::kModifierControl;
    stage->mouseDown(click);
    // Escape on the paused show resumes it before stopping it. The first space leaves no record,
    // as `performKeyEquivalent` does not take it. The second goes through `keyDown` and gives "key
    // " plus the space itself, hence the two blanks. The plain click and the one with Control held
    // end up in different handlers.
    EXPECT_EQ(log.names(), (std::vector<std::string>{"resume", "stop", "key  ", "click", "previous"}));
}

// The display link's frames and main-thread redraws of one view, at the same time: each takes the
// engine's lock before the context's (a lock-order inversion would deadlock or show under TSan).
TEST_F(StageViewTest, FramesAndMainThreadRedrawsTakeTheLocksInOneOrder) {
    makeStage();
    makeEngine();
    ASSERT_EQ(engine->playFromSlide(-1, -1, false), 0);
    std::atomic<bool> done{false};
    std::thread link([&] {
        // The clock is never advanced, so the 40 frames show the same moment and only the locking
        // is put to the test.
        for (int frame = 0; frame < 40; ++frame) DisplayLinkCallback(engine.get());
        done.store(true);
    });
    int redraws = 0;
    // The redraws go on for as long as the other thread draws, and reach at least 20 even if that
    // thread is done early. This is the lower bound that the flushes are checked against.
    while (!done.load() || redraws < 20) {
        stage->drawRect();
        ++redraws;
    }
    link.join();
    EXPECT_GE(stage->flushes, 20);
}

}  // namespace
