// The movie tiles drawn offscreen, the frame number read back from the stage's pixels: export
// tiles read forward frame by frame with exact durations, scrubbing tiles make any frame, playback
// tiles follow the player's clock with a 60-Hz render loop. All three put the turned movie's corner
// square in the same stage corner and show the colour patch as encoded.
#include "StageTestSupport.h"

#include <PVCore/render/PVTextureTilesForMovieExport.h>
#include <PVCore/render/PVTextureTilesForMoviePlayback.h>
#include <PVCore/render/PVTextureTilesForMovieScrubbing.h>

#include <Platform/media/AudioMixer.h>
#include <tests/support/LogCapture.h>
#include <tests/support/MediaFixtures.h>
#include <tests/support/ScopedEnvironment.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using platform::media::MediaTime;

namespace {

constexpr int kStageSide = 400;


class MovieTilesTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new pvtest::TemporaryDirectory;
        pvtest::writeMovie(*folder / "movie.mov", {});
        pvtest::writeMovie(*folder / "ntsc.mov", {.framesPerSecond = 30000, .frameRateDen = 1001, .timescale = 30000,
                                                  .audio = false});
        pvtest::writeMovie(*folder / "slow.mov", {.framesPerSecond = 25, .frameRateDen = 2, .timescale = 600,
                                                  .audio = false});
        pvtest::writeMovie(*folder / "turned.mov", {.seconds = 1.0, .rotation = 90, .audio = false});
        pvtest::writeMovie(*folder / "wide-pixels.mov", {.seconds = 1.0, .sampleAspectNum = 2, .audio = false});
        pvtest::writeMovie(*folder / "interlaced.mov", {.seconds = 1.0, .interlaced = true, .audio = false});
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(stage.isReady()); }
    static std::string file(const std::string& name) { return (*folder / name).string(); }

    template <class T>
    std::shared_ptr<T> tiles(const std::string& name, double inPoint = 0, double outPoint = 2) {
        auto made = platform::make<T>();
        made->initWithFile(file(name), nullptr, stage.display(), stage.load(), false);
        made->setInPoint(inPoint);
        made->setOutPoint(outPoint);
        return made;
    }
    // Under the load context's lock, as the engine renders.
    static bool render(PVTextureTilesForMovie& tiles) {
        tiles.lockContext();
        const bool rendered = tiles.render();
        tiles.unlockContext();
        return rendered;
    }
    // The stage after drawing the tiles alone, as A, R, G, B bytes with row 0 at the top.
    std::vector<uint8_t> draw(PVTextureTilesForMovie& tiles, const PVTransformValues& transform = {}) {
        stage.display()->lockAndMakeCurrent();
        stage.begin();
        tiles.drawWithBaseColor({1, 1, 1, 1}, transform, stage.size(), true, false);
        const auto pixels = stage.read();
        stage.display()->unlock();
        std::vector<uint8_t> argb;
        argb.reserve(pixels.size() * 4);
        for (const auto& p : pixels) argb.insert(argb.end(), {p[3], p[2], p[1], p[0]});
        return argb;
    }
    // The frame number shown by the picture drawn at the stage's centre at `width` x `height`.
    static int frameNumber(const std::vector<uint8_t>& argb, double width, double height, int rotation = 0) {
        const size_t left = size_t((kStageSide - width) / 2), top = size_t((kStageSide - height) / 2);
        return pvtest::frameNumberInPixels(argb.data() + (top * kStageSide + left) * 4, size_t(width), size_t(height),
                                           kStageSide * 4, rotation);
    }
    static const uint8_t* pixel(const std::vector<uint8_t>& argb, int x, int y) {
        return argb.data() + (size_t(y) * kStageSide + size_t(x)) * 4;
    }
    int shownFrame(PVTextureTilesForMovie& tiles) {
        return frameNumber(draw(tiles), tiles.logicalWidth(), tiles.logicalHeight());
    }

    static pvtest::TemporaryDirectory* folder;
    pvtest::Stage stage{kStageSide, kStageSide};
};
pvtest::TemporaryDirectory* MovieTilesTest::folder = nullptr;

TEST_F(MovieTilesTest, ExportShowsTheFrameOfEachPositionReadingForward) {
    auto export_ = tiles<PVTextureTilesForMovieExport>("movie.mov");
    ASSERT_EQ(export_->createBitmap(), 0);
    EXPECT_TRUE(export_->bitmapIsLoaded());
    EXPECT_TRUE(export_->tilesAreLoaded());
    EXPECT_FALSE(render(*export_));  // not started
    export_->start();
    const std::pair<double, int> cases[] = {{0, 0}, {1.0 / 30, 1}, {0.5, 15}, {1.999, 59}, {2.5, 59}};
    for (const auto& [position, number] : cases) {
        SCOPED_TRACE(position);
        export_->setPosition(position);
        render(*export_);
        EXPECT_EQ(shownFrame(*export_), number);
    }
    EXPECT_DOUBLE_EQ(export_->position(), 2.0);  // clamped to the out point

    const uint64_t uploads = export_->uploadCount();
    export_->setPosition(2.0);
    EXPECT_FALSE(render(*export_));
    EXPECT_EQ(export_->uploadCount(), uploads);
}

TEST_F(MovieTilesTest, ExportGoingBackShowsTheNextFrameAndWarns) {
    auto export_ = tiles<PVTextureTilesForMovieExport>("movie.mov");
    ASSERT_EQ(export_->createBitmap(), 0);
    export_->start();
    export_->setPosition(1.0);
    render(*export_);
    EXPECT_EQ(shownFrame(*export_), 30);
    pvtest::LogCapture log;
    export_->setPosition(0.5);
    EXPECT_TRUE(render(*export_));
    EXPECT_EQ(shownFrame(*export_), 31);
    EXPECT_TRUE(log.contains("WARNING - position is earlier"));
}

TEST_F(MovieTilesTest, ExportStartsReadingOneFrameBeforeTheInPoint) {
    auto export_ = tiles<PVTextureTilesForMovieExport>("movie.mov", 1.0);
    ASSERT_EQ(export_->createBitmap(), 0);
    export_->start();
    pvtest::LogCapture log;
    export_->setPositionWithTime({29 * 512, 15360});  // frame 29, which the in point's reader still holds
    EXPECT_TRUE(render(*export_));
    EXPECT_EQ(shownFrame(*export_), 29);
    EXPECT_FALSE(log.contains("WARNING"));
}

TEST_F(MovieTilesTest, ExportFrameDurationsAndSizes) {
    struct Case {
        const char* name;
        MediaTime duration;
        double logicalWidth, physicalWidth;
    } cases[] = {{"movie.mov", {512, 15360}, 320, 320},
                 {"ntsc.mov", {1001, 30000}, 320, 320},
                 {"slow.mov", {48, 600}, 320, 320},
                 {"wide-pixels.mov", {512, 15360}, 640, 320}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto export_ = tiles<PVTextureTilesForMovieExport>(c.name);
        ASSERT_EQ(export_->createBitmap(), 0);
        EXPECT_EQ(export_->sampleDuration(), c.duration);
        EXPECT_EQ(export_->sampleDuration().timescale, c.duration.timescale);
        EXPECT_DOUBLE_EQ(export_->logicalWidth(), c.logicalWidth);
        EXPECT_DOUBLE_EQ(export_->physicalWidth(), c.physicalWidth);
    }
    EXPECT_EQ(PVTextureTilesForMovieExport::frameDurationForRate(12.5, 600), MediaTime({48, 600}));
    EXPECT_EQ(PVTextureTilesForMovieExport::frameDurationForRate(29.97, 30000), MediaTime({1001, 30000}));
    EXPECT_EQ(PVTextureTilesForMovieExport::frameDurationForRate(23.976, 90000), MediaTime({3754, 90000}));

    // Drawn over the logical size: twice as wide as the frame's pixels.
    auto wide = tiles<PVTextureTilesForMovieExport>("wide-pixels.mov");
    ASSERT_EQ(wide->createBitmap(), 0);
    wide->start();
    wide->setPosition(0.5);
    render(*wide);
    EXPECT_EQ(frameNumber(draw(*wide, {0, 0, 0.5, 0.5, 0}), 320, 120), 15);
}

TEST_F(MovieTilesTest, ScrubbingMakesAnyFrameForwardsAndBackwards) {
    auto scrub = tiles<PVTextureTilesForMovieScrubbing>("movie.mov", 0.5);
    ASSERT_EQ(scrub->createBitmap(), 0);
    ASSERT_TRUE(scrub->bitmapIsLoaded());
    const std::pair<double, int> cases[] = {{1.5, 45}, {0.2, 15}, {1.0, 30}, {0.6, 18}};
    for (const auto& [position, number] : cases) {
        SCOPED_TRACE(position);
        scrub->setPosition(position);
        EXPECT_TRUE(render(*scrub));
        EXPECT_EQ(shownFrame(*scrub), number);
    }
    EXPECT_FALSE(render(*scrub));  // the position did not change

    auto turned = tiles<PVTextureTilesForMovieScrubbing>("turned.mov", 0, 1);
    ASSERT_EQ(turned->createBitmap(), 0);
    EXPECT_DOUBLE_EQ(turned->logicalWidth(), 240);
    EXPECT_DOUBLE_EQ(turned->logicalHeight(), 320);
}

TEST_F(MovieTilesTest, EveryKindPutsTheTurnedCornerInTheSameStageCornerAndKeepsTheColours) {
    pvtest::ScopedEnvironment environment;
    environment.set("SDL_AUDIODRIVER", "dummy");
    auto export_ = tiles<PVTextureTilesForMovieExport>("turned.mov", 0, 1);
    auto scrub = tiles<PVTextureTilesForMovieScrubbing>("turned.mov", 0, 1);
    auto playback = tiles<PVTextureTilesForMoviePlayback>("turned.mov", 0.5, 1);
    std::vector<std::shared_ptr<PVTextureTilesForMovie>> all{export_, scrub, playback};
    for (auto& t : all) {
        ASSERT_EQ(t->createBitmap(), 0);
        t->createTiles();
    }
    ASSERT_TRUE(pvtest::pollUntil([&] { return playback->bitmapIsLoaded(); }));
    EXPECT_DOUBLE_EQ(export_->rotationOffset(), -90);
    EXPECT_DOUBLE_EQ(playback->rotationOffset(), -90);
    export_->start();
    export_->setPosition(0.5);
    scrub->setPosition(0.5);
    playback->start();
    playback->pause();  // the clock stands at the in point, where the prerolled frame is due
    ASSERT_TRUE(render(*export_));
    ASSERT_TRUE(render(*scrub));
    ASSERT_TRUE(pvtest::pollUntil([&] { return render(*playback); }));
    for (auto& t : all) {
        SCOPED_TRACE(typeid(*t).name());
        const auto argb = draw(*t);
        // The picture stands 240 wide and 320 high at the centre; turned clockwise, the encoded top
        // left corner is at its top right.
        const int left = (kStageSide - 240) / 2, top = (kStageSide - 320) / 2;
        EXPECT_EQ(frameNumber(argb, 240, 320, 90), 15);
        EXPECT_GT(pixel(argb, left + 236, top + 4)[1], 230);
        EXPECT_LT(pixel(argb, left + 4, top + 4)[1], 30);
        // The patch, turned: encoded (0.5, 0.8) is shown at (0.2, 0.5).
        const uint8_t* patch = pixel(argb, left + 240 / 5, top + 160);
        EXPECT_NEAR(patch[1], pvtest::kMoviePatchRed, 6);
        EXPECT_NEAR(patch[2], pvtest::kMoviePatchGreen, 6);
        EXPECT_NEAR(patch[3], pvtest::kMoviePatchBlue, 6);
    }
}

TEST_F(MovieTilesTest, PlaybackFollowsTheClockAtSixtyFramesASecond) {
    pvtest::ScopedEnvironment environment;
    environment.set("SDL_AUDIODRIVER", "disk");
    environment.set("SDL_DISKAUDIOFILE", (*folder / "mix.raw").string());
    ASSERT_TRUE(platform::media::AudioMixer::shared()->openDevice());
    auto playback = tiles<PVTextureTilesForMoviePlayback>("movie.mov");
    ASSERT_EQ(playback->createBitmap(), 0);
    playback->createTiles();
    ASSERT_TRUE(pvtest::pollUntil([&] { return playback->bitmapIsLoaded(); }));
    EXPECT_FALSE(render(*playback));  // not started
    EXPECT_EQ(playback->uploadCount(), 0u);

    // A loaded machine may decode behind the clock (the player then drops late frames), so what is
    // asserted is that no frame shows before its time and that the pictures only move forward; the
    // player's own tests hold its frames to the clock within one frame.
    playback->start();
    int shown = 0, checked = 0;
    while (playback->position() < 1.5) {
        playback->idle();
        if (render(*playback)) {
            const double clock = playback->position();
            const int number = shownFrame(*playback);
            EXPECT_LE(number, std::floor(clock * 30) + 1) << clock;
            EXPECT_GE(number, shown);
            shown = number;
            ++checked;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(16667));  // the display's pace
    }
    EXPECT_GT(checked, 0);

    playback->pause();
    const double held = playback->position();
    // The clock stands; frames due by then may still come in as the decoder gets to them, none after.
    ASSERT_TRUE(pvtest::pollUntil([&] {
        render(*playback);
        return shownFrame(*playback) >= int(std::floor(held * 30)) - 1;
    }));
    for (int i = 0; i < 6; ++i) {
        render(*playback);
        EXPECT_LE(shownFrame(*playback), int(std::floor(held * 30)) + 1);
        std::this_thread::sleep_for(std::chrono::microseconds(16667));
    }
    EXPECT_EQ(playback->position(), held);
    playback->disposeBitmap();
    platform::media::AudioMixer::shared()->closeDevice();
}

TEST_F(MovieTilesTest, OnlyPlaybackDeinterlaces) {
    pvtest::ScopedEnvironment environment;
    environment.set("SDL_AUDIODRIVER", "dummy");
    auto export_ = tiles<PVTextureTilesForMovieExport>("interlaced.mov", 0, 1);
    auto scrub = tiles<PVTextureTilesForMovieScrubbing>("interlaced.mov", 0, 1);
    auto playback = tiles<PVTextureTilesForMoviePlayback>("interlaced.mov", 1.0 / 30, 1);
    for (auto* t : std::initializer_list<PVTextureTilesForMovie*>{export_.get(), scrub.get(), playback.get()}) {
        ASSERT_EQ(t->createBitmap(), 0);
        t->createTiles();
        t->setPosition(1.0 / 30);
    }
    ASSERT_TRUE(pvtest::pollUntil([&] { return playback->bitmapIsLoaded(); }));
    export_->start();
    playback->start();
    playback->pause();
    ASSERT_TRUE(render(*export_));
    ASSERT_TRUE(render(*scrub));
    ASSERT_TRUE(pvtest::pollUntil([&] { return render(*playback); }));
    // Frame 1's last bar: white on the top field, black on the bottom one.
    auto combed = [&](PVTextureTilesForMovie& t) {
        const auto argb = draw(t);
        const int x = (kStageSide - 320) / 2 + 320 * 15 / 16, y = kStageSide / 2;
        return std::abs(int(pixel(argb, x, y)[1]) - int(pixel(argb, x, y + 1)[1])) > 100;
    };
    EXPECT_TRUE(combed(*export_));
    EXPECT_TRUE(combed(*scrub));
    EXPECT_FALSE(combed(*playback));
}

TEST_F(MovieTilesTest, MoviesThatDoNotOpenFailCleanly) {
    const auto zzzz = file("zzzz.mov");
    std::filesystem::copy_file(file("movie.mov"), zzzz, std::filesystem::copy_options::overwrite_existing);
    ASSERT_GT(pvtest::replaceBytes(zzzz, "avc1", "zzzz"), 0u);
    pvtest::LogCapture log;
    auto export_ = tiles<PVTextureTilesForMovieExport>("zzzz.mov");
    EXPECT_EQ(export_->createBitmap(), -50);
    EXPECT_FALSE(export_->bitmapIsLoaded());
    EXPECT_FALSE(export_->tilesAreLoaded());
    auto scrub = tiles<PVTextureTilesForMovieScrubbing>("zzzz.mov");
    EXPECT_EQ(scrub->createBitmap(), -50);
    EXPECT_FALSE(scrub->bitmapIsLoaded());
    auto playback = tiles<PVTextureTilesForMoviePlayback>("missing.mov");
    EXPECT_EQ(playback->createBitmap(), 0);
    EXPECT_FALSE(playback->bitmapIsLoaded());
    playback->start();
    EXPECT_FALSE(render(*playback));
    EXPECT_TRUE(log.contains("zzzz.mov"));
}

}  // namespace
