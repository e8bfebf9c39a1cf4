// MoviePlayer on an offline mixer, whose rendering is the sound's clock: the frame handed out
// follows the clock, pauses hold picture and clock, the sound stays silent until a volume is set,
// interlaced movies show no comb, a seek that overtakes a frame being decoded never shows that
// frame, and files without a picture are refused.
#include <Platform/media/AudioMixer.h>
#include <Platform/media/MoviePlayer.h>

#include <tests/support/MediaFixtures.h>
#include <tests/support/PausePoint.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

using platform::media::AudioMixer;
using platform::media::MoviePlayer;

namespace {

int frameNumber(const MoviePlayer::Frame& frame) {
    const auto& image = *frame.image;
    return pvtest::frameNumberInPixels(image.pixels(), image.width(), image.height(), image.rowBytes());
}


class MoviePlayerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new pvtest::TemporaryDirectory;
        pvtest::writeMovie(*folder / "movie.mov", {});
        pvtest::writeMovie(*folder / "silent.mov", {.seconds = 1.0, .audio = false});
        pvtest::writeMovie(*folder / "interlaced.mov", {.seconds = 1.0, .interlaced = true, .audio = false});
        pvtest::writeMovie(*folder / "sound.m4a", {.seconds = 1.0, .video = false});
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    static std::string file(const std::string& name) { return (*folder / name).string(); }

    std::unique_ptr<MoviePlayer> openReady(const std::string& name, double inPoint = 0) {
        auto player = std::make_unique<MoviePlayer>(mixer);
        EXPECT_TRUE(player->open(file(name), inPoint));
        EXPECT_TRUE(pvtest::pollUntil([&] { return player->isReadyToPlay(); }));
        return player;
    }
    // Plays `frames` output frames of the mix; answers their largest sample.
    float render(int frames) {
        std::vector<float> out(size_t(frames) * 2);
        mixer->render(out.data(), frames);
        float peak = 0;
        for (float sample : out) peak = std::max(peak, std::fabs(sample));
        return peak;
    }
    // The frame due at the player's clock, once the decoder has it.
    std::shared_ptr<const MoviePlayer::Frame> nextDueFrame(MoviePlayer& player) {
        std::shared_ptr<const MoviePlayer::Frame> frame;
        pvtest::pollUntil([&] { return (frame = player.frameForTime(player.currentTime())) != nullptr; });
        return frame;
    }

    static pvtest::TemporaryDirectory* folder;
    std::shared_ptr<AudioMixer> mixer = AudioMixer::makeOffline();
};
pvtest::TemporaryDirectory* MoviePlayerTest::folder = nullptr;

TEST_F(MoviePlayerTest, FramesFollowTheSoundClockAndPauseHoldsThem) {
    auto player = openReady("movie.mov");
    EXPECT_EQ(player->currentTime(), 0.0);
    auto first = player->frameForTime(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(frameNumber(*first), 0);
    EXPECT_FALSE(player->frameForTime(0));  // handed out once

    player->play();
    int last = 0, checked = 0;
    for (int step = 0; step < 300 && player->currentTime() < 1.8; ++step) {
        render(AudioMixer::kSampleRate / 30);  // one frame's worth of sound
        std::shared_ptr<const MoviePlayer::Frame> frame;
        // None when the sound's decoder fell behind the mix: its clock has not reached the next frame.
        pvtest::pollUntil([&] { return (frame = player->frameForTime(player->currentTime())) != nullptr; },
                          std::chrono::seconds(2));
        if (!frame) continue;
        const double clock = player->currentTime();
        const int number = frameNumber(*frame);
        EXPECT_NEAR(number, std::floor(clock * 30), 1) << clock;
        EXPECT_GE(number, last);
        last = number;
        ++checked;
    }
    EXPECT_GT(checked, 20);
    EXPECT_GE(player->currentTime(), 1.8);

    player->pause();
    render(AudioMixer::kSampleRate / 60);  // the period that takes the pause in
    const double held = player->currentTime();
    render(AudioMixer::kSampleRate / 5);
    EXPECT_DOUBLE_EQ(player->currentTime(), held);
    EXPECT_FALSE(player->frameForTime(player->currentTime()));
}

TEST_F(MoviePlayerTest, SoundIsSilentUntilAVolumeIsSet) {
    auto player = openReady("movie.mov");
    EXPECT_EQ(player->volume(), 0.0f);
    player->play();
    float peak = 0;
    for (int i = 0; i < 10; ++i) peak = std::max(peak, render(AudioMixer::kPeriodFrames));
    EXPECT_EQ(peak, 0.0f);
    player->setVolume(1);
    ASSERT_TRUE(pvtest::pollUntil([&] { return render(AudioMixer::kPeriodFrames) > 0.1f; }));
}

TEST_F(MoviePlayerTest, AMovieWithoutSoundRunsOnItsOwnClock) {
    auto player = openReady("silent.mov", 0.5);
    auto first = player->frameForTime(player->currentTime());
    ASSERT_TRUE(first);
    EXPECT_EQ(frameNumber(*first), 15);  // prerolled at the in point
    player->play();
    ASSERT_TRUE(pvtest::pollUntil([&] { return player->currentTime() > 0.7; }));
    auto frame = nextDueFrame(*player);
    ASSERT_TRUE(frame);
    EXPECT_GT(frameNumber(*frame), 15);
    player->pause();
    const double held = player->currentTime();
    const auto later = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    while (std::chrono::steady_clock::now() < later) std::this_thread::yield();
    EXPECT_EQ(player->currentTime(), held);
}

TEST_F(MoviePlayerTest, InterlacedFramesAreDeinterlaced) {
    auto player = openReady("interlaced.mov", 1.0 / 30);
    auto frame = player->frameForTime(player->currentTime());
    ASSERT_TRUE(frame);
    // Frame 1's last bar is white on the top field and black on the bottom one: the bottom field's
    // rows are rebuilt from the top one.
    const auto& image = *frame->image;
    const size_t x = image.width() * 15 / 16;
    for (size_t y = image.height() / 2 - 4; y < image.height() / 2 + 4; ++y)
        EXPECT_GT(image.row(y)[x * 4 + 1], 170) << "row " << y;
}

pvtest::PausePoint decoded;

TEST_F(MoviePlayerTest, ASeekOvertakingADecodedFrameDropsIt) {
    auto player = openReady("silent.mov");
    decoded.arm();
    MoviePlayer::decodedFrameHookForTesting = [] { decoded.reach(); };
    ASSERT_TRUE(player->frameForTime(0));  // room in the queue: the decoder goes on
    ASSERT_TRUE(decoded.waitUntilReached());
    player->seek(0.5);  // while a frame from the beginning stands decoded
    EXPECT_FALSE(player->isReadyToPlay());
    decoded.release();
    ASSERT_TRUE(pvtest::pollUntil([&] { return player->isReadyToPlay(); }));
    MoviePlayer::decodedFrameHookForTesting = nullptr;
    auto frame = player->frameForTime(0.5);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frameNumber(*frame), 15);
}

TEST_F(MoviePlayerTest, FilesWithoutAPictureAreRefused) {
    const auto zzzz = file("zzzz.mov");
    std::filesystem::copy_file(file("movie.mov"), zzzz, std::filesystem::copy_options::overwrite_existing);
    ASSERT_GT(pvtest::replaceBytes(zzzz, "avc1", "zzzz"), 0u);
    for (const auto& path : {zzzz, file("sound.m4a"), file("missing.mov")}) {
        SCOPED_TRACE(path);
        MoviePlayer player(mixer);
        EXPECT_FALSE(player.open(path));
        EXPECT_TRUE(player.error());
        EXPECT_FALSE(player.isReadyToPlay());
        EXPECT_FALSE(player.frameForTime(1));
    }
}

}  // namespace
