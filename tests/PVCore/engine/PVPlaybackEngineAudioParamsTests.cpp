// The engine's sound levels, frame by frame through each item's `currentVolume` (stand-in items
// without players): fades in and out, ducking election and ramps, the stage fade, mutes, envelopes,
// the master volume, and audio with locked timing across pauses and jumps.
#include "EngineTestSupport.h"

#include <PVCore/model/PVVolumeEnvelope.h>

#include <Platform/foundation/UserDefaults.h>

#include <tests/support/PackageBuilder.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace pvtest;

namespace {

double gainFor(double ducking) {
    return std::pow(1.0 - ducking, 1.6);
}

class PVPlaybackEngineAudioParams : public EngineTest {
protected:
    void SetUp() override {
        PVPlaybackEngine::registerDefaults();
        platform::UserDefaults::standard().set(platform::Value(1.0), "masterVolume");
    }
    void TearDown() override { platform::UserDefaults::standard().set(platform::Value(1.0), "masterVolume"); }

    // A sound on the slide over `length` slides with manual fades.
    std::shared_ptr<PVAudioItem> addSound(const std::shared_ptr<PVSlide>& slide, const std::string& name,
                                          uint64_t length = 1, double fadeinOffset = 0, double fadeinDuration = 0,
                                          double fadeoutOffset = 0, double fadeoutDuration = 0) {
        auto sound = builder->addTone(slide, {.seconds = 30.0}, length);
        sound->setFadeinAutomatic(false);
        sound->setFadeinOffset(fadeinOffset);
        sound->setFadeinDuration(fadeinDuration);
        sound->setFadeoutAutomatic(false);
        sound->setFadeoutOffset(fadeoutOffset);
        sound->setFadeoutDuration(fadeoutDuration);
        script(sound.get(), name);
        return sound;
    }
    void start(double fadeDuration = 0) {
        useDocument(builder->document());
        makeEngine(fadeDuration);
        engine->realAudio = true;
        play();
        ASSERT_TRUE(framesUntil([&] { return engine->incomingSlideIndex() == 0; }));
        checkpoint = engine->lastCheckPointTime();
    }
    // Frames up to the first one at or after `seconds` past the first checkpoint, that one included.
    void runTo(double seconds) {
        framesUntilFrame(firstFrameAtOrAfter(checkpoint + seconds));
        frame();
        now = frameTime(frameNumber - 1) - checkpoint;
    }
    double volumeOf(const std::shared_ptr<PVAudioItem>& sound, size_t which = 0) {
        auto item = itemFor<TestAudioItem>(sound.get(), which);
        return item ? item->currentVolume() : std::nan("");
    }

    TemporaryDirectory folder;
    std::unique_ptr<PackageBuilder> builder = std::make_unique<PackageBuilder>(folder / "Show.pvs");
    double checkpoint = 0;
    double now = 0;  // the time of the last frame run, from the first checkpoint
};

}  // namespace

// In over its fade-in on its first slide, out over its fade-out after its last; a fade-out of no
// duration falls silent at its start; a sound that goes on has no fade.
TEST_F(PVPlaybackEngineAudioParams, FadesInAndOutAtItsCheckpoints) {
    auto first = builder->addSlide({4.0});
    auto second = builder->addSlide({4.0});
    builder->addSlide({4.0});
    auto fading = addSound(first, "fading", 1, 0.5, 1.0, 0.5, 1.0);
    fading->setVolume(0.8);
    auto abrupt = addSound(first, "abrupt", 1, 0, 0, 0.5, 0);
    auto across = addSound(first, "across", 2, 0, 0, 0, 0);
    start();

    struct Row {
        double at;
        double fading, abrupt, across;
    };
    // Slide 2 comes in at 4 s: `fading` and `abrupt` end, `across` goes on (current list).
    const Row rows[] = {
        {0.25, 0.8, 1, 1}, {1.0, 0.4, 1, 1}, {2.0, 0.8, 1, 1},  {4.25, 0.8, 1, 1},
        {4.5, 0.8, 0, 1},  {5.0, 0.4, 0, 1}, {5.75, 0, 0, 1},
    };
    for (const Row& row : rows) {
        runTo(row.at);
        SCOPED_TRACE(testing::Message() << "at " << now);
        // The fraction is the frame's, a frame may come up to 1/60 s after the row's time.
        double fadeSlope = 0.8 / 1.0;
        EXPECT_NEAR(volumeOf(fading), row.fading, fadeSlope * (now - row.at) + 1e-9);
        EXPECT_NEAR(volumeOf(abrupt), row.abrupt, 1e-9);
        EXPECT_NEAR(volumeOf(across), row.across, 1e-9);
    }
    EXPECT_EQ(engine->incomingSlideIndex(), 1);
}

// A jump that leaves a sound's span early fades it out over the finish part of the transition; a
// transition of no duration takes no time, so it is silent at once.
TEST_F(PVPlaybackEngineAudioParams, ASoundLeftByAJumpFadesOverTheTransitionsFinish) {
    for (double transitionDuration : {1.0, 0.0}) {
        SCOPED_TRACE(transitionDuration);
        builder = std::make_unique<PackageBuilder>(folder / ("Show" + std::to_string(transitionDuration) + ".pvs"));
        auto first = builder->addSlide({10.0});
        for (int i = 0; i < 3; ++i)
            builder->addSlide({10.0, PVContinueTypeAfterDuration, PVTransitionTypeDissolve, transitionDuration});
        auto long_ = addSound(first, "long", 2, 0, 0, 0, 0);
        frameNumber = 0;
        clock = std::make_shared<platform::ManualClock>(0.0);
        start();
        runTo(1.0);
        // Past the slide after its span: not its natural end.
        jumpToSlide(*engine, 3);
        ASSERT_TRUE(framesUntil([&] { return engine->incomingSlideIndex() == 3; }, 600));
        double jumpedAt = engine->lastCheckPointTime();
        checkpoint = jumpedAt;
        runTo(0.0);
        if (transitionDuration == 0) {
            EXPECT_EQ(volumeOf(long_), 0.0);
        } else {
            // The base transition finishes at fraction 1: over the whole second.
            EXPECT_NEAR(volumeOf(long_), 1.0, 2 * kFrame);
            runTo(0.5);
            EXPECT_NEAR(volumeOf(long_), 0.5, 2 * kFrame);
            runTo(1.0);
            EXPECT_EQ(volumeOf(long_), 0.0);
        }
        PVPlaybackEngine::releaseSharedInstance();
        engine.reset();
        drainMainLoop();
    }
}

// Narration over music, the later of equal priorities, muted tracks never elected, factors 0 and 1;
// the ramp takes 0.25 s even when the ducking item's fade-in ended before it became active.
TEST_F(PVPlaybackEngineAudioParams, DuckingElectsOneItemAndRampsTheOthers) {
    struct Sound {
        long tag;
        double factor;
        double startsAt;  // its fade-in offset (no fade-in duration)
    };
    struct Case {
        const char* name;
        std::vector<Sound> sounds;
        std::vector<long> muted;
        std::vector<double> volumes;  // each sound's level long after the last push
        long ramped;                  // the sound whose mid-ramp level is checked (-1: none)
        double rampFrom, rampTo;      // its ducking before and after the last push
    };
    const Case cases[] = {
        {"narration over music", {{10, 0.5, 0}, {30, 0.5, 1.0}}, {}, {gainFor(0.5), 1.0}, 0, 0.0, 0.5},
        {"later of equals", {{10, 0.3, 0}, {10, 1.0, 1.0}}, {}, {0.0, 1.0}, 0, 0.0, 1.0},
        {"music ducks the narration until it comes, which ramps back from there", {{30, 0.5, 1.0}, {10, 0.8, 0}},
         {}, {1.0, gainFor(0.5)}, 0, 0.8, 0.0},
        {"muted narration never elected", {{10, 0.5, 0}, {30, 0.5, 1.0}}, {30}, {1.0, 0.0}, -1, 0, 0},
        {"factor 0 lowers nothing", {{10, 0.0, 0}, {20, 0.0, 1.0}}, {}, {1.0, 1.0}, -1, 0, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        builder = std::make_unique<PackageBuilder>(folder / ("Ducking" + std::to_string(n++) + ".pvs"));
        auto slide = builder->addSlide({10.0});
        std::vector<std::shared_ptr<PVAudioItem>> sounds;
        for (size_t i = 0; i < c.sounds.size(); ++i) {
            auto sound = addSound(slide, "sound" + std::to_string(i), 1, c.sounds[i].startsAt);
            sound->setTag(c.sounds[i].tag);
            sound->setDuckingEnabled(true);
            sound->setDuckingFactor(c.sounds[i].factor);
            sounds.push_back(sound);
        }
        platform::Array muted;
        for (long track : c.muted) muted.push_back(platform::Value(track));
        builder->document()->settings()->setMutedAudioTracks(platform::Value(muted));
        frameNumber = 0;
        clock = std::make_shared<platform::ManualClock>(0.0);
        start();
        if (c.ramped >= 0) {
            // The last push comes at 1 s; half-way through its 0.25-s ramp.
            runTo(1.125);
            double expected = gainFor(c.rampFrom + (c.rampTo - c.rampFrom) * (now - 1.0) / 0.25);
            EXPECT_NEAR(volumeOf(sounds[size_t(c.ramped)]), expected, 0.03);
        }
        runTo(2.0);
        for (size_t i = 0; i < sounds.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(volumeOf(sounds[i]), c.volumes[i], 1e-9);
        }
        EXPECT_EQ(engine->duckingItems().size(), c.sounds.size());
        PVPlaybackEngine::releaseSharedInstance();
        engine.reset();
        drainMainLoop();
    }
}

// The ducking is released at the end of the active item's fade-out; an ending item that is not the
// active one leaves it in force.
TEST_F(PVPlaybackEngineAudioParams, OnlyTheActiveItemReleasesTheDucking) {
    auto first = builder->addSlide({3.0});
    auto second = builder->addSlide({10.0});
    auto music = addSound(first, "music", 2);
    auto narration = addSound(first, "narration", 2, 0.5);
    auto effect = addSound(first, "effect", 1, 0.0, 0, 0.0, 1.0);
    narration->setTag(PVAudioTrackNarration);
    effect->setTag(PVAudioTrackEffects);
    for (const auto& sound : {music, narration, effect}) {
        sound->setDuckingEnabled(true);
        sound->setDuckingFactor(0.5);
    }
    start();
    runTo(2.0);
    EXPECT_NEAR(volumeOf(music), gainFor(0.5), 1e-9);
    // The effect ends at 3 s and fades out over a second: the narration's ducking stays.
    runTo(3.5);
    EXPECT_NEAR(volumeOf(music), gainFor(0.5), 1e-9);
    runTo(4.5);
    EXPECT_NEAR(volumeOf(music), gainFor(0.5), 1e-9);
    EXPECT_EQ(engine->duckingItems().size(), 2u);
    EXPECT_EQ(engine->activeDuckingItem(), itemFor<TestAudioItem>(narration.get()));
    (void)second;
}

// During the stage's fade-in, and when a stop comes during it (fading in and out at once), a sound
// plays at its volume x (1 - opacity), the fade counted once.
TEST_F(PVPlaybackEngineAudioParams, TheStageFadeLowersSoundOnce) {
    auto slide = builder->addSlide({10.0});
    auto sound = addSound(slide, "sound");
    useDocument(builder->document());
    makeEngine(1.0);
    engine->realAudio = true;
    play();
    ASSERT_TRUE(framesUntil([&] { return engine->incomingSlideIndex() == 0 && engine->isInFadeIn(); }));
    frames(20);
    ASSERT_TRUE(engine->isInFadeIn());
    EXPECT_NEAR(volumeOf(sound), 1.0 - engine->fadeOpacity(), 1e-9);
    EXPECT_GT(volumeOf(sound), 0.0);
    engine->stop();
    frames(3);
    ASSERT_TRUE(engine->isInFadeIn() && engine->isInFadeOut());
    EXPECT_NEAR(volumeOf(sound), 1.0 - engine->fadeOpacity(), 1e-9);
}

// The master volume is clamped, stored and shown; the envelope at the sound's time and the mutes
// act on the next frame.
TEST_F(PVPlaybackEngineAudioParams, MasterVolumeEnvelopeAndMutes) {
    auto slide = builder->addSlide({10.0});
    auto sound = addSound(slide, "sound");
    auto narration = addSound(slide, "narration");
    narration->setTag(PVAudioTrackNarration);
    // Factor 0.5 at time 0 (no player: the sound's time is 0).
    sound->setVolumeEnvelope(PVVolumeEnvelope::volumeEnvelopeWithInPoint(0, {-1, 0.5}, {1, 0.5}, {2, 0.5}, {3, 0.5}));
    builder->document()->settings()->setMutedAudioTracks(platform::Value::array({30}));
    start();
    runTo(0.5);
    EXPECT_NEAR(volumeOf(sound), 0.5, 1e-9);
    EXPECT_EQ(volumeOf(narration), 0.0);

    struct Row {
        double asked, stored;
    };
    for (const Row& row : {Row{0.5, 0.5}, Row{1.3, 1.0}, Row{-0.2, 0.0}, Row{std::nan(""), 0.0}}) {
        SCOPED_TRACE(row.asked);
        log.clear();
        engine->setMasterVolume(row.asked);
        EXPECT_EQ(PVPlaybackEngine::masterVolume(), row.stored);
        EXPECT_EQ(log.count("overlay 5"), std::isnan(row.asked) ? 0u : 1u);
        if (!std::isnan(row.asked)) EXPECT_EQ(log.times("overlay 5"), std::vector<double>{1.0});
        frame();
        EXPECT_NEAR(volumeOf(sound), 0.5 * row.stored, 1e-9);
    }
    engine->setMuteAudio(true);
    engine->setMasterVolume(1.0);
    frame();
    EXPECT_EQ(volumeOf(sound), 0.0);
}

// A pause toggles only the sounds with locked timing; after a jump those whose span holds the new
// slide move to their place at its checkpoint (looped time first).
TEST_F(PVPlaybackEngineAudioParams, LockedSoundsPauseWithTheShowAndMoveAfterAJump) {
    for (int i = 0; i < 3; ++i) builder->addSlide({5.0});
    auto slides = builder->document()->slides();
    auto locked = addSound(std::dynamic_pointer_cast<PVSlide>(slides[0]), "locked", 3, 0.5);
    auto free = addSound(std::dynamic_pointer_cast<PVSlide>(slides[0]), "free", 3, 0.5);
    locked->setLockedTiming(true);
    locked->setInPoint(2.0);
    start();
    runTo(1.0);
    engine->pause();
    engine->pause();
    auto lockedItem = itemFor<TestAudioItem>(locked.get());
    auto freeItem = itemFor<TestAudioItem>(free.get());
    EXPECT_EQ(lockedItem->playerCalls.count("pause"), 2u);
    EXPECT_EQ(freeItem->playerCalls.count("pause"), 0u);

    lockedItem->playerCalls.clear();
    freeItem->playerCalls.clear();
    jumpToSlide(*engine, 2);
    ASSERT_TRUE(framesUntil([&] { return engine->incomingSlideIndex() == 2; }, 600));
    // Checkpoint 2 is at 10 s, the sound started at 0.5 s from its in point 2 s.
    auto calls = lockedItem->playerCalls.events();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "loopedTime");
    EXPECT_EQ(calls[0].time, 0.0);
    EXPECT_EQ(calls[1].name, "position");
    EXPECT_NEAR(calls[1].time, 2.0 + 10.0 - 0.5, 1e-9);
    EXPECT_EQ(freeItem->playerCalls.count("position"), 0u);
}
