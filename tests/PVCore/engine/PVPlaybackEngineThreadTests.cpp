// The engine on a real display-link thread (paced by a simulated clock, so it runs its 60-Hz frames
// back to back): the stop sequence, a link that cannot start, the main thread steering a running
// show, releasing the engine in the middle of a frame, and the interleavings of the frame thread
// with main-thread writers. The stage has no OpenGL context, so no loading contexts are made.
#include "EngineTestSupport.h"

#include <PVCore/document/PVAbsoluteFileRef.h>
#include <PVCore/engine/PVEngineTextureTilesCache.h>
#include <PVCore/render/PVOpenGLContext.h>
#include <PVCore/render/PVTextureTiles.h>

#include <Platform/app/Event.h>
#include <Platform/display/Screen.h>
#include <Platform/display/SleepInhibition.h>

#include <tests/support/ExpectFinishes.h>
#include <tests/support/LogCapture.h>
#include <tests/support/ThreadSignals.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace pvtest;

namespace {

constexpr platform::display::DisplayID kTestDisplay = 7;

// One attached screen of 60 Hz while it lives.
class TestScreen {
public:
    TestScreen() {
        platform::display::setScreenSourceForTesting([] {
            return std::vector<platform::display::Screen>{
                {kTestDisplay, "Test", platform::Rect::make(0, 0, 1920, 1080), 60}};
        });
    }
    ~TestScreen() { platform::display::setScreenSourceForTesting({}); }
    static platform::display::Screen screen() { return {kTestDisplay, "Test", platform::Rect::make(0, 0, 1920, 1080), 60}; }
};

// A delegate that opens a gate when the engine says it will stop.
class StopDelegate : public RecordingDelegate {
public:
    using RecordingDelegate::RecordingDelegate;
    void engineWillStopPlaying(PVPlaybackEngine& engine, const std::shared_ptr<PVDocument>& document) override {
        RecordingDelegate::engineWillStopPlaying(engine, document);
        willStop.open();
    }
    Gate willStop;
};

// Destroyed: which thread ran the destructor.
class ReportingEngine : public TestEngine {
public:
    ~ReportingEngine() override { destroyedOnMainThread->store(platform::RunLoop::isMainThread() ? 1 : 2); }
    std::shared_ptr<std::atomic<int>> destroyedOnMainThread = std::make_shared<std::atomic<int>>(0);
};

class PVPlaybackEngineThreads : public EngineTest {
protected:
    template <class T = TestEngine>
    std::shared_ptr<T> makeLinkedEngine(std::shared_ptr<PVPlaybackEngineDelegate> engineDelegate, double fade = 0.5,
                                        std::optional<platform::display::Screen> screen = TestScreen::screen()) {
        auto made = PVPlaybackEngine::sharedEngineWithDocument<T>(document, engineDelegate, screen, std::nullopt, stage,
                                                                  nullptr, 60, fade, PVEngineOptionDefault);
        made->setClock(clock);
        made->log = &log;
        made->itemClock = clock;
        for (const auto& [model, script] : scripted) {
            made->names[model] = script.first;
            made->loads[model] = script.second;
        }
        return made;
    }
    static bool runMainLoopUntil(const std::function<bool()>& condition) {
        return platform::RunLoop::main().runUntil(condition, 20);
    }
    TestScreen testScreen;
};

}  // namespace

TEST_F(PVPlaybackEngineThreads, TheStopSequence) {
    addImage(addSlide(1), "image");
    auto stopping = std::make_shared<StopDelegate>(log);
    engine = makeLinkedEngine(stopping);
    auto tileCache = PVEngineTextureTilesCache::sharedCache();
    auto tiles = platform::make<PVTextureTiles>();
    tiles->initWithWidth(10, 10, 1.0, nullptr, engine->loadContext(), nullptr);
    tileCache->setTextureTiles(tiles, PVFileRef::fileRefWithPath<PVAbsoluteFileRef>("/show/photo.jpg"));
    const std::uint64_t shareGroup = PVEngineTextureTilesCache::shareGroupOfTiles(tiles);
    tiles.reset();
    size_t inhibitions = platform::display::SleepInhibition::activeCount();
    ASSERT_EQ(engine->playFromSlide(-1, -1, true), 0);
    EXPECT_TRUE(engine->isDisplayLinkRunning());
    EXPECT_EQ(platform::display::SleepInhibition::activeCount(), inhibitions + 2);
    ASSERT_TRUE(stopping->willStop.wait());
    // Once the stopping frame has let the engine lock go, the link's own request is queued; the
    // requests made before the call runs collapse into one.
    EXPECT_TRUE(engine->isStoppingDisplayLink());
    for (int i = 0; i < 3; ++i) engine->requestStopDisplayLink();
    ASSERT_TRUE(runMainLoopUntil([&] { return log.count("didStopPlaying") > 0; }));
    drainMainLoop();

    EXPECT_EQ(log.count("willStopPlaying"), 1u);
    EXPECT_EQ(log.count("didStopPlaying"), 1u);
    EXPECT_EQ(log.count("tile cache emptied"), 1u);
    EXPECT_TRUE(tileCache->textureTiles(shareGroup).empty());
    for (const EventLog::Event& event : log.events()) {
        if (event.name == "willStopPlaying") {
            EXPECT_FALSE(event.onMainThread);
        }
        if (event.name == "didStopPlaying") {
            EXPECT_TRUE(event.onMainThread);
        }
    }
    std::vector<std::string> stopSequence;
    for (const std::string& name : log.names())
        if (name.find("cleared") != std::string::npos || name == "image stop" || name == "image unload" ||
            name == "tile cache emptied" || name.find("Playing") != std::string::npos)
            stopSequence.push_back(name);
    EXPECT_EQ(stopSequence, (std::vector<std::string>{"willStartPlaying", "didStartPlaying", "willStopPlaying",
                                                      "background cleared", "foreground cleared", "image stop",
                                                      "image unload", "tile cache emptied", "didStopPlaying"}));
    EXPECT_FALSE(engine->isDisplayLinkRunning());
    EXPECT_TRUE(document->allowsUpdatingDataModel());
    EXPECT_EQ(platform::display::SleepInhibition::activeCount(), inhibitions);
    EXPECT_TRUE(engine->incomingVisualItems().empty());
}

TEST_F(PVPlaybackEngineThreads, ALinkThatCannotStartEndsTheShowAtOnce) {
    addImage(addSlide(5), "image");
    LogCapture capture;
    size_t inhibitions = platform::display::SleepInhibition::activeCount();
    engine = makeLinkedEngine(delegate, 0.5, platform::display::Screen{99, "Gone", {}, 60});
    EXPECT_FALSE(document->allowsUpdatingDataModel());
    EXPECT_EQ(engine->playFromSlide(-1, -1, true), platform::display::kDisplayBadParameter);
    EXPECT_TRUE(capture.contains("CVDisplayLinkCreateWithCGDisplay"));
    EXPECT_TRUE(engine->isFinished());
    EXPECT_FALSE(engine->isDisplayLinkRunning());
    EXPECT_TRUE(document->allowsUpdatingDataModel());
    EXPECT_EQ(platform::display::SleepInhibition::activeCount(), inhibitions);
    EXPECT_FALSE(engine->preloadVisualItems());
    EXPECT_EQ(log.count("didStartPlaying"), 0u);
}

// The main thread pauses, resumes, jumps and finishes loads while the link runs 2,000 frames, then
// stops the show: every frame's work and every writer run under the engine lock.
TEST_F(PVPlaybackEngineThreads, TheMainThreadSteersARunningShow) {
    std::vector<std::shared_ptr<PVImageItem>> held;
    for (int i = 0; i < 8; ++i) {
        auto slide = addSlide(0.5);
        addImage(slide, "image " + std::to_string(i));
        held.push_back(addImage(slide, "held " + std::to_string(i), Load::Held));
    }
    document->settings()->setLoops(true);
    auto stopping = std::make_shared<StopDelegate>(log);
    engine = makeLinkedEngine(stopping, 0.1);
    ASSERT_EQ(engine->playFromSlide(-1, -1, true), 0);
    // 500 rounds of writes, each round waiting for the link to run four more frames.
    for (long round = 0; round < 500; ++round) {
        long start = engine->frameIndex();
        for (const auto& model : held)
            for (const auto& item : engine->madeFor<TestVisualItem>(model.get()))
                if (!item->isLoadedByTest()) item->finishLoad();
        engine->pause();
        engine->pause();
        jumpToSlide(*engine, round % 8);
        EXPECT_TRUE(engine->visualItemsForProxyIndex(1));
        EXPECT_TRUE(std::isfinite(engine->runningTime()));
        for (long spins = 0; engine->frameIndex() < start + 4; ++spins) {
            ASSERT_LT(spins, 100000000) << "the link stopped running frames";
            std::this_thread::yield();
        }
    }
    engine->stop();
    for (const auto& model : held)
        for (const auto& item : engine->madeFor<TestVisualItem>(model.get())) item->finishLoad();
    ASSERT_TRUE(stopping->willStop.wait());
    ASSERT_TRUE(runMainLoopUntil([&] { return log.count("didStopPlaying") > 0; }));
    EXPECT_GE(engine->frameIndex(), 2000);
    EXPECT_FALSE(engine->isDisplayLinkRunning());
}

// Bursts of the viewer's keys, clicks and jumps from the main thread while the link runs frames,
// then Escape: the show fades out and stops.
TEST_F(PVPlaybackEngineThreads, KeysAndJumpsFromTheMainThreadWhileTheLinkRunsFrames) {
    for (int i = 0; i < 8; ++i) {
        auto slide = addSlide(0.3, i % 3 == 1 ? PVContinueTypeAtMouseclick : PVContinueTypeAfterDuration);
        addImage(slide, "image " + std::to_string(i));
    }
    document->settings()->setLoops(true);
    auto stopping = std::make_shared<StopDelegate>(log);
    engine = makeLinkedEngine(stopping, 0.1);
    ASSERT_EQ(engine->playFromSlide(-1, -1, true), 0);
    const std::string right = "\xEF\x9C\x83", left = "\xEF\x9C\x82";
    using platform::app::KeyEvent;
    const KeyEvent burst[] = {
        {right, right, 0x7C, 0, false},
        {left, left, 0x7B, 0, false},
        {right, right, 0x7C, platform::app::kModifierOption, false},
        {left, left, 0x7B, platform::app::kModifierOption, false},
        {"b", "b", 0x0B, 0, false},
        {"+", "+", 0x18, 0, true},
        {"-", "-", 0x1B, 0, false},
        {"b", "b", 0x0B, 0, false},
    };
    LogCapture refusals;  // every tenth jump is to slide -1
    for (long round = 0; round < 100; ++round) {
        long start = engine->frameIndex();
        for (const KeyEvent& key : burst) engine->handleKeyDown(key);
        engine->handleMouseClick();
        engine->jumpToSlide(round % 10 - 1);
        for (long spins = 0; engine->frameIndex() < start + 3; ++spins) {
            ASSERT_LT(spins, 100000000) << "the link stopped running frames";
            std::this_thread::yield();
        }
    }
    if (engine->isPaused()) engine->pause();
    EXPECT_TRUE(engine->handleKeyDown(KeyEvent{"\x1b", "\x1b", 0x35, 0, false}));
    ASSERT_TRUE(stopping->willStop.wait());
    ASSERT_TRUE(runMainLoopUntil([&] { return log.count("didStopPlaying") > 0; }));
    EXPECT_FALSE(engine->isDisplayLinkRunning());
    engine->setMasterVolume(1.0);
}

// A frame held inside its draw (holding the engine lock): a jump made meanwhile on another thread
// waits for the frame and takes effect after it.
TEST_F(PVPlaybackEngineThreads, WritersWaitForTheFrameAndTakeEffectInTheNext) {
    addSlide(1000);
    addSlide(1000);
    addSlide(1000);
    engine = makeLinkedEngine(delegate);
    stage->drawPause.arm();
    ASSERT_EQ(engine->playFromSlide(-1, -1, true), 0);
    ASSERT_TRUE(stage->drawPause.waitUntilReached());
    auto jumped = std::async(std::launch::async, [&] { jumpToSlide(*engine, 2); });
    EXPECT_EQ(jumped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    stage->drawPause.release();
    expectFinishes(jumped, "a jump waiting for a held frame");
    ASSERT_TRUE(runMainLoopUntil([&] { return engine->incomingSlideIndex() == 2; }));
    EXPECT_EQ(engine->checkPointIndex(), 2);
    engine->performStopDisplayLink();
}

// The main thread lets the engine go while a frame is held: the frame thread's reference is the
// last one, and the engine is destroyed on the main thread all the same, its link joined.
TEST_F(PVPlaybackEngineThreads, ReleasingTheEngineInTheMiddleOfAFrame) {
    addImage(addSlide(5), "image");
    auto reporting = makeLinkedEngine<ReportingEngine>(delegate);
    std::shared_ptr<std::atomic<int>> destroyed = reporting->destroyedOnMainThread;
    stage->drawPause.arm();
    ASSERT_EQ(reporting->playFromSlide(-1, -1, true), 0);
    ASSERT_TRUE(stage->drawPause.waitUntilReached());
    reporting.reset();
    PVPlaybackEngine::releaseSharedInstance();
    EXPECT_EQ(destroyed->load(), 0) << "the frame thread still holds it";
    stage->drawPause.release();
    ASSERT_TRUE(runMainLoopUntil([&] { return destroyed->load() != 0; }));
    EXPECT_EQ(destroyed->load(), 1);
    EXPECT_TRUE(stage->engine().expired());
    EXPECT_TRUE(document->allowsUpdatingDataModel());
}
