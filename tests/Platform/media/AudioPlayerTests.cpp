// The audio player and mixer driven offline: the test renders the mix itself through the
// callback's entry, so every sample and every report can be checked exactly. The real device's
// pacing is the business of the disk-driver tests of the engine's audio player.
#include <Platform/foundation/RunLoop.h>
#include <Platform/media/AudioMixer.h>
#include <Platform/media/AudioPlayer.h>
#include <Platform/media/MediaError.h>

#include <Platform/media/detail/AudioSource.h>

#include <tests/support/LogCapture.h>
#include <tests/support/PausePoint.h>
#include <tests/support/MediaFixtures.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace {

using platform::RunLoop;
namespace detail = platform::media::detail;
using platform::media::AudioMixer;
using platform::media::AudioPlayer;
using Kind = AudioPlayer::Event::Kind;
using pvtest::rampSample;

constexpr int kPeriod = AudioMixer::kPeriodFrames;

// An offline mixer and its players; render() waits for the decoders like a device that never
// underruns.
class OfflineMix {
public:
    std::shared_ptr<AudioPlayer> add(const std::filesystem::path& file) {
        auto player = AudioPlayer::make(mixer);
        player->setListener([this, p = player.get()](const AudioPlayer::Event& event) { events.push_back({p, event}); });
        EXPECT_EQ(player->open(file.string()), AudioPlayer::Status::ReadyToPlay);
        players.push_back(player);
        return player;
    }

    // Renders `periods` periods, appended to `out`.
    void render(int periods) {
        for (int p = 0; p < periods; ++p) {
            for (auto& player : players) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (player->bufferedFrames() < 8 * kPeriod && !player->decoderAtEnd() &&
                       std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            const size_t at = out.size();
            out.resize(at + size_t(kPeriod) * 2);
            mixer->render(out.data() + at, kPeriod);
        }
    }

    // Left channel of output frame i.
    float left(size_t i) const { return out[2 * i]; }
    float right(size_t i) const { return out[2 * i + 1]; }
    size_t frames() const { return out.size() / 2; }

    // The events of a kind, once `expected` have come (and a moment more for any extra one).
    std::vector<AudioPlayer::Event> eventsOf(Kind kind, size_t expected) {
        auto found = [&] {
            std::vector<AudioPlayer::Event> list;
            for (auto& [p, e] : events)
                if (e.kind == kind) list.push_back(e);
            return list;
        };
        RunLoop::main().runUntil([&] { return found().size() >= expected; }, 5.0);
        const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
        RunLoop::main().runUntil([&] { return std::chrono::steady_clock::now() > settle; }, 1.0);
        return found();
    }

    bool waitForSeek(uint64_t id) {
        return RunLoop::main().runUntil(
            [&] {
                for (auto& [p, e] : events)
                    if (e.kind == Kind::SeekCompleted && e.seek == id) return true;
                return false;
            },
            10.0);
    }

    std::shared_ptr<AudioMixer> mixer = AudioMixer::makeOffline();
    std::vector<std::shared_ptr<AudioPlayer>> players;
    std::vector<std::pair<AudioPlayer*, AudioPlayer::Event>> events;
    std::vector<float> out;
};

std::filesystem::path rampFile(const pvtest::TemporaryDirectory& dir, double seconds = 1.5) {
    auto path = dir / "ramp.wav";
    pvtest::writeWAV(path, {.seconds = seconds, .sampleRate = 48000, .channels = 2, .floatSamples = true,
                            .signal = pvtest::WAVSpec::Signal::Ramp});
    return path;
}

TEST(AudioPlayerTest, OpenReadsTheFileAndStartsPausedAtTheBeginning) {
    pvtest::TemporaryDirectory dir;
    OfflineMix mix;
    auto player = mix.add(rampFile(dir));
    EXPECT_EQ(player->sampleRate(), 48000);
    EXPECT_EQ(player->channels(), 2);
    EXPECT_EQ(player->durationFrames(), 72000);
    EXPECT_EQ(player->bitsPerSample(), 32u);
    EXPECT_EQ(player->rate(), 0.0);
    EXPECT_EQ(player->currentFrame(), 0.0);
    mix.render(2);
    for (size_t i = 0; i < mix.frames(); ++i) ASSERT_EQ(mix.left(i), 0.0f) << i;  // paused: silence
    auto status = mix.eventsOf(Kind::StatusChanged, 1);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].status, AudioPlayer::Status::ReadyToPlay);

    pvtest::writeMovie(dir / "tone.m4a", {.seconds = 1.0, .video = false});
    auto aac = mix.add(dir / "tone.m4a");
    EXPECT_EQ(aac->sampleRate(), 44100);
    EXPECT_EQ(aac->bitsPerSample(), 0u);  // compressed
    EXPECT_NEAR(double(aac->durationFrames()) / 44100, 1.0, 0.05);
}

TEST(AudioPlayerTest, SumsSourcesTimesGainBitExactAndClampsOnceAtTheEnd) {
    pvtest::TemporaryDirectory dir;
    OfflineMix mix;
    auto a = mix.add(rampFile(dir));
    auto b = mix.add(rampFile(dir));
    b->setGain(0.5f);
    a->setRate(1);
    b->setRate(1);
    mix.render(3);
    // The gain's first period ramps from 1 to 0.5; from the second on the sum is exact.
    for (size_t i = kPeriod; i < mix.frames(); ++i) {
        ASSERT_EQ(mix.left(i), rampSample(int64_t(i)) * 1.5f) << i;
        ASSERT_EQ(mix.right(i), -rampSample(int64_t(i)) * 1.5f) << i;
    }

    // Two tones at 0.8 peak at 1.6: the sum is held to 1, and only where it exceeds 1.
    OfflineMix loud;
    auto tone = dir / "tone.wav";
    pvtest::writeWAV(tone, {.seconds = 0.5, .sampleRate = 48000, .floatSamples = true, .amplitude = 0.8});
    loud.add(tone)->setRate(1);
    loud.add(tone)->setRate(1);
    loud.render(4);
    float peak = 0;
    for (size_t i = 0; i < loud.frames(); ++i) {
        const float single = float(0.8 * std::sin(6.283185307179586 * 440.0 * double(i) / 48000));
        ASSERT_EQ(loud.left(i), std::clamp(single + single, -1.0f, 1.0f)) << i;
        peak = std::max(peak, std::abs(loud.left(i)));
    }
    EXPECT_EQ(peak, 1.0f);
}

TEST(AudioPlayerTest, GainChangeRampsOverOnePeriodAndIsStampedByTheMixer) {
    pvtest::TemporaryDirectory dir;
    OfflineMix mix;
    auto player = mix.add(rampFile(dir));
    player->setRate(1);
    mix.render(1);
    EXPECT_EQ(player->lastGainRamp().startNanos, 0);  // no change asked for yet
    player->setGain(0.25f);
    const auto asked = player->lastGainRamp();
    EXPECT_EQ(asked.startNanos, 0);  // not mixed yet
    mix.render(2);
    const auto ramp = player->lastGainRamp();
    EXPECT_GT(ramp.requestNanos, 0);
    EXPECT_GE(ramp.startNanos, ramp.requestNanos);
    for (int k = 0; k < kPeriod; ++k) {
        const size_t i = size_t(kPeriod + k);
        const float g = 1.0f + (0.25f - 1.0f) / float(kPeriod) * float(k + 1);
        ASSERT_FLOAT_EQ(mix.left(i), g * rampSample(int64_t(i))) << k;
        if (k > 0) {
            ASSERT_LT(mix.left(i) / rampSample(int64_t(i)), mix.left(i - 1) / rampSample(int64_t(i - 1)) + 1e-6f);
        }
    }
    for (size_t i = 2 * kPeriod; i < mix.frames(); ++i) ASSERT_EQ(mix.left(i), 0.25f * rampSample(int64_t(i))) << i;
    // Refused gains keep the gain in force.
    player->setGain(NAN);
    EXPECT_EQ(player->gain(), 0.25f);
    player->setGain(-2);
    EXPECT_EQ(player->gain(), 0.0f);
}

TEST(AudioPlayerTest, SeekIsSampleExactAndTheEndTimeIsReportedOnce) {
    pvtest::TemporaryDirectory dir;
    OfflineMix mix;
    auto player = mix.add(rampFile(dir));
    player->setEndTime(20000);
    const uint64_t id = player->seek(12345);
    EXPECT_EQ(player->currentFrame(), 12345.0);  // the target until the mixer plays from it
    ASSERT_TRUE(mix.waitForSeek(id));
    player->setRate(1);
    mix.render(10);
    for (size_t i = 0; i < mix.frames(); ++i) {
        const float expected = i < 20000 - 12345 ? rampSample(12345 + int64_t(i)) : 0.0f;
        ASSERT_EQ(mix.left(i), expected) << i;
    }
    auto ends = mix.eventsOf(Kind::ReachedEnd, 1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].frame, 20000);
    EXPECT_EQ(ends[0].outputFrame, uint64_t(20000 - 12345));
    EXPECT_EQ(player->rate(), 0.0);
    EXPECT_EQ(player->currentFrame(), 20000.0);
    // Playing on at the end ends again at once.
    player->setRate(1);
    mix.render(1);
    EXPECT_EQ(mix.eventsOf(Kind::ReachedEnd, 2).size(), 2u);
    // A seek back plays again.
    const uint64_t again = player->seek(19000);
    ASSERT_TRUE(mix.waitForSeek(again));
    player->setRate(1);
    const size_t from = mix.frames();
    mix.render(1);
    EXPECT_EQ(mix.left(from), rampSample(19000));
}

TEST(AudioPlayerTest, LoopIsSampleExactAndReportsSeamsAndBoundariesOncePerPass) {
    pvtest::TemporaryDirectory dir;
    OfflineMix mix;
    auto player = mix.add(rampFile(dir));
    player->setEndTime(48000);
    player->setLoopStart(24000);
    player->setBoundaryTimes({36000, 100000});
    const uint64_t id = player->seek(24000);
    ASSERT_TRUE(mix.waitForSeek(id));
    player->setRate(1);
    mix.render(72);  // three passes of 24000 frames and a little more
    for (size_t i = 0; i < mix.frames(); ++i)
        ASSERT_EQ(mix.left(i), rampSample(24000 + int64_t(i % 24000))) << i;
    auto seams = mix.eventsOf(Kind::Looped, 3);
    ASSERT_EQ(seams.size(), 3u);
    auto boundaries = mix.eventsOf(Kind::BoundaryReached, 3);
    ASSERT_EQ(boundaries.size(), 3u);
    for (size_t p = 0; p < seams.size(); ++p) {
        EXPECT_EQ(seams[p].frame, 24000);
        EXPECT_EQ(seams[p].outputFrame, (p + 1) * 24000);
    }
    for (size_t p = 0; p < boundaries.size(); ++p) {
        EXPECT_EQ(boundaries[p].frame, 36000);
        EXPECT_EQ(boundaries[p].outputFrame, p * 24000 + 12000);
        EXPECT_EQ(mix.left(boundaries[p].outputFrame), rampSample(36000));  // reported at its sample
    }
    // The clock follows the samples taken.
    EXPECT_NEAR(player->currentFrame(), 24000 + double(mix.frames() % 24000), 1.0);
}

TEST(AudioPlayerTest, EndTimeMovedWhileLoopingActsOnThePassPlaying) {
    pvtest::TemporaryDirectory dir;
    OfflineMix mix;
    auto player = mix.add(rampFile(dir));
    player->setEndTime(48000);
    player->setLoopStart(24000);
    ASSERT_TRUE(mix.waitForSeek(player->seek(24000)));
    player->setRate(1);
    mix.render(4);  // 4096 frames into the first pass; the decoder is far ahead
    player->setEndTime(30000);
    ASSERT_TRUE(player->waitUntilCommandsApplied());
    mix.render(20);
    // The first pass ends at the new end: 24000..29999, then 24000.. again, without a gap.
    size_t i = 0;
    for (; i < mix.frames() && mix.left(i) != rampSample(29999); ++i) {
        ASSERT_EQ(mix.left(i), rampSample(24000 + int64_t(i)));
    }
    ASSERT_EQ(i, 5999u);
    for (size_t k = 1; i + k < mix.frames(); ++k) ASSERT_EQ(mix.left(i + k), rampSample(24000 + int64_t((k - 1) % 6000))) << k;
    EXPECT_GE(mix.eventsOf(Kind::Looped, 2).size(), 2u);
}

TEST(AudioPlayerTest, ResampledFileKeepsItsPitchAndItsClockInFramesOfTheFile) {
    pvtest::TemporaryDirectory dir;
    auto path = dir / "tone44.wav";
    pvtest::writeWAV(path, {.seconds = 1.0, .sampleRate = 44100, .floatSamples = true, .frequency = 1000});
    OfflineMix mix;
    auto player = mix.add(path);
    player->setRate(1);
    mix.render(30);
    // Zero crossings of a 1-kHz tone at 48 kHz: two per 48 frames.
    int crossings = 0;
    for (size_t i = 4800 + 1; i < 28800; ++i) crossings += (mix.left(i - 1) < 0) != (mix.left(i) < 0);
    EXPECT_NEAR(crossings, 1000, 2);
    EXPECT_NEAR(player->currentFrame(), 30.0 * kPeriod * 44100 / 48000, 1.0);
}

pvtest::PausePoint* gMixPause = nullptr;

// A seek takes the ring from the decoder's side while the device's thread may be mixing from it:
// the decoder waits until the mix has left the source, and the mix never waits.
TEST(AudioPlayerTest, SeekWaitsForTheMixInProgressAndNeverStopsIt) {
    pvtest::TemporaryDirectory dir;
    OfflineMix mix;
    auto player = mix.add(rampFile(dir));
    player->setRate(1);
    mix.render(1);
    pvtest::PausePoint pause;
    gMixPause = &pause;
    pause.arm();
    detail::AudioSource::mixHookForTesting.store([] { gMixPause->reach(); });
    std::vector<float> during(size_t(kPeriod) * 2);
    std::thread device([&] { mix.mixer->render(during.data(), kPeriod); });
    ASSERT_TRUE(pause.waitUntilReached());
    player->seek(30000);
    EXPECT_FALSE(player->waitUntilCommandsApplied(0.2));  // held off by the mix in progress
    pause.release();
    device.join();
    detail::AudioSource::mixHookForTesting.store(nullptr);
    EXPECT_TRUE(player->waitUntilCommandsApplied());
    // The period in progress played on from where it was; the next starts at the target.
    for (int k = 0; k < kPeriod; ++k) ASSERT_EQ(during[2 * size_t(k)], rampSample(kPeriod + k)) << k;
    const size_t from = mix.frames();
    mix.render(1);
    for (int k = 0; k < kPeriod; ++k) ASSERT_EQ(mix.left(from + size_t(k)), rampSample(30000 + k)) << k;
}

// Bad input: what opens plays what it can; what does not is refused with an error.
TEST(AudioPlayerTest, BadFiles) {
    pvtest::TemporaryDirectory dir;
    pvtest::LogCapture log;
    pvtest::writeWAV(dir / "tag.wav", {.seconds = 0.5, .formatTag = 0x7777});
    std::ofstream(dir / "empty.wav").close();
    std::filesystem::create_directory(dir / "folder.wav");
    for (const char* name : {"tag.wav", "empty.wav", "folder.wav", "missing.wav"}) {
        SCOPED_TRACE(name);
        auto player = AudioPlayer::make(AudioMixer::makeOffline());
        EXPECT_EQ(player->open((dir / name).string()), AudioPlayer::Status::Failed);
        ASSERT_TRUE(player->error());
        EXPECT_EQ(player->status(), AudioPlayer::Status::Failed);
        player->setRate(1);  // harmless on a player that failed
        player->seek(100);
    }

    // A truncated file plays the part it holds and ends there.
    auto truncated = rampFile(dir, 1.0);
    std::filesystem::resize_file(truncated, 44 + 20000 * 8);
    OfflineMix mix;
    auto player = mix.add(truncated);
    player->setRate(1);
    mix.render(22);
    for (size_t i = 0; i < mix.frames(); ++i) ASSERT_EQ(mix.left(i), i < 20000 ? rampSample(int64_t(i)) : 0.0f) << i;
    auto ends = mix.eventsOf(Kind::ReachedEnd, 1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].frame, 20000);

    // Garbage inside an MP3 is skipped (and logged); the sound around it plays to the end.
    auto mp3 = dir / "tone.mp3";
    pvtest::writeMovie(mp3, {.seconds = 2.0, .video = false});
    {
        std::fstream file(mp3, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(std::streamoff(std::filesystem::file_size(mp3) / 2));
        std::mt19937 random(7);
        for (int i = 0; i < 3000; ++i) file.put(char(random()));
    }
    OfflineMix damaged;
    auto sound = damaged.add(mp3);
    sound->setRate(1);
    damaged.render(100);
    ASSERT_EQ(damaged.eventsOf(Kind::ReachedEnd, 1).size(), 1u);
    size_t audible = 0;
    for (size_t i = 0; i < damaged.frames(); ++i) audible += std::abs(damaged.left(i)) > 0.01f;
    EXPECT_GT(audible, size_t(48000 * 1.5));  // most of the two seconds (a tone is near 0 at times)
    EXPECT_TRUE(log.contains("FFmpeg: ") || log.contains("damaged"));
}

}  // namespace
