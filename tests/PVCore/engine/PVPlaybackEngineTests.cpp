// The engine's life cycle and frame loop on a simulated 60-Hz clock, frames driven by the test
// exactly as the display link drives them; then the stop sequence and a failed start on a real
// display-link thread.
#include "EngineTestSupport.h"

#include <Platform/display/Screen.h>
#include <Platform/display/SleepInhibition.h>
#include <Platform/foundation/UserDefaults.h>

#include <tests/support/LogCapture.h>
#include <tests/support/ThreadSignals.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <functional>
#include <string>
#include <vector>

using namespace pvtest;

namespace {

// Pairs a name for the failure trace with a body that does all of its own setup: it adds slides,
// makes the engine and drives the frames on the fixture it is handed.
struct Scenario {
    const char* name;
    std::function<void(EngineFixture&)> run;
};

// The frame at which the fade-out that began at frame `start` has run `duration` seconds.
long finishFrame(long start, double duration) {
    // The end is rounded up to a whole frame, as the engine can notice it only when a frame runs.
    // A fade-out of 1 s begun at frame 30 is due at 0.5 + 1.0 = 1.5 s, which is frame 90.
    return firstFrameAtOrAfter(frameTime(start) + duration);
}

const std::vector<Scenario>& frameLoopScenarios() {
    static const std::vector<Scenario> scenarios = {
        {"a new shared engine releases the previous one",
         [](EngineFixture& t) {
             t.addSlide(5);
             t.makeEngine();
             std::weak_ptr<PVPlaybackEngine> first = t.engine;
             // The test lets go of its own reference first, so the shared-instance slot is what
             // still holds the first engine. If the next makeEngine() did not replace that slot,
             // the weak pointer would not expire.
             t.engine.reset();
             t.makeEngine();
             EXPECT_TRUE(first.expired());
             EXPECT_EQ(PVPlaybackEngine::sharedInstance(), t.engine);
             std::weak_ptr<PVPlaybackEngine> second = t.engine;
             t.engine.reset();
             // Dropping the test's reference is not enough to end the second engine: the slot has
             // to be emptied as well.
             PVPlaybackEngine::releaseSharedInstance();
             EXPECT_EQ(PVPlaybackEngine::sharedInstance(), nullptr);
             EXPECT_TRUE(second.expired());
         }},
        {"the whole show by default",
         [](EngineFixture& t) {
             for (int i = 0; i < 3; ++i) t.addSlide(5);
             t.makeEngine();
             t.play();
             EXPECT_EQ(t.engine->firstIndex(), 0);
             EXPECT_EQ(t.engine->lastIndex(), 2);
             EXPECT_EQ(t.engine->preloadSlideIndex(), 0);
         }},
        {"a first index above 0 passes the first checkpoint at once",
         [](EngineFixture& t) {
             for (int i = 0; i < 3; ++i) t.addSlide(5);
             t.makeEngine();
             t.play(1, -1);
             t.frame();
             EXPECT_EQ(t.engine->incomingSlideIndex(), 1);
             EXPECT_FALSE(t.engine->requestJump());
         }},
        {"a range ending before the last slide plays once in a looping show",
         [](EngineFixture& t) {
             for (int i = 0; i < 3; ++i) t.addSlide(1);
             t.document->settings()->setLoops(true);
             t.makeEngine(0.5);
             t.play(0, 1);
             // The document loops, but a range of slides 0 to 1 out of three counts as a single
             // pass.
             EXPECT_EQ(t.engine->loopCount(), 1u);
             ASSERT_TRUE(t.framesUntil([&] { return t.engine->isInFadeOut(); }));
             // The fade-out starts as the slide after the range comes in, index 2, so the show
             // ends there and does not wrap round to slide 0.
             EXPECT_EQ(t.engine->incomingSlideIndex(), 2);
             EXPECT_EQ(t.log.count("didloopAround"), 0u);
         }},
        {"a master volume below 0.01 at the start becomes 1.0",
         [](EngineFixture& t) {
             t.addSlide(5);
             t.makeEngine();
             platform::UserDefaults& defaults = platform::UserDefaults::standard();
             // The limit itself counts as too quiet: a stored 0.005 or 0.01 is replaced by 1.0,
             // while 0.02 is kept.
             for (auto [stored, expected] : {std::pair{0.005, 1.0}, {0.01, 1.0}, {0.02, 0.02}}) {
                 defaults.set(platform::Value(stored), "masterVolume");
                 t.play();
                 EXPECT_DOUBLE_EQ(defaults.doubleForKey("masterVolume"), expected) << stored;
             }
             // The standard defaults outlive this fixture, so the last value tried, 0.02, must not
             // be left behind for later scenarios.
             defaults.set(platform::Value(1.0), "masterVolume");
         }},
        {"nothing is drawn while the first slide's item loads",
         [](EngineFixture& t) {
             auto slide = t.addSlide(5);
             // A held load stays unfinished until finishLoad() is called, which lets the test
             // decide when the first slide is ready.
             auto image = t.addImage(slide, "image", Load::Held);
             t.makeEngine();
             t.play();
             t.frames(30);
             EXPECT_EQ(t.stage->draws.load(), 0);
             // The index counts frames of the show, not refreshes of the display: 30 refreshes
             // spent waiting for the load leave it at 0, and the first drawn frame makes it 1.
             EXPECT_EQ(t.engine->frameIndex(), 0);
             EXPECT_EQ(t.engine->incomingSlideIndex(), -1);
             t.itemFor(image.get())->finishLoad();
             t.frame();
             EXPECT_EQ(t.engine->incomingSlideIndex(), 0);
             EXPECT_EQ(t.stage->draws.load(), 1);
             EXPECT_EQ(t.engine->frameIndex(), 1);
         }},
        {"a fade of 1 s follows the first slide's first second",
         [](EngineFixture& t) {
             t.addSlide(10);
             t.makeEngine(1.0);
             t.play();
             // Before any frame has run, the layer already covers the stage completely, so the
             // first picture cannot flash up unfaded.
             EXPECT_DOUBLE_EQ(t.engine->fadeOpacity(), 1.0);
             t.frame();
             EXPECT_TRUE(t.engine->isInFadeIn());
             EXPECT_DOUBLE_EQ(t.engine->fadeOpacity(), 1.0);
             // framesUntilFrame(n) stops just short of frame n, so the following frame() runs n
             // itself. Frame 30 is 0.5 s into the 1-s fade and gives 1 - 0.5 = 0.5.
             t.framesUntilFrame(30);
             t.frame();
             EXPECT_NEAR(t.engine->fadeOpacity(), 0.5, 1e-12);
             // Frame 59 is the last one run here and still belongs to the fade-in; frame 60, at
             // exactly 1 s, ends it.
             t.framesUntilFrame(60);
             EXPECT_TRUE(t.engine->isInFadeIn());
             t.frame();
             EXPECT_FALSE(t.engine->isInFadeIn());
             EXPECT_DOUBLE_EQ(t.engine->fadeOpacity(), 0.0);
         }},
        {"a fade of 0 is gone in the first frame and the end needs one frame",
         [](EngineFixture& t) {
             t.addSlide(10);
             t.makeEngine(0.0);
             t.play();
             t.frame();
             EXPECT_DOUBLE_EQ(t.engine->fadeOpacity(), 0.0);
             t.frames(10);
             t.engine->stop();
             t.frame();
             // The first frame after stop() only begins the fade-out, even one of zero length;
             // willStopPlaying follows in the next frame.
             EXPECT_TRUE(t.engine->isInFadeOut());
             EXPECT_DOUBLE_EQ(t.engine->fadeOpacity(), 0.0);
             EXPECT_EQ(t.log.count("willStopPlaying"), 0u);
             t.frame();
             EXPECT_EQ(t.log.count("willStopPlaying"), 1u);
         }},
        {"a stop before the first checkpoint fades out over nothing and finishes",
         [](EngineFixture& t) {
             auto slide = t.addSlide(5);
             t.addImage(slide, "image", Load::Held);
             t.makeEngine(1.0);
             t.play();
             t.frames(10);
             t.engine->stop();
             // Taken before the next frame runs, because that is the frame in which the fade-out
             // begins. Ten frames have run, so this is 10 and the end is due at frame 70.
             long stopped = t.frameNumber;
             t.frame();
             EXPECT_TRUE(t.engine->isInFadeOut());
             // The waiting frames drew nothing; the fade-out draws although no slide ever came in.
             EXPECT_EQ(t.stage->draws.load(), 1);
             ASSERT_TRUE(t.framesUntil([&] { return t.log.count("willStopPlaying") > 0; }));
             EXPECT_EQ(t.log.times("willStopPlaying"), std::vector<double>{frameTime(finishFrame(stopped, 1.0))});
             EXPECT_EQ(t.engine->incomingSlideIndex(), -1);
         }},
        {"a stop during the fade-in: the layer follows the fade-in, the end comes a fade after the stop",
         [](EngineFixture& t) {
             t.addSlide(10);
             t.makeEngine(1.0);
             t.play();
             t.framesUntilFrame(30);
             t.engine->stop();
             t.frame();
             EXPECT_TRUE(t.engine->isInFadeIn());
             EXPECT_TRUE(t.engine->isInFadeOut());
             t.framesUntilFrame(45);
             t.frame();
             EXPECT_NEAR(t.engine->fadeOpacity(), 0.25, 1e-12);
             ASSERT_TRUE(t.framesUntil([&] { return t.log.count("willStopPlaying") > 0; }));
             // The second is counted from the stop at frame 30, not from the end of the fade-in at
             // frame 60, so the show ends at frame 90 and not at 120.
             EXPECT_EQ(t.log.times("willStopPlaying"), std::vector<double>{frameTime(finishFrame(30, 1.0))});
         }},
        {"a 10-s pause: the clocks that must stand still are corrected, refreshes still draw",
         [](EngineFixture& t) {
             t.addSlide(30);
             t.makeEngine(1.0);
             t.play();
             t.framesUntilFrame(119);
             t.refresh();
             double before = t.engine->currentSlideTime();
             // pause() is a toggle: this call pauses the show and the next one resumes it.
             t.engine->pause();
             EXPECT_TRUE(t.engine->isPaused());
             long draws = t.stage->draws.load();
             t.goToFrame(120);
             // Frames 120 to 718 run while paused, so the show resumes at frame 719. That is 600
             // frames after the pause at frame 119, or 10 s.
             t.frames(599);
             EXPECT_EQ(t.stage->draws.load(), draws + 599);
             // Drawing goes on during the pause, but the engine's time stays at the frame where
             // the pause began.
             EXPECT_DOUBLE_EQ(t.engine->currentTime(), frameTime(119));
             t.engine->pause();
             EXPECT_FALSE(t.engine->isPaused());
             EXPECT_NEAR(t.engine->incomingPauseTime(), 10.0, 1e-9);
             EXPECT_NEAR(t.engine->outgoingPauseTime(), 10.0, 1e-9);
             t.frame();
             // With the 10 s taken off, the slide goes on from where it stood. Without the
             // correction its time would jump ahead by the whole pause.
             EXPECT_LT(std::fabs(t.engine->currentSlideTime() - before), kFrame);
             // Comparing the complete list also shows that resuming does not announce the start a
             // second time.
             EXPECT_EQ(t.log.names(), (std::vector<std::string>{"willStartPlaying", "electDucking", "didStartPlaying",
                                                                "overlay 1", "overlay 2"}));
         }},
        {"a paused show never finishes until it is resumed",
         [](EngineFixture& t) {
             t.addSlide(30);
             t.makeEngine(1.0);
             t.play();
             t.frames(10);
             t.engine->pause();
             t.engine->stop();
             // 600 frames are 10 s, far beyond the 1-s fade, so a fade-out that ran on during the
             // pause would have ended the show by now.
             t.frames(600);
             EXPECT_EQ(t.log.count("willStopPlaying"), 0u);
             EXPECT_FALSE(t.engine->isFinished());
             t.engine->pause();
             ASSERT_TRUE(t.framesUntil([&] { return t.log.count("willStopPlaying") > 0; }, 2));
         }},
        {"new tiles are drawn oldest first, 50 at a time; withdrawn ones never, drawn ones stay in flight",
         [](EngineFixture& t) {
             t.addSlide(5);
             t.makeEngine();
             // Returns the tiles the engine passed to the draw callback, in drawing order, so that
             // both the batch size and the order can be compared.
             auto drawn = [&](unsigned long count) {
                 std::vector<PVTextureTileInfo> tiles;
                 t.engine->drawNewTextureTiles(count, [&](const PVTextureTileInfo& tile) { tiles.push_back(tile); });
                 return tiles;
             };
             EXPECT_TRUE(drawn(50).empty());
             std::vector<PVTextureTileInfo> tiles;
             for (uint32_t i = 1; i <= 120; ++i) tiles.push_back({i, 256, 256});
             t.engine->enqueueNewTextureTiles(tiles);
             EXPECT_EQ(drawn(50), std::vector<PVTextureTileInfo>(tiles.begin(), tiles.begin() + 50));
             // 7 was drawn and may still be read; 60 and 61 are still queued and go.
             EXPECT_TRUE(t.engine->withdrawNewTextureTiles({7, 60}));
             // The result tells whether a named tile is still in flight. Tile 7 made the previous
             // call true; here 61 was merely queued and 0 matches no drawn tile, so it is false.
             EXPECT_FALSE(t.engine->withdrawNewTextureTiles({61, 0}));
             std::vector<PVTextureTileInfo> rest(tiles.begin() + 50, tiles.end());
             std::erase_if(rest, [](const PVTextureTileInfo& tile) { return tile.tileID == 60 || tile.tileID == 61; });
             // Of the 70 tiles left, 60 and 61 are gone, so a request for 100 yields the remaining
             // 68 in their old order.
             EXPECT_EQ(drawn(100), rest);
             // No context, so no fence: the next frame's call ends the earlier draws.
             drawn(1);
             // Tile 7 went out in the first batch and 70 in the second, yet neither is in flight
             // any more.
             EXPECT_FALSE(t.engine->withdrawNewTextureTiles({7, 70}));
         }},
        {"the running time: 0 before the first checkpoint, held at the next checkpoint at a click slide",
         [](EngineFixture& t) {
             t.addSlide(5);
             t.addSlide(3, PVContinueTypeAtMouseclick);
             t.addSlide(5);
             t.makeEngine();
             t.play();
             EXPECT_DOUBLE_EQ(t.engine->runningTime(), 0.0);
             // Frame 420 is the last one run, at 7.0 s: 2 s into slide 1, which came in at 5 s.
             t.framesUntilFrame(421);
             EXPECT_EQ(t.engine->incomingSlideIndex(), 1);
             EXPECT_NEAR(t.engine->runningTime(), 7.0, 1e-9);
             t.framesUntilFrame(1201);
             // At frame 1200 the clock shows 20 s, but slide 1 waits for a click, so the running
             // time stops at the next checkpoint, 5 + 3 = 8 s.
             EXPECT_DOUBLE_EQ(t.engine->runningTime(), 8.0);
         }},
        {"a slide of no usable duration is over as soon as it is in",
         [](EngineFixture& t) {
             t.addSlide(std::numeric_limits<double>::quiet_NaN());
             // The held picture keeps slide 1 from coming in. Otherwise the show would move on and
             // slide 0's fraction could not be read.
             t.addImage(t.addSlide(5), "held", Load::Held);
             t.makeEngine();
             t.play();
             t.frames(30);
             EXPECT_EQ(t.engine->incomingSlideIndex(), 0);
             // A NaN duration must not reach the fraction as NaN; the slide counts as complete.
             EXPECT_DOUBLE_EQ(t.engine->currentSlideFraction(), 1.0);
         }},
        {"the delegate hears the running time every other drawn frame, on the main thread",
         [](EngineFixture& t) {
             t.addSlide(5);
             t.makeEngine();
             t.engine->setDelegateWantsRunningTimeCallback(true);
             t.play();
             t.frames(10);
             // The callbacks are queued for the main thread, so they do not run until its loop is
             // drained.
             EngineFixture::drainMainLoop();
             std::vector<EventLog::Event> calls;
             for (const EventLog::Event& event : t.log.events())
                 if (event.name == "isPlayingAtTime") calls.push_back(event);
             // The drawn-frame count is even after frames 1, 3, 5, 7 and 9.
             ASSERT_EQ(calls.size(), 5u);
             for (const EventLog::Event& call : calls) {
                 EXPECT_TRUE(call.onMainThread);
                 // They all run after the last frame, so each reports frame 9's time and not that
                 // of the frame that queued it.
                 EXPECT_DOUBLE_EQ(call.time, frameTime(9));
             }
         }},
        {"with the phone-remote option the show waits at its first checkpoint, drawing nothing",
         [](EngineFixture& t) {
             t.addSlide(5);
             t.makeEngine(1.0, PVEngineOptionPhoneRemote);
             t.engine->setIPhoneConnected(true);
             t.play();
             t.frames(100);
             EXPECT_EQ(t.engine->incomingSlideIndex(), -1);
             EXPECT_EQ(t.stage->draws.load(), 0);
             // The jump is what lets the show past its first checkpoint; 100 frames alone did not.
             jumpToSlide(*t.engine, 0);
             t.frame();
             EXPECT_EQ(t.engine->incomingSlideIndex(), 0);
             t.engine->pause();
             t.engine->pause();
             std::vector<std::string> phone;
             for (const std::string& name : t.log.names())
                 if (name.rfind("phone", 0) == 0) phone.push_back(name);
             EXPECT_EQ(phone, (std::vector<std::string>{"phone play", "phone checkpoint 0", "phone pause", "phone play"}));
         }},
        {"only proxies 0 and 1 have visual items",
         [](EngineFixture& t) {
             t.addSlide(5);
             t.makeEngine();
             EXPECT_TRUE(t.engine->visualItemsForProxyIndex(0));
             EXPECT_TRUE(t.engine->visualItemsForProxyIndex(1));
             // Indexes just outside the valid pair, above and below, yield nothing.
             EXPECT_FALSE(t.engine->visualItemsForProxyIndex(2));
             EXPECT_FALSE(t.engine->visualItemsForProxyIndex(-1));
         }},
    };
    return scenarios;
}

}  // namespace

TEST(PVPlaybackEngineFrameLoop, EdgeCases) {
    for (const Scenario& scenario : frameLoopScenarios()) {
        SCOPED_TRACE(scenario.name);
        // A new fixture for each scenario keeps documents, logs and clocks apart. A failed ASSERT
        // inside a scenario leaves just that scenario's function, so the loop goes on to the next
        // one.
        EngineFixture fixture;
        scenario.run(fixture);
    }
}
