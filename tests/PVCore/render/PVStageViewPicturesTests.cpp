// Pictures of a played show on the stage, read back from a 320 x 240 offscreen stage view at one
// unit a pixel: the engine is stepped by hand (no thread, a set time, one frame), so each frame
// shows the items where the frame math puts them, with their opacity, under and over the layers.
#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/engine/PVEngineMovieItem.h>
#include <PVCore/engine/PVEngineVisualItem.h>
#include <PVCore/engine/PVPlaybackEngine.h>
#include <PVCore/items/PVImageItem.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVOpacityEnvelope.h>
#include <PVCore/model/PVMask.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/render/PVTexture.h>
#include <PVCore/render/PVTextureTilesForMoviePlayback.h>
#include <PVCore/model/PVTransform.h>

#include <Platform/app/Application.h>
#include <Platform/app/Window.h>
#include <Platform/foundation/Clock.h>
#include <Platform/foundation/RunLoop.h>

#include <tests/PVCore/render/ReadBackStage.h>
#include <tests/support/ImageFixtures.h>
#include <tests/support/LogCapture.h>
#include <tests/support/MediaFixtures.h>
#include <tests/support/PackageBuilder.h>
#include <tests/support/ScopedEnvironment.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

using namespace pvtest;

namespace {

using RGBA = ReadBackStage::RGBA;

// A stage whose own bundle for the status pictures may be set.
class BundleStage : public ReadBackStage {
public:
    using ReadBackStage::ReadBackStage;
    std::shared_ptr<platform::Bundle> statusPictureBundle() const override {
        return bundle ? bundle : ReadBackStage::statusPictureBundle();
    }
    std::shared_ptr<platform::Bundle> bundle;
};

class StagePictures : public testing::Test {
protected:
    static void SetUpTestSuite() { pvtest::useOffscreenVideo(); }
    void SetUp() override {
        builder.stage(kWidth, kHeight);
        builder.document()->settings()->setBackgroundColor(PVColor::colorWithRed(0, 0, 0, 1));
    }
    void TearDown() override {
        PVPlaybackEngine::releaseSharedInstance();
        engine.reset();
        stage.reset();
        if (window) window->close();
        while (platform::RunLoop::main().pump()) {
        }
    }

    std::string png(const std::string& name, size_t width, size_t height, Pixel fill) {
        writeFile(folder / name, encodePNG(*solidImage(width, height, fill)));
        return (folder / name).string();
    }
    std::shared_ptr<PVMediaFileRef> media(const std::string& path) {
        return PVFileRef::fileRefWithURL<PVMediaFileRef>(platform::URL::fileURLWithPath(path));
    }
    // A slide of `duration` s with one picture of `file` moving from `from` to `to`.
    std::shared_ptr<PVImageItem> slideWithPicture(const std::string& file, double duration, platform::Point from,
                                                  platform::Point to) {
        auto slide = builder.addSlide({.duration = duration, .transition = PVTransitionTypeCut, .transitionDuration = 0});
        auto image = builder.addPicture(slide, {.fromPosition = from, .toPosition = to});
        image->setFileRef(media(file));
        return image;
    }
    void play() {
        window = platform::app::Window::make(platform::Rect::make(0, 0, kWidth, kHeight));
        ASSERT_TRUE(window);
        stage = platform::make<BundleStage>(platform::Rect::make(0, 0, kWidth, kHeight), builder.document());
        stage->bundle = viewBundle;
        stage->setClock(clock);
        stage->setShouldCreateTransitionShaders(false);
        stage->setOpenGLContext(window->context());
        engine = PVPlaybackEngine::sharedEngineWithDocument(builder.document(), nullptr, std::nullopt, std::nullopt,
                                                           stage, nullptr, 60.0, 0.0, 0);
        ASSERT_TRUE(engine);
        engine->setClock(clock);
        engine->createBackgroundTexture();
        engine->createForegroundTexture(false);
        ASSERT_EQ(engine->playFromSlide(-1, -1, false), 0);
        // The first slide comes in once its pictures are loaded (a movie's player gets ready on
        // threads of its own, which a loaded machine may keep waiting).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (engine->incomingSlideIndex() < 0 && std::chrono::steady_clock::now() < deadline) {
            frameAt(clock->now());
            std::this_thread::yield();
        }
        ASSERT_EQ(engine->incomingSlideIndex(), 0);
        started = clock->now();
    }
    // One refresh of the display link at time t.
    void frameAt(double t) {
        engine->loadingQueue()->sync([] {});
        if (t > clock->now()) clock->advance(t - clock->now());
        DisplayLinkCallback(engine.get());
    }
    // Eight slides of 0.5 s: the unshowable files, a title whose image cannot be made, then a
    // picture at gamma 0, one at zoom 0 and one with a 2-point opacity envelope.
    void addSlidesOfBadPictures() {
        std::string good = png("white.png", 40, 40, kWhite);
        for (const std::string& file : writeUnshowablePictures(folder.path())) slideWithPicture(file, 0.5, {0, 0}, {0, 0});
        // Its rendered bitmap is corrupt, and its width from a broken file ("1e999", infinite)
        // leaves nothing to lay the text out in again.
        auto title = builder.addTitle(
            builder.addSlide({.duration = 0.5, .transition = PVTransitionTypeCut, .transitionDuration = 0}), "Broken");
        title->setWidth(std::numeric_limits<double>::infinity());
        const std::string garbage = "not a PNG";
        if (auto file = title->cachedImageFile()) writeFile(file->path(), platform::Data(garbage.begin(), garbage.end()));
        title->setCachedImageNeedsUpdate();
        slideWithPicture(good, 0.5, {0, 0}, {0, 0})->setGamma(0);
        slideWithPicture(good, 0.5, {0, 0}, {0, 0})->firstTransform()->setZoom(0);
        slideWithPicture(good, 0.5, {0, 0}, {0, 0})
            ->setOpacityEnvelope(PVEnvelope::envelopeWithPoints<PVOpacityEnvelope>({"{0, 1}", "{1, 1}"}));
    }
    // Frames at 30 Hz, each after the loads, until the show has finished (20 s at most); answers the
    // time of the last frame.
    double playToTheEnd() {
        double end = clock->now();
        for (int frame = 0; frame < 30 * 20 && !engine->isFinished(); ++frame) {
            end = clock->now() + 1.0 / 30;
            frameAt(end);
        }
        return end;
    }
    std::shared_ptr<PVEngineVisualItem> incomingItem() const {
        auto items = engine->incomingVisualItems();
        return items.empty() ? nullptr : items.front();
    }
    // The frame number the last frame drew over the whole stage (-1: none readable).
    int shownMovieFrame() const {
        std::vector<uint8_t> argb(size_t(kWidth) * kHeight * 4);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                RGBA p = stage->pixel(x, kHeight - 1 - y);
                uint8_t* q = &argb[(size_t(y) * kWidth + size_t(x)) * 4];
                q[0] = uint8_t(p[3]), q[1] = uint8_t(p[0]), q[2] = uint8_t(p[1]), q[3] = uint8_t(p[2]);
            }
        return frameNumberInPixels(argb.data(), kWidth, kHeight, kWidth * 4);
    }
    // The pixel at stage point (x, y), y up, origin at the centre.
    RGBA at(double x, double y) const { return stage->pixel(int(std::lround(kWidth / 2.0 + x)), int(std::lround(kHeight / 2.0 + y))); }
    static void expectNear(const RGBA& actual, const RGBA& expected, int tolerance, const std::string& where) {
        for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(actual[c], expected[c], tolerance) << where << " channel " << c;
    }

    static constexpr int kWidth = 320, kHeight = 240;
    TemporaryDirectory folder;
    PackageBuilder builder{folder / "Show.pvs"};
    std::shared_ptr<platform::app::Window> window;
    std::shared_ptr<BundleStage> stage;
    std::shared_ptr<platform::Bundle> viewBundle;
    std::shared_ptr<PVPlaybackEngine> engine;
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(100.0);
    double started = 0;
};

}  // namespace

TEST_F(StagePictures, AMovingPictureIsDrawnWhereTheFrameMathPutsIt) {
    auto image = slideWithPicture(png("white.png", 40, 40, kWhite), 4.0, {-100, 0}, {100, 0});
    image->setOpacityEnvelope(PVEnvelope::envelopeWithPoints<PVOpacityEnvelope>({"{0, 0}", "{0, 1}", "{1, 1}", "{1, 0}"}));
    play();
    double previous = -1000;
    for (double u : {0.25, 0.5, 0.75}) {
        SCOPED_TRACE(u);
        frameAt(started + 4.0 * u);
        auto item = incomingItem();
        ASSERT_TRUE(item && item->isLoaded());
        ASSERT_TRUE(item->currentTransform());
        double x = item->currentTransform()->x;
        EXPECT_GT(x, previous);
        previous = x;
        expectNear(at(x, 0), {255, 255, 255}, 2, "centre");
        expectNear(at(x - 15, 15), {255, 255, 255}, 2, "inside");
        expectNear(at(x - 30, 0), {0, 0, 0}, 2, "left of it");
        expectNear(at(x + 30, 0), {0, 0, 0}, 2, "right of it");
    }
}

TEST_F(StagePictures, AFadeInShowsTheOpacityOfItsEnvelope) {
    auto image = slideWithPicture(png("white.png", 320, 240, kWhite), 10.0, {0, 0}, {0, 0});
    image->setOpacityEnvelope(PVEnvelope::envelopeWithPoints<PVOpacityEnvelope>({"{0, 0}", "{0.2, 1}", "{0.8, 1}", "{1, 0}"}));
    play();
    // At a tenth of its life the fade-in is half-way.
    frameAt(started + 1.0);
    EXPECT_NEAR(incomingItem()->currentOpacity(), 0.5, 1e-6);
    expectNear(at(0, 0), {128, 128, 128}, 2, "half intensity");
    frameAt(started + 5.0);
    expectNear(at(0, 0), {255, 255, 255}, 2, "full");
}

TEST_F(StagePictures, TheLayersLieUnderAndOverTheSlide) {
    auto& settings = *builder.document()->settings();
    settings.setBackgroundFile(media(png("green.png", 320, 240, kGreen)));
    settings.setForegroundFile(media(png("red.png", 320, 240, kRed)));
    settings.setForegroundOpacity(0.35);
    // A half-transparent blue picture in the middle of the slide.
    auto image = slideWithPicture(png("blue.png", 100, 100, {128, 0, 0, 128}), 4.0, {0, 0}, {0, 0});
    image->setOpacityEnvelope(PVEnvelope::envelopeWithPoints<PVOpacityEnvelope>({"{0, 0}", "{0, 1}", "{1, 1}", "{1, 0}"}));
    play();
    frameAt(started + 1.0);
    // Red at 0.35 over green; over the picture, red at 0.35 over blue at 0.5 over green.
    expectNear(at(-140, 100), {89, 166, 0}, 2, "the layers alone");
    expectNear(at(0, 0), {89, 83, 83}, 3, "the picture between them");
}

TEST_F(StagePictures, APauseHoldsThePictureWhereItWas) {
    auto image = slideWithPicture(png("white.png", 40, 40, kWhite), 4.0, {-100, 0}, {100, 0});
    play();
    frameAt(started + 1.0);
    ASSERT_TRUE(incomingItem());
    PVTransformValues before = *incomingItem()->currentTransform();
    engine->pause();
    for (double t = 1.0; t <= 11.0; t += 0.5) frameAt(started + t);
    engine->pause();
    frameAt(started + 11.0);
    ASSERT_TRUE(incomingItem());
    EXPECT_NEAR(incomingItem()->currentTransform()->x, before.x, 1.0);
    frameAt(started + 12.0);
    EXPECT_GT(incomingItem()->currentTransform()->x, before.x + 5);
}

TEST_F(StagePictures, TheLargestScaleOfAnItemIsItsLargestZoomOnThisStage) {
    builder.stage(640, 480);  // shown at 0.5 on the 320 x 240 view
    auto image = slideWithPicture(png("white.png", 40, 40, kWhite), 1.0, {0, 0}, {0, 0});
    play();
    struct Case {
        double zoom, scale;
    };
    for (const Case& c : {Case{1.5, 0.75}, Case{3, 1.0}}) {
        image->firstTransform()->setZoom(c.zoom);
        EXPECT_DOUBLE_EQ(engine->maximumScaleForVisualItem(image), c.scale) << c.zoom;
    }
    image->setTransforms({});
    EXPECT_EQ(engine->maximumScaleForVisualItem(image), 0.0);
    EXPECT_EQ(engine->maximumScaleForVisualItem(nullptr), 0.0);
}

// Pictures that cannot be shown, or values no editor writes: each is logged, the show goes on
// and ends on time.
TEST_F(StagePictures, BadPicturesAreLoggedAndTheShowEndsOnTime) {
    addSlidesOfBadPictures();
    LogCapture log;
    play();
    const double end = playToTheEnd();
    EXPECT_TRUE(engine->isFinished());
    // Eight slides of 0.5 s; each checkpoint passes at the first frame after it is due.
    EXPECT_GE(end - started, 4.0);
    EXPECT_LE(end - started, 4.0 + 8.0 / 30);
    EXPECT_GE(log.count("did not load"), 5u) << testing::PrintToString(log.lines());
    EXPECT_TRUE(log.contains("Couldn't load cachedImage")) << testing::PrintToString(log.lines());
}

// The viewer jumps about the same show every 100 ms while the pictures load on the loading thread
// (frames do not wait for the loads here): nothing hangs, and after a last jump to the last slide
// the show ends once that slide has run.
TEST_F(StagePictures, JumpsDuringAShowOfBadPicturesNeitherHangNorDelayItsEnd) {
    addSlidesOfBadPictures();
    const long lastSlide = long(builder.document()->slides().size()) - 1;
    ASSERT_EQ(lastSlide, 7);
    LogCapture log;
    play();
    // Every third frame at 30 Hz a jump: next, previous, then to one of the first six slides, so
    // none of them leaves the show.
    for (int jump = 0; jump < 20; ++jump) {
        switch (jump % 3) {
        case 0: engine->jumpToNextSlide(); break;
        case 1: engine->jumpToPreviousSlide(); break;
        default: engine->jumpToSlide(jump / 3 % 6); break;
        }
        for (int frame = 0; frame < 3; ++frame) {
            clock->advance(1.0 / 30);
            DisplayLinkCallback(engine.get());
        }
        ASSERT_FALSE(engine->isFinished()) << "after jump " << jump;
    }
    engine->jumpToSlide(lastSlide);
    const double jumped = clock->now();
    const double end = playToTheEnd();
    EXPECT_TRUE(engine->isFinished());
    EXPECT_GE(end - jumped, 0.5);
    EXPECT_LE(end - jumped, 0.5 + 8.0 / 30);
}

// A feathered square window onto a picture that covers the stage moves across it with the slide;
// on a slide that does not move its items the window stays at its first place.
TEST_F(StagePictures, AMaskMovesAlongWithTheSlideAndHoldsOnAStillOne) {
    std::string white = png("white.png", 320, 240, kWhite);
    for (bool animated : {true, false}) {
        auto image = slideWithPicture(white, 4.0, {0, 0}, {0, 0});
        image->setOpacityEnvelope(
            PVEnvelope::envelopeWithPoints<PVOpacityEnvelope>({"{0, 0}", "{0, 1}", "{1, 1}", "{1, 0}"}));
        auto mask = PVSimpleMask::maskWithType<PVMask>(PVMaskTypeRect, {60, 60}, 10);
        mask->setTransforms({PVTransform::transformWithPosition({-100, 0}, 1, 0),
                             PVTransform::transformWithPosition({100, 0}, 1, 0)});
        image->setMask(mask);
        std::dynamic_pointer_cast<PVSlide>(builder.document()->slides().back())->setAnimated(animated);
    }
    play();
    for (bool animated : {true, false}) {
        SCOPED_TRACE(animated);
        frameAt(started + (animated ? 2.0 : 6.0));
        ASSERT_EQ(engine->incomingSlideIndex(), animated ? 0 : 1);
        auto texture = incomingItem()->texture();
        ASSERT_TRUE(texture && texture->maskTransform());
        double x = texture->maskTransform()->x();
        if (animated) {
            EXPECT_GT(x, -90);
            EXPECT_LT(x, 90);
        } else {
            EXPECT_EQ(x, -100);
        }
        expectNear(at(x, 0), {255, 255, 255}, 2, "inside the window");
        expectNear(at(x + 60, 0), {0, 0, 0}, 2, "right of it");
        expectNear(at(x - 60, 0), {0, 0, 0}, 2, "left of it");
    }
}

// A slide's movie through the engine's frames: the stage shows the movie's frame numbers, moving on
// with the movie's own clock while the engine's time stands still.
TEST_F(StagePictures, ASlidesMovieShowsItsFramesOnTheStage) {
    ScopedEnvironment environment;
    environment.set("SDL_AUDIODRIVER", "dummy");
    auto slide = builder.addSlide({.duration = 30.0, .transition = PVTransitionTypeCut, .transitionDuration = 0});
    auto movie = builder.addMovie(slide, {.seconds = 4.0});
    ASSERT_TRUE(movie->compatible());
    play();
    auto item = std::dynamic_pointer_cast<PVEngineMovieItem>(incomingItem());
    ASSERT_TRUE(item);
    EXPECT_TRUE(std::dynamic_pointer_cast<PVTextureTilesForMoviePlayback>(item->textureTiles()));
    int first = -1, last = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && (first < 0 || last <= first)) {
        frameAt(started + 1.0);
        last = shownMovieFrame();
        if (first < 0) first = last;
        std::this_thread::yield();
    }
    ASSERT_GE(first, 0) << "no frame of the movie was drawn";
    EXPECT_GT(last, first);
    EXPECT_LT(last, 120);
}

// Broken movies in a show of 0.5-s slides: one we cannot decode shows the still picture, one
// without pictures and one cut before its index (at the end) draw nothing; each is logged and the
// show ends on time.
TEST_F(StagePictures, BrokenMoviesAreLoggedAndTheShowEndsOnTime) {
    ScopedEnvironment environment;
    environment.set("SDL_AUDIODRIVER", "dummy");
    auto brokenMovie = [&](const std::function<void(const std::filesystem::path&)>& damage) {
        auto slide = builder.addSlide({.duration = 0.5, .transition = PVTransitionTypeCut, .transitionDuration = 0});
        auto movie = builder.addMovie(slide, {.seconds = 1.0});
        damage(movie->fileRef()->path());
        movie->reloadAsyncPropertiesForDocument(builder.document(), true);
        movie->waitForAsyncProperties();
        return movie;
    };
    auto undecodable = brokenMovie([](const auto& file) { ASSERT_GT(replaceBytes(file, "avc1", "zzzz"), 0u); });
    brokenMovie([](const auto& file) { writeMovie(file, {.seconds = 1.0, .video = false}); });
    brokenMovie([](const auto& file) { std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2); });
    EXPECT_FALSE(undecodable->compatible());
    LogCapture log;
    play();
    const double end = playToTheEnd();
    EXPECT_TRUE(engine->isFinished());
    EXPECT_GE(end - started, 1.5);
    EXPECT_LE(end - started, 1.5 + 8.0 / 30);
    EXPECT_TRUE(log.contains("movie-not-compatible"));
    EXPECT_GE(log.count("did not load"), 2u) << testing::PrintToString(log.lines());
}

// ---- Status overlays ----

// The sign is drawn at 0.8 of its size (one stage unit a pixel here), its centre 100 sign pixels
// above the stage's bottom edge: y = -120 + 80 = -40. The pause bars lie 8 to 28 sign pixels either
// side of its middle, the gap between them in the middle.
TEST_F(StagePictures, APauseSignShowsWhereItBelongsFadesAndIsDropped) {
    slideWithPicture(png("black.png", 40, 40, {255, 0, 0, 0}), 60.0, {0, 0}, {0, 0});
    play();
    stage->setShouldDrawStatusOverlays(true);
    double shown = clock->now();
    stage->createStatusTextureForType(PVStatusOverlayTypePause, 1.0);
    frameAt(shown);
    ASSERT_TRUE(stage->statusTexture());
    frameAt(shown + 0.5);
    expectNear(at(-14, -40), {255, 255, 255}, 3, "left bar");
    expectNear(at(14, -40), {255, 255, 255}, 3, "right bar");
    expectNear(at(14, -40 + 24), {255, 255, 255}, 3, "near the bar's top");
    expectNear(at(0, -40), {0, 0, 0}, 3, "between the bars");
    expectNear(at(14, -40 + 36), {0, 0, 0}, 3, "above the bars");
    expectNear(at(-40, -40), {0, 0, 0}, 3, "left of the sign");
    // Half a second into its fade it is drawn at half strength.
    frameAt(shown + 1.5);
    expectNear(at(-14, -40), {128, 128, 128}, 3, "half faded");
    frameAt(shown + 2.05);
    EXPECT_EQ(stage->statusOverlayType(), PVStatusOverlayTypeNone);
    EXPECT_FALSE(stage->statusTexture());
    expectNear(at(-14, -40), {0, 0, 0}, 3, "gone");
}

// At a quarter of the volume 12 x sqrt(0.25) = 6 of the twelve squares under the speaker are lit:
// side 6.4, centres at y = -40 - 40 and x = -48 + i x 96 / 11.
TEST_F(StagePictures, TheVolumeSignLightsSquaresForTheLevel) {
    slideWithPicture(png("black.png", 40, 40, {255, 0, 0, 0}), 60.0, {0, 0}, {0, 0});
    play();
    stage->setShouldDrawStatusOverlays(true);
    engine->setMasterVolume(0.25);
    frameAt(clock->now() + 0.1);
    ASSERT_TRUE(stage->statusTexture());
    auto square = [](int i) { return -48 + i * 96.0 / 11; };
    int lit = int(std::lround(0.7 * 255));
    for (int i : {0, 5}) expectNear(at(square(i), -80), {lit, lit, lit}, 3, "lit square " + std::to_string(i));
    for (int i : {6, 11}) expectNear(at(square(i), -80), {0, 0, 0}, 3, "unlit square " + std::to_string(i));
    engine->setMasterVolume(1.0);
    frameAt(clock->now() + 0.1);
    expectNear(at(square(11), -80), {lit, lit, lit}, 3, "the last square at full volume");
}

// Overlays switched off and types without a sign draw nothing; a view whose own bundle has no
// sign uses the framework's, and one that has the sign uses its own.
TEST_F(StagePictures, TheSignComesFromTheViewsBundleThenTheFrameworks) {
    slideWithPicture(png("black.png", 40, 40, {255, 0, 0, 0}), 60.0, {0, 0}, {0, 0});
    TemporaryDirectory own;
    viewBundle = platform::Bundle::registerBundle("test.stage.pictures", own.path());
    play();
    stage->createStatusTextureForType(PVStatusOverlayTypePause, 0);
    frameAt(clock->now() + 0.1);
    EXPECT_FALSE(stage->statusTexture()) << "overlays are off";
    expectNear(at(-14, -40), {0, 0, 0}, 3, "overlays off");

    stage->setShouldDrawStatusOverlays(true);
    stage->createStatusTextureForType(PVStatusOverlayType(9), 0);
    frameAt(clock->now() + 0.1);
    EXPECT_FALSE(stage->statusTexture()) << "a type without a sign";
    expectNear(at(-14, -40), {0, 0, 0}, 3, "a type without a sign");

    stage->createStatusTextureForType(PVStatusOverlayTypePause, 0);
    frameAt(clock->now() + 0.1);
    expectNear(at(-14, -40), {255, 255, 255}, 3, "the framework's sign");

    writeFile(own / "overlay-play.png", encodePNG(*solidImage(128, 128, kRed)));
    stage->createStatusTextureForType(PVStatusOverlayTypePlay, 0);
    frameAt(clock->now() + 0.1);
    expectNear(at(0, -40), {255, 0, 0}, 3, "the view's own sign");
}
