// The engine's movie item on a real offscreen context: a movie's frames reach the stage, a movie
// we cannot play shows the "movie-not-compatible" picture, one that cannot be opened is logged and
// passed over, and volumes reach the movie only when they change in thousandths.
#include "EngineTestSupport.h"

#include <tests/PVCore/render/StageTestSupport.h>

#include <PVCore/document/PVAbsoluteFileRef.h>
#include <PVCore/engine/PVEngineMovieItem.h>
#include <PVCore/items/PVMovieItem.h>
#include <PVCore/render/PVTextureTilesForImage.h>
#include <PVCore/render/PVTextureTilesForMovieExport.h>
#include <PVCore/render/PVTextureTilesForMoviePlayback.h>
#include <PVCore/render/PVTextureTilesForMovieScrubbing.h>

#include <Platform/foundation/UserDefaults.h>

#include <tests/support/LogCapture.h>
#include <tests/support/MediaFixtures.h>
#include <tests/support/PackageBuilder.h>
#include <tests/support/ScopedEnvironment.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace pvtest;

namespace {

constexpr int kStageSide = 400;

class EngineMovieItem : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(stage.isReady());
        environment.set("SDL_AUDIODRIVER", "dummy");
    }

    std::shared_ptr<PVMovieItem> movieAt(const std::filesystem::path& path) {
        auto item = PVMovieItem::movieItemWithFileRef(PVFileRef::fileRefWithPath<PVAbsoluteFileRef>(path.string()),
                                                      builder.document(), nullptr);
        item->waitForAsyncProperties();
        return item;
    }
    std::shared_ptr<PVEngineMovieItem> engineItemFor(const std::shared_ptr<PVMovieItem>& movie) {
        PVEngineVisualItem::Parameters parameters;
        parameters.duration = 5;
        parameters.displayContext = stage.display();
        parameters.loadContext = stage.load();
        return platform::make<PVEngineMovieItem>(parameters, movie, nullptr, nullptr, 60, std::weak_ptr<PVPlaybackEngine>(),
                                                 std::nullopt);
    }
    // The frame number shown at the stage's centre after drawing the item's tiles alone.
    int shownFrame(PVTextureTiles& tiles) {
        stage.display()->lockAndMakeCurrent();
        stage.begin();
        tiles.drawWithBaseColor({1, 1, 1, 1}, {}, stage.size(), true, false);
        const auto pixels = stage.read();
        stage.display()->unlock();
        std::vector<uint8_t> argb;
        for (const auto& p : pixels) argb.insert(argb.end(), {p[3], p[2], p[1], p[0]});
        const double width = tiles.logicalWidth(), height = tiles.logicalHeight();
        const size_t left = size_t((kStageSide - width) / 2), top = size_t((kStageSide - height) / 2);
        return frameNumberInPixels(argb.data() + (top * kStageSide + left) * 4, size_t(width), size_t(height),
                                   kStageSide * 4, 0);
    }

    ScopedEnvironment environment;
    Stage stage{kStageSide, kStageSide};
    TemporaryDirectory folder;
    PackageBuilder builder{folder / "Show.pvs"};
};

}  // namespace

TEST_F(EngineMovieItem, APlayingMovieShowsItsFramesOnTheStage) {
    auto movie = builder.addMovie(builder.addSlide(), {.seconds = 2.0});
    ASSERT_TRUE(movie->compatible());
    auto item = engineItemFor(movie);
    item->load();
    auto tiles = std::dynamic_pointer_cast<PVTextureTilesForMoviePlayback>(item->textureTiles());
    ASSERT_TRUE(tiles);
    EXPECT_TRUE(item->isMovieTexture());
    // Ready once the player has moved to the in point and queued the first frame.
    const auto readyBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!item->isLoaded() && std::chrono::steady_clock::now() < readyBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(item->isLoaded());

    item->startAtTime(0);
    item->setCurrentVolume(0.5);
    EXPECT_DOUBLE_EQ(tiles->volume(), 0.5);
    // Each frame's idle fetches the frame of now; a loaded machine may take a while for the first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (tiles->uploadCount() == 0 && std::chrono::steady_clock::now() < deadline) {
        item->idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(tiles->uploadCount(), 0u);
    EXPECT_GE(shownFrame(*tiles), 0);
    item->stop();
    EXPECT_FALSE(item->isStarted());
    item->unload();
    EXPECT_TRUE(item->isUnloaded());
}

TEST_F(EngineMovieItem, OfflineAndExportItemsUseFrameAccurateTiles) {
    auto movie = builder.addMovie(builder.addSlide(), {.seconds = 1.0, .audio = false});
    auto offline = engineItemFor(movie);
    offline->setOffline(true);
    offline->load();
    ASSERT_TRUE(std::dynamic_pointer_cast<PVTextureTilesForMovieScrubbing>(offline->textureTiles()));
    offline->idle();
    EXPECT_EQ(shownFrame(*offline->textureTiles()), 0);

    auto exporting = engineItemFor(movie);
    exporting->setExport(true);
    exporting->load();
    ASSERT_TRUE(exporting->isLoaded());
    EXPECT_TRUE(std::dynamic_pointer_cast<PVTextureTilesForMovieExport>(exporting->textureTiles()));
}

TEST_F(EngineMovieItem, AVolumeReachesTheMovieOnlyWhenItChangesInThousandths) {
    auto movie = builder.addMovie(builder.addSlide(), {.seconds = 1.0, .audio = false});
    auto item = engineItemFor(movie);
    item->setOffline(true);
    item->load();
    auto tiles = std::dynamic_pointer_cast<PVTextureTilesForMovie>(item->textureTiles());
    ASSERT_TRUE(tiles);
    EXPECT_EQ(item->currentVolume(), -1);
    struct Case {
        double asked, reached;
    };
    // 0 differs from the initial -1; 0.0004 rounds to the same thousandth as 0; 0.0006 does not.
    for (const Case& c : {Case{0, 0}, Case{0.0004, 0}, Case{0.0006, 0.0006}, Case{0.5, 0.5}, Case{0.5002, 0.5}}) {
        SCOPED_TRACE(c.asked);
        item->setCurrentVolume(c.asked);
        EXPECT_DOUBLE_EQ(tiles->volume(), c.reached);
    }
}

TEST_F(EngineMovieItem, AMovieWeCannotPlayShowsTheStillPicture) {
    const auto path = folder / "zzzz.mov";
    writeMovie(path, {.seconds = 1.0, .audio = false});
    ASSERT_GT(replaceBytes(path, "avc1", "zzzz"), 0u);
    auto movie = movieAt(path);
    ASSERT_FALSE(movie->compatible());
    LogCapture log;
    auto item = engineItemFor(movie);
    item->load();
    ASSERT_TRUE(item->isLoaded());
    EXPECT_TRUE(std::dynamic_pointer_cast<PVTextureTilesForImage>(item->textureTiles()));
    EXPECT_FALSE(item->isMovieTexture());
    EXPECT_TRUE(log.contains("movie-not-compatible"));
    // The movie calls reach no tiles; start and stop still keep the item's time.
    item->startAtTime(2);
    item->idle();
    item->setCurrentVolume(0.5);
    item->pause();
    EXPECT_EQ(item->startTime(), 2);
    item->stop();
    EXPECT_FALSE(item->isStarted());
}

TEST_F(EngineMovieItem, AMovieThatCannotBeOpenedIsLoggedAndPassedOver) {
    auto movie = builder.addMovie(builder.addSlide(), {.seconds = 1.0, .audio = false});
    ASSERT_TRUE(movie->compatible());
    // Gone between the probe and the load.
    std::filesystem::remove(movie->fileRef()->path());
    LogCapture log;
    auto item = engineItemFor(movie);
    item->load();
    EXPECT_FALSE(item->isLoaded());
    EXPECT_FALSE(item->isLoading());
    EXPECT_TRUE(item->hasFailedToLoad());
    EXPECT_TRUE(log.contains("did not load"));
    item->unload();
    EXPECT_TRUE(item->isUnloaded());
}

// ---- The movie volume of a frame ----

namespace {

class MovieParams : public EngineTest {
protected:
    void SetUp() override {
        PVPlaybackEngine::registerDefaults();
        platform::UserDefaults::standard().set(platform::Value(1.0), "masterVolume");
    }
};

}  // namespace

TEST_F(MovieParams, TheVolumeFollowsOpacityVolumeAndMutes) {
    TemporaryDirectory folder;
    PackageBuilder builder(folder / "Show.pvs");
    auto slide = builder.addSlide({30.0});
    auto movie = builder.addMovie(slide, {.seconds = 1.0});
    useDocument(builder.document());
    script(movie.get(), "M");
    makeEngine(0);
    play();
    ASSERT_TRUE(framesUntil([&] { return engine->incomingSlideIndex() == 0 && frameNumber >= 30; }));
    auto items = engine->madeFor<TestMovieItem>(movie.get());
    ASSERT_EQ(items.size(), 1u);
    const auto& item = items[0];
    struct Case {
        double opacity, volume;
        bool mute;
        double expected;
    };
    const Case cases[] = {
        {1, 1, false, 1}, {0.5, 1, false, 0.5}, {0.5, 0.8, false, 0.4}, {1, 0.25, false, 0.25}, {1, 1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.opacity << " x " << c.volume << (c.mute ? " muted" : ""));
        movie->setVolume(c.volume);
        engine->setMuteAudio(c.mute);
        item->setCurrentOpacity(c.opacity);
        engine->setMovieParamsForTime(engine->currentTime());
        EXPECT_NEAR(item->currentVolume(), c.expected, 1e-9);
    }
}
