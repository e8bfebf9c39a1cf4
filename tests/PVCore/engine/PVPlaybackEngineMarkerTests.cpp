// The "m" key records a marker in the sound that plays, on SDL's dummy audio device: the marker
// goes in time order, the slide now waits for it with the duration it had, the checkpoint times are
// rebuilt and the delegate hears of it.
#include "EngineTestSupport.h"

#include <PVCore/items/PVAudioMarker.h>

#include <Platform/app/Event.h>
#include <Platform/foundation/UserDefaults.h>
#include <Platform/media/AudioMixer.h>

#include <tests/support/PackageBuilder.h>
#include <tests/support/ScopedEnvironment.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <chrono>

using namespace pvtest;
using platform::media::AudioMixer;

namespace {

// Naming the base class in the call passes over TestEngine's own version, so the engine makes its
// real audio items and the sound has a running playback time to read.
class SoundEngine : public TestEngine {
public:
    std::shared_ptr<PVEngineAudioItem> engineAudioItemForAudioItem(const std::shared_ptr<PVAudioItem>& item) override {
        return PVPlaybackEngine::engineAudioItemForAudioItem(item);
    }
};

class MarkerDelegate : public RecordingDelegate {
public:
    using RecordingDelegate::RecordingDelegate;
    // The lock is only tried, then given back at once, so a held lock shows up as false in
    // lockFree and the test body can judge it after the key call returns.
    void engineDidAddAudioMarker(PVPlaybackEngine& engine, const std::shared_ptr<PVAudioMarker>& marker) override {
        lockFree = engine.engineLock().try_lock();
        if (lockFree) engine.engineLock().unlock();
        added.push_back(marker);
    }
    std::vector<std::shared_ptr<PVAudioMarker>> added;
    bool lockFree = false;
};

// The last field marks a key repeat; the test sends the same key with true at its end and expects
// a refusal.
platform::app::KeyEvent keyM() {
    return platform::app::KeyEvent{"m", "m", 0x2E, 0, false};
}

}  // namespace

TEST(PVPlaybackEngineMarkers, TheMKeyRecordsAMarkerInOrderAndTheSlideWaitsForIt) {
    TemporaryDirectory folder;
    ScopedEnvironment environment;
    // Must be set before openDevice(), as SDL picks its audio driver from the environment when
    // audio starts.
    environment.set("SDL_AUDIODRIVER", "dummy");
    ASSERT_TRUE(AudioMixer::shared()->openDevice());
    PVPlaybackEngine::registerDefaults();

    PackageBuilder builder(folder / "Show.pvs");
    auto first = builder.addSlide({5.0});
    builder.addSlide({5.0});
    builder.addSlide({5.0});
    auto sound = builder.addTone(first, {.seconds = 20.0, .frequency = 440, .amplitude = 0.1}, 3);
    // With no fade-in or offset the sound starts right at checkpoint 0, so a time in the sound
    // equals a time in the slide. The duration check below relies on this.
    sound->setFadeinAutomatic(false);
    sound->setFadeinOffset(0);
    sound->setFadeinDuration(0);
    // Far later than the moment of the key press, soon after 0.5 s, so the recorded marker has to
    // be inserted at index 0, not appended.
    builder.addMarker(sound, 9.0);

    EngineFixture fixture;
    fixture.useDocument(builder.document());
    auto delegate = std::make_shared<MarkerDelegate>(fixture.log);
    auto engine = PVPlaybackEngine::sharedEngineWithDocument<SoundEngine>(
        fixture.document, delegate, std::nullopt, std::nullopt, fixture.stage, nullptr, 60, 0.0, PVEngineOptionDefault);
    ASSERT_TRUE(engine);
    // The engine keeps a plain pointer, so the fixture is declared first and outlives it.
    engine->log = &fixture.log;
    EXPECT_FALSE(engine->handleKeyDown(keyM())) << "no target item";
    engine->setTargetAudioItemForAddingAudioMarkers(sound);
    ASSERT_EQ(engine->playFromSlide(-1, -1, false), 0);

    // Frames on the real clock until the sound has played for a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto played = [&] { return engine->canAddAudioMarker() && engine->currentTimeOfTargetAudioItem() > 0.5; };
    while (!played() && std::chrono::steady_clock::now() < deadline) {
        DisplayLinkCallback(engine.get());
        // The condition is never true, so each pass runs the main loop for a full sixtieth of a
        // second between frames.
        platform::RunLoop::main().runUntil([] { return false; }, 1.0 / 60.0);
    }
    ASSERT_TRUE(played());
    ASSERT_EQ(engine->incomingSlideIndex(), 0);
    EXPECT_DOUBLE_EQ(fixture.document->checkpointTimeAtIndex(1), 5.0);
    // The sound plays on during the key press, so its exact time can't be known; readings on both
    // sides bound it.
    const double before = engine->currentTimeOfTargetAudioItem();
    EXPECT_TRUE(engine->handleKeyDown(keyM()));
    const double after = engine->currentTimeOfTargetAudioItem();

    ASSERT_EQ(sound->countOfMarkers(), 2u);
    auto recorded = sound->objectInMarkersAtIndex(0);
    EXPECT_GE(recorded->time(), before);
    EXPECT_LE(recorded->time(), after);
    EXPECT_DOUBLE_EQ(sound->objectInMarkersAtIndex(1)->time(), 9.0) << "the new marker goes before a later one";
    EXPECT_EQ(first->continueType(), PVContinueTypeAtAudiomarker);
    // A marker at 0.6 s, say, gives a 0.6-s slide and moves checkpoint 1 from 5 s to 0.6 s.
    EXPECT_NEAR(first->duration(), recorded->time(), 1e-9) << "from the sound's start at the slide's checkpoint";
    EXPECT_NEAR(fixture.document->checkpointTimeAtIndex(1), recorded->time(), 1e-6) << "the times were rebuilt";
    ASSERT_EQ(delegate->added.size(), 1u);
    EXPECT_EQ(delegate->added[0], recorded);
    EXPECT_TRUE(delegate->lockFree) << "told after the engine lock was released";
    EXPECT_EQ(engine->preloadSlideIndex(), 1) << "the slide ends at the marker";
    EXPECT_TRUE(engine->requestJump());
    EXPECT_FALSE(engine->handleKeyDown(platform::app::KeyEvent{"m", "m", 0x2E, 0, true})) << "a repeat";

    // Both references to the engine go before the device its sound plays on is closed.
    PVPlaybackEngine::releaseSharedInstance();
    engine.reset();
    AudioMixer::shared()->closeDevice();
}
