// A whole show with real sound on SDL's disk driver: music over two slides, a narration that ducks
// it on the second and a sound with locked timing; the levels of each tone in the mixed output,
// and a pause that holds only the locked sound.
#include "EngineTestSupport.h"

#include <Platform/foundation/UserDefaults.h>
#include <Platform/media/AudioMixer.h>

#include <tests/support/MediaFixtures.h>
#include <tests/support/PackageBuilder.h>
#include <tests/support/ScopedEnvironment.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <vector>

using namespace pvtest;
using platform::media::AudioMixer;

namespace {

constexpr int kRate = 48000;
constexpr int kWindow = kRate / 10;  // 100 ms
constexpr double kAmplitude = 0.25;

// The engine with the real engine audio items and its own ducking and locked audio.
class SoundEngine : public TestEngine {
public:
    std::shared_ptr<PVEngineAudioItem> engineAudioItemForAudioItem(const std::shared_ptr<PVAudioItem>& item) override {
        return PVPlaybackEngine::engineAudioItemForAudioItem(item);
    }
};

// The amplitude of a sine of that frequency in the window (left channel of interleaved stereo).
double level(const std::vector<float>& samples, size_t firstFrame, double frequency) {
    const double w = 2 * std::numbers::pi * frequency / kRate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < size_t(kWindow); ++i) {
        double s = samples[2 * (firstFrame + i)] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / kWindow;
}

struct Levels {
    double music, locked, narration;
};

double median(std::vector<double> values) {
    if (values.empty()) return std::nan("");
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

TEST(PVPlaybackEngineSound, MusicDuckedByNarrationAndAPauseThatHoldsTheLockedSoundOnly) {
    TemporaryDirectory folder;
    ScopedEnvironment environment;
    environment.set("SDL_AUDIODRIVER", "disk");
    environment.set("SDL_DISKAUDIOFILE", (folder / "mix.raw").string());
    ASSERT_TRUE(AudioMixer::shared()->openDevice());
    PVPlaybackEngine::registerDefaults();
    platform::UserDefaults::standard().set(platform::Value(1.0), "masterVolume");

    PackageBuilder builder(folder / "Show.pvs");
    auto first = builder.addSlide({2.0});
    auto second = builder.addSlide({2.0});
    auto tone = [&](const std::shared_ptr<PVSlide>& slide, double frequency, uint64_t length) {
        auto sound = builder.addTone(slide, {.seconds = 10.0, .frequency = frequency, .amplitude = kAmplitude}, length);
        sound->setFadeinAutomatic(false);
        sound->setFadeinOffset(0);
        sound->setFadeinDuration(0);
        sound->setFadeoutAutomatic(false);
        sound->setFadeoutOffset(0);
        sound->setFadeoutDuration(0);
        return sound;
    };
    tone(first, 440, 2);
    auto locked = tone(first, 700, 2);
    locked->setLockedTiming(true);
    auto narration = tone(second, 1000, 1);
    narration->setTag(PVAudioTrackNarration);
    narration->setDuckingEnabled(true);
    narration->setDuckingFactor(0.5);

    EngineFixture fixture;
    fixture.useDocument(builder.document());
    auto engine = PVPlaybackEngine::sharedEngineWithDocument<SoundEngine>(
        fixture.document, fixture.delegate, std::nullopt, std::nullopt, fixture.stage, nullptr, 60, 0.0,
        PVEngineOptionDefault);
    ASSERT_TRUE(engine);
    engine->log = &fixture.log;
    engine->realAudio = true;
    ASSERT_EQ(engine->playFromSlide(-1, -1, false), 0);

    // Frames from the main thread at about 60 Hz on the real clock; the main loop runs between them
    // (the players' reports arrive there). A pause of 0.6 s from 0.8 s into the first slide.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::optional<Clock::time_point> shown;
    bool paused = false, resumed = false;
    while (fixture.log.count("didStopPlaying") == 0 && Clock::now() < deadline) {
        DisplayLinkCallback(engine.get());
        if (!shown && engine->incomingSlideIndex() == 0) shown = Clock::now();
        if (shown && !paused && Clock::now() - *shown > std::chrono::milliseconds(800)) {
            engine->pause();
            paused = true;
        }
        if (paused && !resumed && Clock::now() - *shown > std::chrono::milliseconds(1400)) {
            engine->pause();
            resumed = true;
        }
        platform::RunLoop::main().runUntil([] { return false; }, 1.0 / 60.0);
    }
    ASSERT_EQ(fixture.log.count("didStopPlaying"), 1u);
    PVPlaybackEngine::releaseSharedInstance();
    engine.reset();
    AudioMixer::shared()->closeDevice();

    std::ifstream in(folder / "mix.raw", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    std::vector<Levels> windows;
    for (size_t frame = 0; frame + kWindow <= samples.size() / 2; frame += kWindow)
        windows.push_back({level(samples, frame, 440), level(samples, frame, 700), level(samples, frame, 1000)});

    auto near = [](double value, double expected) { return std::abs(value - expected) <= 0.02; };
    // The device plays in real time: a period may be lost to an underrun on a loaded machine, so
    // each phase is judged by the windows that show it, not by an exact pattern.
    std::vector<double> musicAlone, lockedAlone, musicDucked, lockedDucked;
    size_t pausedWindows = 0, narrationWindows = 0;
    for (const Levels& w : windows) {
        if (near(w.narration, kAmplitude)) {
            // Past the 0.25-s ramp and the player's gain ramp.
            if (++narrationWindows > 4) {
                musicDucked.push_back(w.music);
                lockedDucked.push_back(w.locked);
            }
        } else if (w.narration < 0.02) {
            if (near(w.music, kAmplitude) && w.locked < 0.02) ++pausedWindows;
            if (near(w.locked, kAmplitude)) {
                musicAlone.push_back(w.music);
                lockedAlone.push_back(w.locked);
            }
        }
    }
    // The narration is the active ducking item: it plays at full level, the others at the engine's
    // volume (1 - 0.5) ^ 1.6, which the player plays on its own gamma curve.
    const double ducked = kAmplitude * std::pow(std::pow(0.5, 1.6), 1.6);
    ASSERT_GE(musicAlone.size(), 5u);
    ASSERT_GE(musicDucked.size(), 5u);
    EXPECT_NEAR(median(musicAlone), kAmplitude, 0.02);
    EXPECT_NEAR(median(lockedAlone), kAmplitude, 0.02);
    EXPECT_NEAR(median(musicDucked), ducked, 0.02);
    EXPECT_NEAR(median(lockedDucked), ducked, 0.02);
    // The pause holds the locked sound (about six windows) while the music plays on.
    EXPECT_GE(pausedWindows, 3u);
    EXPECT_LE(pausedWindows, 9u);
}
