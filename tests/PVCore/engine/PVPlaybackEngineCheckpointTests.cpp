// Checkpoints and the operations scheduled around them, on a simulated 60-Hz clock: when the show
// moves on (time, click, marker, jump), what a pass shifts and schedules, the end with and without
// looping, checkpoint delays, and jumps that must not bring a slide in before its items loaded.
#include "EngineTestSupport.h"

#include <PVCore/render/PVEngineCutTransition.h>
#include <PVCore/render/PVEngineKeepOutgoingTransition.h>

#include <Platform/foundation/NotificationCenter.h>

#include <tests/support/LogCapture.h>
#include <tests/support/PackageBuilder.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace pvtest;

namespace {

// The checkpoint and marker notifications posted while it lives.
class Notifications {
public:
    Notifications() {
        auto& center = platform::NotificationCenter::defaultCenter();
        tokens_.push_back(center.addObserverForName(kPVEnginePassedCheckpointNotification, {},
                                                    [this](const platform::Notification& note) {
                                                        checkpoints.push_back(note.object.integerValue());
                                                    }));
        tokens_.push_back(center.addObserverForName(kPVEnginePassedAudiomarkerNotification, {},
                                                    [this](const platform::Notification&) { ++markers; }));
    }
    ~Notifications() {
        for (auto token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    }
    std::vector<long> checkpoints;
    int markers = 0;

private:
    std::vector<platform::NotificationCenter::ObserverToken> tokens_;
};

class PVPlaybackEngineCheckpoints : public EngineTest {
protected:
    // Frames until the incoming slide is `index`; answers the frame at which it came in, or -1.
    long framesUntilIncoming(long index, long limit = 100000) {
        if (!framesUntil([&] { return engine->incomingSlideIndex() == index; }, limit)) return -1;
        return frameNumber - 1;
    }
};

}  // namespace

TEST_F(PVPlaybackEngineCheckpoints, TimedSlidesPassOnTimeAndTheEndFadesOut) {
    for (int i = 0; i < 3; ++i) addImage(addSlide(5), "image " + std::to_string(i));
    makeEngine(1.0);
    Notifications notifications;
    play();
    EXPECT_EQ(framesUntilIncoming(0), 0);
    EXPECT_TRUE(engine->isInFadeIn());
    EXPECT_EQ(framesUntilIncoming(1), 300);
    EXPECT_EQ(framesUntilIncoming(2), 600);
    // Each successor is prepared 0.2 s before its checkpoint and loaded one transition after the last.
    EXPECT_EQ(log.times("image 2 prepare"), std::vector<double>{frameTime(firstFrameAtOrAfter(9.8))});
    EXPECT_EQ(log.times("image 2 loaded"), std::vector<double>{frameTime(360)});
    EXPECT_EQ(framesUntilIncoming(3), 900);
    EXPECT_TRUE(engine->isInFadeOut());
    EXPECT_EQ(engine->nextCheckPointType(), -1);
    EXPECT_TRUE(std::dynamic_pointer_cast<PVEngineKeepOutgoingTransition>(engine->currentVisualTransition()));
    ASSERT_TRUE(framesUntil([&] { return log.count("willStopPlaying") > 0; }));
    EXPECT_EQ(log.times("willStopPlaying"), std::vector<double>{frameTime(firstFrameAtOrAfter(frameTime(900) + 1.0))});
    // The last slide plays on under the fade: its stop was skipped.
    EXPECT_EQ(log.count("image 2 stop"), 0u);
    drainMainLoop();
    EXPECT_EQ(notifications.checkpoints, (std::vector<long>{0, 1, 2, 3}));
    EXPECT_EQ(engine->checkPointIndex(), 4);
}

TEST_F(PVPlaybackEngineCheckpoints, AClickSlideWaitsForItsClickAndPreparesItsSuccessorOnTime) {
    addSlide(2, PVContinueTypeAtMouseclick);
    addImage(addSlide(5), "next");
    makeEngine();
    play();
    frames(600);
    EXPECT_EQ(engine->incomingSlideIndex(), 0);
    EXPECT_EQ(log.times("next prepare"), std::vector<double>{frameTime(firstFrameAtOrAfter(1.8))});
    click(*engine);
    frame();
    EXPECT_EQ(engine->incomingSlideIndex(), 1);
    EXPECT_DOUBLE_EQ(engine->incomingSlide()->checkPointDelay(), 0.0);
}

TEST_F(PVPlaybackEngineCheckpoints, MarkersPassOnlyMarkerSlidesAndNothingWhilePaused) {
    addSlide(5);
    addSlide(5, PVContinueTypeAtAudiomarker);
    addSlide(5);
    makeEngine();
    Notifications notifications;
    play();
    frames(10);
    engine->didFireMarkerForAudioPlayer(nullptr);
    EXPECT_EQ(notifications.markers, 1);
    frames(10);
    EXPECT_EQ(engine->incomingSlideIndex(), 0);
    EXPECT_EQ(framesUntilIncoming(1), 300);
    frames(600);
    EXPECT_EQ(engine->incomingSlideIndex(), 1);
    engine->pause();
    engine->didFireMarkerForAudioPlayer(nullptr);
    EXPECT_EQ(notifications.markers, 1);
    EXPECT_FALSE(engine->requestJump());
    engine->pause();
    engine->didFireMarkerForAudioPlayer(nullptr);
    EXPECT_EQ(notifications.markers, 2);
    frame();
    EXPECT_EQ(engine->incomingSlideIndex(), 2);
    EXPECT_DOUBLE_EQ(engine->incomingSlide()->checkPointDelay(), 0.0);
}

TEST_F(PVPlaybackEngineCheckpoints, ALoopingShowReportsEachLoopOnceAndComesInByTheFirstSlidesTransition) {
    addSlide(1, PVContinueTypeAfterDuration, PVTransitionTypeFade);
    addSlide(1);
    document->settings()->setLoops(true);
    makeEngine();
    play();
    EXPECT_EQ(framesUntilIncoming(0), 0);
    EXPECT_TRUE(std::dynamic_pointer_cast<PVEngineCutTransition>(engine->currentVisualTransition()));
    EXPECT_EQ(log.count("didloopAround"), 0u);
    for (int pass = 1; pass <= 3; ++pass) {
        ASSERT_GE(framesUntilIncoming(1), 0);
        long looped = framesUntilIncoming(0);
        EXPECT_EQ(looped, 120 * pass);
        EXPECT_EQ(log.count("didloopAround"), size_t(pass));
        EXPECT_EQ(engine->loopIndex(), (unsigned long)pass);
        EXPECT_TRUE(engine->didLoopAround());
        auto transition = engine->currentVisualTransition();
        ASSERT_TRUE(transition);
        EXPECT_FALSE(std::dynamic_pointer_cast<PVEngineCutTransition>(transition));
        EXPECT_EQ(transition->type(), PVTransitionTypeFade);
    }
    EXPECT_FALSE(engine->isInFadeOut());
}

TEST_F(PVPlaybackEngineCheckpoints, CheckpointDelaysAreHowLateATimedCheckpointPassed) {
    addSlide(5);
    auto late = addImage(addSlide(5), "late", Load::Held);
    addSlide(5);
    makeEngine();
    for (const auto& slide : document->slides())
        EXPECT_DOUBLE_EQ(std::dynamic_pointer_cast<PVSlide>(slide)->checkPointDelay(), -1.0);
    play();
    frame();
    EXPECT_DOUBLE_EQ(engine->incomingSlide()->checkPointDelay(), 0.0);
    framesUntilFrame(302);
    EXPECT_EQ(engine->incomingSlideIndex(), 0);
    itemFor(late.get())->finishLoad();
    EXPECT_EQ(framesUntilIncoming(1), 302);
    EXPECT_NEAR(engine->incomingSlide()->checkPointDelay(), 2 * kFrame, 1e-12);
    jumpToSlide(*engine, 2);
    frame();
    EXPECT_EQ(engine->incomingSlideIndex(), 2);
    EXPECT_DOUBLE_EQ(engine->incomingSlide()->checkPointDelay(), 0.0);
}

TEST_F(PVPlaybackEngineCheckpoints, AJumpWaitsForTheOutgoingItemsOfThePreviousPassToStop) {
    addImage(addSlide(5), "first");
    addSlide(5);
    addSlide(5);
    makeEngine();
    play();
    ASSERT_EQ(framesUntilIncoming(1), 300);
    framesUntilFrame(310);
    jumpToSlide(*engine, 2);
    // The first slide's items stop one transition (1 s) after the checkpoint, in frame 360.
    EXPECT_EQ(framesUntilIncoming(2), 361);
    EXPECT_EQ(log.times("first stop"), std::vector<double>{frameTime(360)});
}

TEST_F(PVPlaybackEngineCheckpoints, AJumpWithinTheTransitionBringsItsTargetInLoaded) {
    // Slide 0 has no items, so nothing holds a jump made while slide 1 comes in; the last pass's
    // preload of slide 2 is still pending then. Jumps to that slide and to another one.
    struct Case {
        long target;
    };
    for (Case c : {Case{2}, Case{3}}) {
        SCOPED_TRACE(c.target);
        EngineFixture t;
        t.addSlide(5);
        t.addSlide(5);
        auto due = t.addImage(t.addSlide(5), "due", Load::Held);
        auto other = t.addImage(t.addSlide(5), "other", Load::Held);
        t.makeEngine();
        t.play();
        ASSERT_TRUE(t.framesUntil([&] { return t.engine->incomingSlideIndex() == 1; }));
        t.frames(10);
        jumpToSlide(*t.engine, c.target);
        t.frames(20);
        EXPECT_EQ(t.engine->incomingSlideIndex(), 1) << "the target's item is not loaded yet";
        const void* target = c.target == 2 ? (const void*)due.get() : (const void*)other.get();
        auto items = t.engine->madeFor<TestVisualItem>(target);
        ASSERT_EQ(items.size(), 1u);
        items[0]->finishLoad();
        ASSERT_TRUE(t.framesUntil([&] { return t.engine->incomingSlideIndex() == c.target; }, 5));
        t.frame();
        EXPECT_EQ(t.engine->madeFor<TestVisualItem>(target).size(), 1u) << "no second preload of the target";
        EXPECT_TRUE(items[0]->isStarted());
        EXPECT_TRUE(items[0]->startedWhileLoaded.load());
        EXPECT_EQ(t.engine->incomingVisualItems(), PVPlaybackEngine::VisualItems{items[0]});
    }
}

TEST_F(PVPlaybackEngineCheckpoints, AFailedLoadNeitherHoldsTheShowNorIsDrawn) {
    addSlide(5);
    auto broken = addImage(addSlide(5), "broken", Load::Fails);
    makeEngine();
    play();
    EXPECT_EQ(framesUntilIncoming(1), 300);
    auto item = itemFor(broken.get());
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->hasFailedToLoad());
    EXPECT_FALSE(item->isLoaded());
    EXPECT_TRUE(item->isStarted());
}

TEST_F(PVPlaybackEngineCheckpoints, UnusableNumbersGiveNoNaN) {
    // Durations of 0, NaN, -1 and infinity; fade NaN; frame rate 0; a stage of 0 x 0.
    addSlide(0);
    addSlide(std::numeric_limits<double>::quiet_NaN(), PVContinueTypeAfterDuration, PVTransitionTypeDissolve,
             std::numeric_limits<double>::quiet_NaN());
    addSlide(-1, PVContinueTypeAfterDuration, PVTransitionTypeDissolve, -2);
    addSlide(std::numeric_limits<double>::infinity(), 7);
    document->settings()->setWidth(0);
    document->settings()->setHeight(0);
    LogCapture capture;
    makeEngine(std::numeric_limits<double>::quiet_NaN(), PVEngineOptionDefault, 0);
    EXPECT_TRUE(std::isfinite(engine->stageScaleFactor()));
    EXPECT_DOUBLE_EQ(engine->frameDuration(), kFrame);
    play();
    for (int i = 0; i < 20; ++i) {
        frame();
        SCOPED_TRACE(frameNumber);
        EXPECT_TRUE(std::isfinite(engine->fadeOpacity()));
        EXPECT_TRUE(std::isfinite(engine->currentSlideFraction()));
        EXPECT_TRUE(std::isfinite(engine->currentSlideTime()));
        EXPECT_TRUE(std::isfinite(engine->runningTime()));
        EXPECT_TRUE(std::isfinite(engine->nextCheckPointTime()));
        if (auto transition = engine->currentVisualTransition()) {
            EXPECT_TRUE(std::isfinite(transition->fraction()));
        }
    }
    // Durations that are not positive finite numbers count 0: the slides pass in consecutive frames
    // (the last one's unknown continue type continues after its duration), and the show, with no
    // usable fade, ends in the frame after its end.
    EXPECT_EQ(engine->incomingSlideIndex(), 4);
    EXPECT_TRUE(engine->isFinished());
    EXPECT_EQ(log.times("willStopPlaying"), std::vector<double>{frameTime(5)});
    EXPECT_TRUE(capture.contains("unknown continue type 7"));
}

// One pass between two slides with a picture, a ducking movie and a ducking sound each, through a
// transition of 2 s whose fractions are 0.5 and 0.5 into a slide of 5 s: T = 2, s = f = 1. The
// incoming sound starts a = 0.25 s after the checkpoint, the outgoing one fades out from b = 0.5 s
// for e = 1 s.
TEST_F(PVPlaybackEngineCheckpoints, TheOperationsAfterACheckpoint) {
    TemporaryDirectory folder;
    PackageBuilder builder(folder / "Show.pvs");
    auto slideA = builder.addSlide({5.0, PVContinueTypeAfterDuration, PVTransitionTypeDissolve, 1.0});
    auto slideB = builder.addSlide({5.0, PVContinueTypeAfterDuration, PVTransitionTypeDissolve, 2.0});
    auto slideC = builder.addSlide({5.0});
    auto imageA = builder.addPicture(slideA), imageB = builder.addPicture(slideB), imageC = builder.addPicture(slideC);
    auto movieA = builder.addMovie(slideA, {.seconds = 1.0}), movieB = builder.addMovie(slideB, {.seconds = 1.0});
    auto soundA = builder.addTone(slideA, {.seconds = 10.0}), soundB = builder.addTone(slideB, {.seconds = 10.0});
    for (const auto& ducking : std::vector<PVAudioPropertiesProtocol*>{movieA.get(), movieB.get(), soundA.get(), soundB.get()})
        ducking->setDuckingEnabled(true);
    soundB->setFadeinAutomatic(false);
    soundB->setFadeinOffset(0.25);
    soundA->setFadeoutAutomatic(false);
    soundA->setFadeoutOffset(0.5);
    soundA->setFadeoutDuration(1.0);
    useDocument(builder.document());
    script(imageA.get(), "IA");
    script(imageB.get(), "IB");
    script(imageC.get(), "IC");
    script(movieA.get(), "MA");
    script(movieB.get(), "MB");
    script(soundA.get(), "AA");
    script(soundB.get(), "AB");
    makeEngine();
    engine->transitionFractions = std::pair{0.5, 0.5};
    play();
    ASSERT_EQ(framesUntilIncoming(1), 300);
    long releasedAt = -1;
    framesUntil([&] {
        if (releasedAt < 0 && engine->outgoingVisualItems().empty()) releasedAt = frameNumber - 1;
        return frameNumber >= 600;
    });

    struct Expected {
        const char* event;
        double offset;  // from the checkpoint at 5 s
    };
    const Expected table[] = {
        {"pushDucking MB", 0},  {"MB start", 1.0},      {"IB start", 0},          {"pushDucking AB", 0.25},
        {"AB start", 0.25},     {"popDucking MA", 1.0}, {"MA stop", 1.0},         {"IA stop", 1.0},
        {"AA stop", 1.5},       {"releaseDucking AA", 0.5}, {"popDucking AA", 1.5}, {"IC loaded", 2.0},
    };
    for (const Expected& row : table) {
        SCOPED_TRACE(row.event);
        EXPECT_EQ(log.times(row.event), std::vector<double>{frameTime(firstFrameAtOrAfter(5.0 + row.offset))});
    }
    EXPECT_EQ(releasedAt, firstFrameAtOrAfter(7.0));
    // Nothing of the second pass is started before its checkpoint.
    EXPECT_EQ(log.count("IC start"), 0u);
}
