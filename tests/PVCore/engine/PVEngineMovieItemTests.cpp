// The engine's movie item on a real offscreen context: a movie's frames reach the stage, a movie
// we cannot play shows the "movie-not-compatible" picture, one that cannot be opened is logged and
// passed over, and volumes reach the movie only when they change in thousandths.
#include "EngineTestSupport.h"

#include <tests/PVCore/render/StageTestSupport.h>

#include <PVCore/document/PVAbsoluteFileRef.h>
#include <PVCore/engine/PVEngineMovieItem.h>
#include <PVCore/items/PVMovieItem.h>
#include <PVCore/model/PVEnvelope.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/render/PVEngineAudioTransition.h>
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

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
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
    std::shared_ptr<PVEngineMovieItem> engineItemFor(const std::shared_ptr<PVMovieItem>& movie,
                                                     std::shared_ptr<platform::DispatchQueue> releaseQueue = nullptr) {
        PVEngineVisualItem::Parameters parameters;
        parameters.duration = 5;
        parameters.displayContext = stage.display();
        parameters.loadContext = stage.load();
        parameters.releaseQueue = std::move(releaseQueue);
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

namespace {
PausePoint idlePause;
}  // namespace

// The frame thread stands in an idle that took the movie tiles while the item unloads on the
// loading queue: the frame's reference, now the last one, goes back to that queue.
TEST_F(EngineMovieItem, AnUnloadDuringAnIdleLeavesTheLastTilesReleaseToTheLoadingQueue) {
    auto loader = platform::DispatchQueue::makeSerialOnOwnThread("test.loader", 0);
    auto movie = builder.addMovie(builder.addSlide(), {.seconds = 1.0, .audio = false});
    auto item = engineItemFor(movie, loader);
    item->setOffline(true);
    item->load();
    std::weak_ptr<PVTextureTiles> watched = item->textureTiles();
    ASSERT_FALSE(watched.expired());

    idlePause.arm();
    PVEngineVisualItem::frameUseHookForTesting = [] { idlePause.reach(); };
    std::thread frame([&] { item->idle(); });
    ASSERT_TRUE(idlePause.waitUntilReached());
    PVEngineVisualItem::frameUseHookForTesting = nullptr;
    loader->sync([&] { item->unload(); });
    EXPECT_FALSE(watched.expired());

    // The loading queue is held, so a hand-back waits there while the frame ends.
    PausePoint loaderHeld;
    loaderHeld.arm();
    loader->async([&] { loaderHeld.reach(); });
    ASSERT_TRUE(loaderHeld.waitUntilReached());
    idlePause.release();
    frame.join();
    EXPECT_FALSE(watched.expired());
    loaderHeld.release();
    loader->sync([] {});
    EXPECT_TRUE(watched.expired());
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

// Broken files in a show: a file without pictures and one cut before its index (at the end) cannot
// be opened and draw nothing; one cut after its index in front plays its part and holds its last
// frame; garbage inside is logged and passed over. None stops the show: every load ends.
TEST_F(EngineMovieItem, BrokenMoviesAreLoggedAndTheShowGoesOn) {
    const auto sound = folder / "sound.m4a";
    writeMovie(sound, {.seconds = 1.0, .video = false});
    const auto cutIndexLast = folder / "cut-index-last.mov";
    writeMovie(cutIndexLast, {.seconds = 2.0, .audio = false});
    std::filesystem::resize_file(cutIndexLast, std::filesystem::file_size(cutIndexLast) / 2);
    const auto cutIndexFirst = folder / "cut-index-first.mov";
    writeMovie(cutIndexFirst, {.seconds = 2.0, .indexInFront = true, .audio = false});
    std::filesystem::resize_file(cutIndexFirst, std::filesystem::file_size(cutIndexFirst) / 2);
    const auto garbage = folder / "garbage.mov";
    writeMovie(garbage, {.seconds = 2.0, .indexInFront = true, .audio = false});
    {
        std::fstream out(garbage, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(std::streamoff(std::filesystem::file_size(garbage) * 6 / 10));
        for (int i = 0; i < 3000; ++i) out.put(char((i * 7919 + 13) % 251));
    }

    enum class Shows { Nothing, Frames };
    struct Case {
        std::filesystem::path path;
        Shows shows;
        const char* logged;
    };
    const Case cases[] = {
        {sound, Shows::Nothing, "did not load"},
        {cutIndexLast, Shows::Nothing, "did not load"},
        {cutIndexFirst, Shows::Frames, nullptr},
        {garbage, Shows::Frames, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        LogCapture log;
        auto item = engineItemFor(movieAt(c.path));
        item->load();
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << testing::PrintToString(log.lines());
        }
        EXPECT_FALSE(item->isLoading());
        switch (c.shows) {
        case Shows::Nothing:
            EXPECT_TRUE(item->hasFailedToLoad());
            EXPECT_FALSE(item->textureTiles());
            break;
        case Shows::Frames: {
            auto tiles = std::dynamic_pointer_cast<PVTextureTilesForMoviePlayback>(item->textureTiles());
            ASSERT_TRUE(tiles);
            ASSERT_TRUE(pollUntil([&] { return item->isLoaded(); }, std::chrono::seconds(60)));
            item->startAtTime(0);
            // Frames as they come until the movie's clock is well past its full length: the last
            // one shown stays on the stage. How far the pictures get is not asserted: a loaded
            // machine decodes behind the clock, and the player drops the frames that come late.
            int shown = -1, highest = -1;
            ASSERT_TRUE(pollUntil([&] {
                item->idle();
                if (tiles->uploadCount() > 0) shown = shownFrame(*tiles);
                highest = std::max(highest, shown);
                return tiles->position() > 2.5;
            }, std::chrono::seconds(60)));
            EXPECT_GE(highest, 0);
            EXPECT_EQ(shown, highest);
            if (c.path == cutIndexFirst) {
                EXPECT_LT(highest, 59);
            }
            if (c.path == garbage) {
                EXPECT_FALSE(log.lines().empty());
            }
            break;
        }
        }
        item->stop();
        item->unload();
        EXPECT_TRUE(item->isUnloaded());
    }
}

// ---- The movie volume of a frame ----

namespace {

// A test movie item that counts its picture fetches and pauses.
class CountingMovieItem : public TestMovieItem {
public:
    using TestMovieItem::TestMovieItem;
    void idle() override {
        idles.fetch_add(1);
        TestMovieItem::idle();
    }
    void pause() override {
        pauses.fetch_add(1);
        TestMovieItem::pause();
    }
    std::atomic<long> idles{0}, pauses{0};
};

// Tiles whose only answer is whether their first picture is made.
class FirstPictureTiles : public PVTextureTiles {
public:
    bool tilesAreLoaded() const override { return true; }
};

// Makes counting movie items on the model's opacity envelope (so a test may change its plateau)
// with the sound ramps the test gives.
class MovieParamsEngine : public TestEngine {
public:
    std::shared_ptr<PVEngineAudioTransition> incomingRamp, outgoingRamp;

    std::shared_ptr<PVEngineVisualItem> engineMovieItemForVisualItem(const std::shared_ptr<PVVisualItem>& item,
                                                                     const std::shared_ptr<PVSlide>& slide) override {
        auto movie = std::dynamic_pointer_cast<PVMovieItem>(item);
        PVEngineVisualItem::Parameters parameters;
        parameters.duration = slide->duration();
        parameters.opacityEnvelope = movie->opacityEnvelope();
        return remember(item.get(), platform::make<CountingMovieItem>(
                                        *log, itemClock, loadFor(item.get()), nameFor(item.get()), parameters, movie,
                                        incomingRamp, outgoingRamp, fps(), std::weak_ptr<PVPlaybackEngine>(),
                                        std::nullopt));
    }
};

class MovieParams : public EngineTest {
protected:
    void SetUp() override {
        PVPlaybackEngine::registerDefaults();
        platform::UserDefaults::standard().set(platform::Value(1.0), "masterVolume");
    }
    // The show on an engine of counting movie items with the fixture's sound ramps and a stage
    // fade of `fadeDuration`; plays until `slide` is in. With `realDucking` the ducking items are
    // pushed and elected for real.
    void playUntilSlide(long slide, bool realDucking = false, double fadeDuration = 0) {
        useDocument(builder.document());
        makeEngine<MovieParamsEngine>(fadeDuration);
        moviesEngine = std::static_pointer_cast<MovieParamsEngine>(engine);
        engine->realAudio = realDucking;
        moviesEngine->incomingRamp = incomingRamp;
        moviesEngine->outgoingRamp = outgoingRamp;
        play();
        ASSERT_TRUE(framesUntil([&] { return engine->incomingSlideIndex() == slide; }));
    }
    std::shared_ptr<CountingMovieItem> itemOf(const std::shared_ptr<PVMovieItem>& movie) {
        return itemFor<CountingMovieItem>(movie.get());
    }
    // The ramp's movie volume at fraction f.
    static double rampAt(const std::shared_ptr<PVEngineAudioTransition>& ramp, double f) {
        PVEngineAudioTransition at(ramp->start(), ramp->finish());
        at.setFraction(f);
        return at.movieFadeVolume();
    }

    TemporaryDirectory folder;
    PackageBuilder builder{folder / "Show.pvs"};
    // The sound rises over the transition into a movie's slide and falls over the one after it.
    std::shared_ptr<PVEngineAudioTransition> incomingRamp =
        platform::make<PVEngineAudioTransition>(platform::Point{0, 0}, platform::Point{1, 1});
    std::shared_ptr<PVEngineAudioTransition> outgoingRamp =
        platform::make<PVEngineAudioTransition>(platform::Point{0, 1}, platform::Point{1, 0});
    std::shared_ptr<MovieParamsEngine> moviesEngine;
};

}  // namespace

// One movie coming in and one going out, the transition's fraction set by the row: inside the
// transition each sound follows its own ramp, outside it the incoming one is full after it and
// silent before it (the outgoing one the other way round); the picture's share is O x V / P
// within 0..1 (NaN silent); the mute silences both; every call fetches each movie's picture once.
TEST_F(MovieParams, TheVolumeFollowsTransitionOpacityVolumeAndMutes) {
    auto first = builder.addSlide({1.0});
    auto second = builder.addSlide({30.0});
    auto outgoing = builder.addMovie(first, {.seconds = 1.0});
    auto incoming = builder.addMovie(second, {.seconds = 1.0});
    script(outgoing.get(), "out");
    script(incoming.get(), "in");
    playUntilSlide(1);
    auto in = itemOf(incoming), out = itemOf(outgoing);
    ASSERT_TRUE(in && out);
    auto contains = [](const PVPlaybackEngine::VisualItems& items, const std::shared_ptr<CountingMovieItem>& item) {
        return std::find(items.begin(), items.end(), item) != items.end();
    };
    ASSERT_TRUE(contains(engine->incomingVisualItems(), in));
    ASSERT_TRUE(contains(engine->outgoingVisualItems(), out));
    ASSERT_TRUE(engine->currentVisualTransition());

    const double rampIn = rampAt(incomingRamp, 0.25), rampOut = rampAt(outgoingRamp, 0.25);
    ASSERT_GT(std::abs(rampIn - rampOut), 0.1);
    const double nan = std::nan("");
    struct Case {
        const char* what;
        double f, plateau, opacity, volume;
        bool mute;
        double in, out;
    };
    const Case cases[] = {
        {"plateau 1, opacity 0.5 halves", 1, 1, 0.5, 1, false, 0.5, 0},
        {"full volume after the transition", 1, 1, 1, 1, false, 1, 0},
        {"past the transition's end", 1.5, 1, 1, 1, false, 1, 0},
        {"before the transition", -0.5, 1, 1, 1, false, 0, 1},
        {"inside the transition", 0.25, 1, 1, 1, false, rampIn, rampOut},
        {"at the transition's start", 0, 1, 1, 1, false, 0, 1},
        {"opacity and volume", 1, 1, 0.5, 0.8, false, 0.4, 0},
        {"a quarter of the movie's volume", 1, 1, 1, 0.25, false, 0.25, 0},
        {"at its plateau below 1", 1, 0.5, 0.5, 0.6, false, 0.6, 0},
        {"a plateau above 1", 1, 2, 1, 1, false, 0.5, 0},
        {"no louder than the movie above its plateau", 1, 0.5, 0.8, 1, false, 1, 0},
        {"a plateau of 0", 1, 0, 0.5, 1, false, 1, 0},
        {"a plateau of 0 at opacity 0 (NaN)", 1, 0, 0, 1, false, 0, 0},
        {"no opacity (NaN)", 1, 1, nan, 1, false, 0, 0},
        {"muted", 1, 1, 1, 1, true, 0, 0},
        {"muted inside the transition", 0.25, 1, 1, 1, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& movie : {incoming, outgoing}) {
            movie->setVolume(c.volume);
            movie->opacityEnvelope()->setPlateau(c.plateau);
        }
        ASSERT_DOUBLE_EQ(in->opacityEnvelope()->plateau(), c.plateau);
        engine->setMuteAudio(c.mute);
        engine->currentVisualTransition()->setFraction(c.f);
        in->setCurrentOpacity(c.opacity);
        out->setCurrentOpacity(c.opacity);
        const long inIdles = in->idles.load(), outIdles = out->idles.load();
        engine->setMovieParamsForTime(engine->currentTime());
        EXPECT_NEAR(in->currentVolume(), c.in, 1e-9);
        EXPECT_NEAR(out->currentVolume(), c.out, 1e-9);
        EXPECT_EQ(in->idles.load(), inIdles + 1);
        EXPECT_EQ(out->idles.load(), outIdles + 1);
    }
}

// The later of two ducking movies of a slide lowers the other one once its ramp is over; its own
// sound is not lowered.
TEST_F(MovieParams, ALaterDuckingMovieLowersTheOther) {
    auto slide = builder.addSlide({30.0});
    auto lowered = builder.addMovie(slide, {.seconds = 1.0});
    auto ducking = builder.addMovie(slide, {.seconds = 1.0});
    for (const auto& movie : {lowered, ducking}) {
        movie->setDuckingEnabled(true);
        movie->setDuckingFactor(0.5);
    }
    script(lowered.get(), "lowered");
    script(ducking.get(), "ducking");
    playUntilSlide(0, true);
    // Past the transition and the ducking ramp; volumes move in thousandths.
    frames(90);
    ASSERT_EQ(engine->activeDuckingItem(), itemOf(ducking));
    EXPECT_NEAR(itemOf(lowered)->currentVolume(), std::pow(0.5, 1.6), 1e-3);
    EXPECT_NEAR(itemOf(ducking)->currentVolume(), 1.0, 1e-3);
}

// Every frame a movie of a muted movie track is silent and still fetches its picture.
TEST_F(MovieParams, AMutedMovieTrackStillFetchesEveryFrame) {
    auto slide = builder.addSlide({30.0});
    auto movie = builder.addMovie(slide, {.seconds = 1.0});
    platform::Array muted;
    muted.push_back(platform::Value(long(PVAudioTrackMovie)));
    builder.document()->settings()->setMutedAudioTracks(platform::Value(muted));
    script(movie.get(), "muted");
    playUntilSlide(0);
    ASSERT_TRUE(engine->muteMovieTrack());
    auto item = itemOf(movie);
    const long before = item->idles.load();
    frames(10);
    EXPECT_EQ(item->idles.load(), before + 10);
    EXPECT_EQ(item->currentVolume(), 0);
}

// While the next slide's movies wait in the preload list, one without a first picture is fetched
// silently every frame; one whose first picture is made is left alone until it comes in.
TEST_F(MovieParams, PreloadedMoviesFetchOnlyTheirFirstPicture) {
    builder.addSlide({30.0});
    auto second = builder.addSlide({30.0});
    auto fetching = builder.addMovie(second, {.seconds = 1.0});
    auto pictured = builder.addMovie(second, {.seconds = 1.0});
    script(fetching.get(), "fetching");
    script(pictured.get(), "pictured");
    playUntilSlide(0);
    ASSERT_TRUE(framesUntil([&] { return itemOf(fetching) && itemOf(pictured); }, 600));
    auto waiting = itemOf(fetching), done = itemOf(pictured);
    auto preload = engine->preloadVisualItems();
    ASSERT_TRUE(preload && preload->size() == 2u);
    done->setTextureTiles(platform::make<FirstPictureTiles>());
    const long waitingIdles = waiting->idles.load(), doneIdles = done->idles.load();
    const double doneVolume = done->currentVolume();
    frames(5);
    EXPECT_EQ(waiting->idles.load(), waitingIdles + 5);
    EXPECT_EQ(waiting->currentVolume(), 0);
    EXPECT_EQ(done->idles.load(), doneIdles);
    EXPECT_EQ(done->currentVolume(), doneVolume);
    // Once its first picture is made the other one is left alone too.
    waiting->setTextureTiles(platform::make<FirstPictureTiles>());
    frames(5);
    EXPECT_EQ(waiting->idles.load(), waitingIdles + 5);
    EXPECT_EQ(engine->incomingSlideIndex(), 0);
}

// Pausing and resuming the show pauses (toggles) the movies coming in and going out; the next
// slide's preloaded movie is not touched.
TEST_F(MovieParams, ThePauseReachesTheMoviesOnTheStageOnly) {
    auto first = builder.addSlide({1.0});
    auto second = builder.addSlide({30.0});
    auto third = builder.addSlide({30.0});
    auto outgoing = builder.addMovie(first, {.seconds = 1.0});
    auto incoming = builder.addMovie(second, {.seconds = 1.0});
    auto preloaded = builder.addMovie(third, {.seconds = 1.0});
    playUntilSlide(1);
    auto in = itemOf(incoming), out = itemOf(outgoing);
    ASSERT_TRUE(in && out);
    ASSERT_EQ(engine->incomingVisualItems(), PVPlaybackEngine::VisualItems{in});
    ASSERT_EQ(engine->outgoingVisualItems(), PVPlaybackEngine::VisualItems{out});
    for (long expected : {1, 2}) {
        engine->pause();
        EXPECT_EQ(in->pauses.load(), expected);
        EXPECT_EQ(out->pauses.load(), expected);
    }
    ASSERT_TRUE(framesUntil([&] { return itemOf(preloaded) != nullptr; }, 600));
    auto next = itemOf(preloaded);
    engine->pause();
    engine->pause();
    EXPECT_EQ(in->pauses.load(), 4);
    EXPECT_EQ(next->pauses.load(), 0);
}

// The stage fade lowers movie sound once for each fade in force: a stop during the fade-in
// lowers it twice.
TEST_F(MovieParams, TheStageFadeLowersMovieSoundOncePerFade) {
    auto slide = builder.addSlide({10.0});
    auto movie = builder.addMovie(slide, {.seconds = 1.0});
    incomingRamp = PVEngineAudioTransition::flatTransition();
    playUntilSlide(0, false, 1.0);
    auto item = itemOf(movie);
    ASSERT_TRUE(item);
    frames(20);
    ASSERT_TRUE(engine->isInFadeIn());
    const double fadeIn = 1.0 - engine->fadeOpacity();
    ASSERT_GT(fadeIn, 0.05);
    EXPECT_NEAR(item->currentVolume(), fadeIn, 1.5e-3);
    engine->stop();
    frames(3);
    ASSERT_TRUE(engine->isInFadeIn() && engine->isInFadeOut());
    const double both = 1.0 - engine->fadeOpacity();
    EXPECT_NEAR(item->currentVolume(), both * both, 1.5e-3);
}
