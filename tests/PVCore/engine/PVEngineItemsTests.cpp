// The engine's picture items and their frame values: the move along a slide (geometric zoom, pan in
// step with it, turn), the opacity along an item's life, the ducking ramp, the placeholder rule,
// the layers' tile scale, and image and title loads on a real offscreen context (cache reuse,
// antialiased edges, and files that cannot be shown).
#include <tests/PVCore/render/StageTestSupport.h>

#include <PVCore/document/PVAbsoluteFileRef.h>
#include <PVCore/engine/PVEngineImageItem.h>
#include <PVCore/engine/PVEngineTextureTilesCache.h>
#include <PVCore/engine/PVEngineTitleItem.h>
#include <PVCore/engine/PVPlaybackEngine.h>
#include <PVCore/items/PVImageItem.h>
#include <PVCore/items/PVTitleItem.h>
#include <PVCore/model/PVEnvelope.h>
#include <PVCore/model/PVSimpleTransform.h>
#include <PVCore/model/PVTransform.h>
#include <PVCore/render/PVTexture.h>
#include <PVCore/render/PVTextureTilesForImage.h>
#include <PVCore/render/PVTextureTilesForPDF.h>
#include <PVCore/render/PVEngineVisualTransition.h>

#include <Platform/foundation/DispatchQueue.h>
#include <Platform/image/PixelBuffer.h>

#include <tests/support/ImageFixtures.h>
#include <tests/support/LogCapture.h>
#include <tests/support/PackageBuilder.h>
#include <tests/support/PausePoint.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

using namespace pvtest;

namespace {

// A position, zoom and turn in one call; most cases leave the turn at 0.
std::shared_ptr<PVSimpleTransform> at(double x, double y, double zoom, double rotation = 0) {
    return PVSimpleTransform::transformWithPosition({x, y}, zoom, rotation);
}

// Points are given as "{x, y}" text, x being the fraction of the life and y the value there.
std::shared_ptr<PVEnvelope> envelope(std::vector<std::string> points) {
    return PVEnvelope::envelopeWithPoints<PVEnvelope>(std::move(points));
}

}  // namespace

// ---- The move ----

TEST(EngineFrameMath, ZoomIsGeometricAndThePanKeepsStepWithIt) {
    struct Case {
        double zoomA, zoomB, u;
        double zoom, weight;
    };
    // From 1 to 4 half-way the zoom is 1 * 4^0.5 = 2, and (2 - 1) / (4 - 1) is a third. From 4 to
    // 1 it is (4 - 2) / 3. For 2 to 2 that quotient would be 0 / 0, and for 1 to 1.01 the change
    // is too small to divide by, so the progress is used.
    const Case cases[] = {
        {1, 4, 0.5, 2, 1.0 / 3},     // half-way in ratio; a third of the zoom's change
        {1, 1.01, 0.5, std::sqrt(1.01), 0.5},  // too small a zoom change: the pan follows the progress
        {4, 1, 0.5, 2, 2.0 / 3},     // zooming out
        {2, 2, 0.25, 2, 0.25},       // no zoom change
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zoomA << " to " << c.zoomB << " at " << c.u);
        // The start lies at the origin, so x / 300 and y / -150 are directly the share of the pan
        // that is done.
        auto a = at(0, 0, c.zoomA, 0), b = at(300, -150, c.zoomB, 90);
        // Without a motion envelope the progress is the time fraction itself.
        PVTransformValues v = PVPlaybackEngine::transformWithStartTransform(a.get(), b.get(), true, nullptr, 10, 20,
                                                                            10 + 10 * c.u);
        EXPECT_NEAR(v.zoomx, c.zoom, 1e-9);
        EXPECT_EQ(v.zoomx, v.zoomy);
        EXPECT_NEAR(v.x, 300 * c.weight, 1e-9);
        EXPECT_NEAR(v.y, -150 * c.weight, 1e-9);
        // The turn follows the progress and not the pan: in the first case it stands at 45 degrees
        // while only a third of the pan is done.
        EXPECT_NEAR(v.rotation, 90 * c.u, 1e-9);
    }
}

// Before its life an item holds the start and from the end on the finish; with the animation off
// it keeps the start at any time, even after the end.
TEST(EngineFrameMath, OutsideItsLifeOrOnAStillSlideAnItemHoldsAnEnd) {
    auto a = at(10, 20, 1, 5), b = at(-30, 40, 3, 45);
    const PVTransformValues start{10, 20, 1, 1, 5}, finish{-30, 40, 3, 3, 45};
    struct Case {
        bool animated;
        double t;
        PVTransformValues expected;
    };
    // Comparisons with NaN are false, so a time of NaN can slip past range checks written with
    // them. It has to give the start and not values of NaN.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {true, 9.99, start}, {true, 20, finish}, {true, 25, finish}, {false, 15, start}, {false, 25, start},
        {true, nan, start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.animated << " at " << c.t);
        // Compared exactly: at an end the values are those of the given transform, with no
        // rounding from the interpolation.
        EXPECT_EQ(PVPlaybackEngine::transformWithStartTransform(a.get(), b.get(), c.animated, nullptr, 10, 20, c.t),
                  c.expected);
    }
}

// The geometric zoom needs a ratio and a power, which 0, negative values and NaN turn into
// infinity or NaN. Such a zoom can come from a file and may not reach the drawing.
TEST(EngineFrameMath, AZoomOfZeroOrNaNFromAFileGivesFiniteValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double bad : {0.0, -1.0, nan}) {
        SCOPED_TRACE(bad);
        auto a = at(0, 0, bad), b = at(100, 0, 2);
        // Taken at half the life, where the interpolation really runs; at the ends a transform
        // would be handed over without it. The second call swaps the two, so the bad zoom is once
        // the divisor and once the dividend.
        PVTransformValues v = PVPlaybackEngine::transformWithStartTransform(a.get(), b.get(), true, nullptr, 0, 1, 0.5);
        EXPECT_TRUE(std::isfinite(v.zoomx) && std::isfinite(v.x)) << v.zoomx << " " << v.x;
        v = PVPlaybackEngine::transformWithStartTransform(b.get(), a.get(), true, nullptr, 0, 1, 0.5);
        EXPECT_TRUE(std::isfinite(v.zoomx) && std::isfinite(v.x)) << v.zoomx << " " << v.x;
    }
}

// The envelope is a speed curve: the progress at a time is the area under it so far, divided by
// the whole area.
TEST(EngineFrameMath, TheMotionEnvelopeShapesTheProgressAndThePanFollowsTheZoom) {
    // Along (0,0),(0.3,1),(0.7,1),(1,0) the progress at u 0.15 is the area 0.0375 of the whole 0.7.
    auto ease = envelope({"{0, 0}", "{0.3, 1}", "{0.7, 1}", "{1, 0}"});
    auto a = at(0, 0, 1, 0), b = at(100, 0, 2, 90);
    struct Case {
        double u, zoom, pan, rotation;
    };
    // About 0.0536. The zoom is then 2^0.0536 = 1.038, and as it runs from 1 to 2 the share of the
    // pan is that zoom less 1.
    const double p = 0.0375 / 0.7;
    for (const Case& c : {Case{0.15, std::exp2(p), std::exp2(p) - 1, 90 * p}, Case{0.5, std::sqrt(2.0), std::sqrt(2.0) - 1, 45}}) {
        SCOPED_TRACE(c.u);
        PVTransformValues v = PVPlaybackEngine::transformWithStartTransform(a.get(), b.get(), true, ease.get(), 0, 1, c.u);
        EXPECT_NEAR(v.zoomx, c.zoom, 1e-9);
        EXPECT_NEAR(v.x / 100, c.pan, 1e-9);
        EXPECT_NEAR(v.rotation, c.rotation, 1e-9);
    }
    // 3.8 % of the pan and 4.8 degrees at 0.15: the weight follows the zoom, not the progress.
    PVTransformValues early = PVPlaybackEngine::transformWithStartTransform(a.get(), b.get(), true, ease.get(), 0, 1, 0.15);
    EXPECT_NEAR(early.x, 3.8, 0.05);
    EXPECT_NEAR(early.rotation, 4.8, 0.05);
}

// ---- Opacity ----

TEST(EngineFrameMath, OpacityFollowsTheEnvelopeWithItsStepsAtTheEnds) {
    auto fade = envelope({"{0, 0}", "{0.2, 1}", "{0.8, 1}", "{1, 0}"});
    // Two points share x = 0 and two share x = 1. The inner one counts on both sides, so the item
    // is fully visible at 0 and at 1 and does not flash out on its first or last frame.
    auto opaque = envelope({"{0, 0}", "{0, 1}", "{1, 1}", "{1, 0}"});
    auto twoPoints = envelope({"{0, 0.25}", "{1, 0.75}"});
    auto empty = envelope({});
    struct Case {
        // A plain pointer, as a row may have no envelope; the locals above keep the others alive
        // through the loop.
        const PVEnvelope* envelope;
        double fraction, opacity;
    };
    // The fade shows the lines between points: 0.1 is half of the rise to 0.2 and 0.9 is half of
    // the fall from 0.8, so each gives 0.5.
    const Case cases[] = {
        {fade.get(), -0.5, 0},   {fade.get(), 0, 0},      {fade.get(), 0.1, 0.5}, {fade.get(), 0.5, 1},
        {fade.get(), 0.9, 0.5},  {fade.get(), 1, 0},      {fade.get(), 3, 0},     {opaque.get(), -1, 1},
        {opaque.get(), 0, 1},    {opaque.get(), 0.5, 1},  {opaque.get(), 1, 1},   {opaque.get(), 2, 1},
        {twoPoints.get(), 0, 0.25}, {twoPoints.get(), 0.5, 0.5}, {twoPoints.get(), 1, 0.75},
        {empty.get(), 0.5, 0},   {nullptr, 0.5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.envelope << " at " << c.fraction);
        EXPECT_NEAR(PVPlaybackEngine::opacityForFraction(c.fraction, c.envelope), c.opacity, 1e-9);
    }
}

// With no transition on either side the range is the item's own, from its start of 100 to 100 + 5.
TEST(EngineFrameMath, TheVisibleRangeTakesTheTransitionsShares) {
    auto item = platform::make<PVEngineVisualItem>(5.0);
    item->startAtTime(100);
    double start = 0, end = 0;
    PVPlaybackEngine::getVisibleTimeRange(nullptr, item.get(), nullptr, &start, &end);
    EXPECT_DOUBLE_EQ(start, 100);
    EXPECT_DOUBLE_EQ(end, 105);
    // The variables still hold 100 and 105 here, so the zeros show that a call without an item
    // writes both results and does not leave them alone.
    PVPlaybackEngine::getVisibleTimeRange(nullptr, nullptr, nullptr, &start, &end);
    EXPECT_DOUBLE_EQ(start, 0);
    EXPECT_DOUBLE_EQ(end, 0);
}

// ---- Ducking ----

TEST(EngineItems, TheDuckingRampTakesAQuarterSecondAtLeastAndNeverDucksItsMaster) {
    auto item = platform::make<PVEngineGenericItem>(0.0);
    auto master = platform::make<PVEngineGenericItem>(0.0);
    struct Case {
        const PVEngineGenericItem* master;
        PVDuckingValue start, target;
        double time, level;
    };
    // In the third row 11 is half-way from 10 to 12, so 0.8 is half reached. In the fifth the
    // target counts as 0, because an item may not duck itself: 0.6 falls to 0.3 after half of the
    // quarter second.
    const Case cases[] = {
        {master.get(), {10, 0}, {10, 0.8}, 10.125, 0.4},    // a span of 0 counts 0.25 s: half-way
        {master.get(), {10, 0}, {10, 0.8}, 10.25, 0.8},     // there
        {master.get(), {10, 0}, {12, 0.8}, 11, 0.4},        // its own span
        {master.get(), {10, 0.6}, {10, 0.8}, 9, 0.6},       // before the ramp
        {item.get(), {10, 0.6}, {10, 0.8}, 10.125, 0.3},    // its own master: towards 0
        {nullptr, {10, 0.6}, {10, 0.8}, 11, 0.0},           // no master: towards 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.time);
        // The item keeps its ramp's start between calls, so each row sets its own.
        item->setStartDucking(c.start);
        double gain = item->updateDuckingWithMaster(c.master, c.target, c.time);
        EXPECT_NEAR(item->currentDucking().factor, c.level, 1e-9);
        EXPECT_DOUBLE_EQ(item->currentDucking().time, c.time);
        // The gain is not simply 1 less the ducking: it is raised to 1.6, so a level of 0.4 leaves
        // about 0.44 and one of 0.8 about 0.08.
        EXPECT_NEAR(gain, std::pow(1 - c.level, 1.6), 1e-9);
    }
}

// A stop without a start has to be harmless. The start time stays at -1, which cannot be taken for
// an item started at 0.
TEST(EngineItems, AnItemThatNeverStartedCountsAsStopped) {
    auto item = platform::make<PVEngineVisualItem>(5.0);
    item->stop();
    EXPECT_EQ(item->startTime(), -1);
    EXPECT_TRUE(item->isStopped());
    EXPECT_FALSE(item->isLoaded());
    EXPECT_TRUE(item->isUnloaded());
    EXPECT_EQ(item->currentOpacity(), 1.0);
    EXPECT_FALSE(item->currentTransform());
}

// ---- Placeholders and layers ----

TEST(EngineItems, AnUnreplacedPlaceholderIsNotShownInThePlayerOrAnExport) {
    TemporaryDirectory folder;
    PackageBuilder builder(folder / "Show.pvs");
    auto image = builder.addPicture(builder.addSlide());
    struct Case {
        bool placeholder;
        uint64_t replaced;
        bool exporting;
        // The application is passed in and not asked from the system, so one test can play both
        // the player and another program.
        const char* application;
        bool shown;
    };
    const Case cases[] = {
        {false, 0, true, PVEngineImageItem::kPlayerBundleIdentifier, true},
        {true, 1, true, PVEngineImageItem::kPlayerBundleIdentifier, true},
        {true, 0, false, PVEngineImageItem::kPlayerBundleIdentifier, false},
        {true, 0, true, "com.velqo.pictorello", false},
        {true, 0, false, "com.velqo.pictorello", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.placeholder << " " << c.replaced << " " << c.exporting << " " << c.application);
        // One image serves for all rows, so both properties are set each time and nothing is left
        // over from the row before.
        image->setPlaceholder(c.placeholder);
        image->setPlaceholderReplaceCount(c.replaced);
        EXPECT_EQ(PVEngineImageItem::shouldRenderImage(*image, c.exporting, c.application), c.shown);
    }
}

// The scale is the stage's scale times the zoom, but not above 1: 0.5 * 4 would be 2 and is cut to
// 1. A zoom of 0 or NaN gives the full size, as neither says how large the layer appears.
TEST(EngineItems, ALayerIsUploadedAtTheSizeItIsShownAtMostOne) {
    struct Case {
        double stageScale, zoom, scale;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {{0.5, 2, 1.0}, {0.5, 4, 1.0}, {0.5, 1, 0.5}, {0.5, 0, 1.0}, {0.5, nan, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stageScale << " x " << c.zoom);
        EXPECT_DOUBLE_EQ(PVPlaybackEngine::layerTextureScale(c.stageScale, c.zoom), c.scale);
    }
}

// ---- Loads on an offscreen context ----

namespace {

// Loads real files into textures through a pair of offscreen contexts, one for display and one for
// loading.
class EngineItemLoads : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(stage.isReady()); }
    // The tile cache is shared by the whole process. It is emptied here, before the members end,
    // so that its tiles go while their contexts still exist and the next test starts without them.
    void TearDown() override { PVEngineTextureTilesCache::sharedCache()->removeAllTextureTiles(); }

    std::string png(const std::string& name, size_t width, size_t height) {
        writeFile(folder / name, encodePNG(*solidImage(width, height, kRed)));
        return (folder / name).string();
    }
    // Start and end zoom are equal, so the picture does not move and one zoom describes it. The
    // builder's own picture is replaced by the file at the given path.
    std::shared_ptr<PVImageItem> pictureAt(const std::string& path, double zoom) {
        auto image = builder.addPicture(builder.addSlide(), {.fromZoom = zoom, .toZoom = zoom});
        image->setFileRef(PVFileRef::fileRefWithPath<PVAbsoluteFileRef>(path));
        return image;
    }
    std::shared_ptr<PVEngineImageItem> engineItemFor(const std::shared_ptr<PVImageItem>& image, double scale) {
        PVEngineVisualItem::Parameters parameters;
        parameters.duration = 5;
        parameters.scale = scale;
        parameters.displayContext = stage.display();
        parameters.loadContext = stage.load();
        // Tiles made at a smaller scale must be drawn larger by the same factor: a zoom of 1 with
        // tiles at 0.5 becomes 2. This is the zoom that a load has to redo when it ends up with
        // tiles of another scale.
        double zoom = image->firstTransform()->zoom() / scale;
        parameters.startTransform = at(0, 0, zoom);
        parameters.finishTransform = at(0, 0, zoom);
        auto item = platform::make<PVEngineImageItem>(parameters);
        item->setImageItem(image);
        return item;
    }

    // Declared first so that it is destroyed last, after the builder and the folder.
    Stage stage{8, 8};
    TemporaryDirectory folder;
    PackageBuilder builder{folder / "Show.pvs"};
};

}  // namespace

// The cache holds tiles at 1.5 while the item asks for 1.0. The load takes the larger ones instead
// of making new ones, and corrects its zooms so that the size on the stage stays the same.
TEST_F(EngineItemLoads, CachedTilesAtAnotherScaleAreReusedWithTheirZoomsRedone) {
    // A PDF page: a picture file is never made above its own size, a page is.
    std::string path = (folder / "page.pdf").string();
    writeFile(path, pdfWithPage(40, 30));
    auto image = pictureAt(path, 2.0);
    auto cached = PVTextureTiles::textureTilesWithFile<PVTextureTilesForPDF>(path, 1.5, nullptr, stage.display(),
                                                                             stage.load());
    // A result of 0 means that the bitmap was made.
    ASSERT_EQ(cached->createBitmap(), 0);
    ASSERT_EQ(cached->scale(), 1.5);
    // Making and filling tiles needs a current context, so both steps stand between the lock and
    // the unlock.
    cached->lockContext();
    cached->createTiles();
    ASSERT_TRUE(cached->loadTilesWithSleep(0));
    cached->unlockContext();
    PVEngineTextureTilesCache::sharedCache()->setTextureTiles(cached, image->fileRef());

    auto item = engineItemFor(image, 1.0);
    item->load();
    ASSERT_TRUE(item->isLoaded());
    EXPECT_EQ(item->textureTiles(), cached);
    // 1.5 * (2.0 / 1.5) is again the 2.0 that the model asked for. Left at 2.0, the page would
    // appear one and a half times too large.
    EXPECT_NEAR(item->startTransform()->zoom(), 2.0 / 1.5, 1e-9);
    EXPECT_NEAR(item->finishTransform()->zoom(), 2.0 / 1.5, 1e-9);
    // The scale that was asked for is kept; only the zooms take account of what was found.
    EXPECT_DOUBLE_EQ(item->scale(), 1.0);

    // The preload slide does not show the file again: the unload takes the tiles out of the cache.
    item->unload();
    EXPECT_TRUE(item->isUnloaded());
    EXPECT_FALSE(item->isLoaded());
    EXPECT_EQ(PVEngineTextureTilesCache::sharedCache()->textureTilesForFileRef(image->fileRef(), 1.5, item->shareGroup()), nullptr);
}

// A side of 4 pixels gets hard edges and 5 already gets soft ones, so the two small cases stand on
// either side of the limit.
TEST_F(EngineItemLoads, APictureLoadsIntoTheCacheAndSmallOnesGetNoSoftEdges) {
    struct Case {
        size_t side;
        bool antialiased;
    };
    for (const Case& c : {Case{4, false}, Case{5, true}, Case{300, true}}) {
        SCOPED_TRACE(c.side);
        std::string path = png("square" + std::to_string(c.side) + ".png", c.side, c.side);
        auto image = pictureAt(path, 1.0);
        auto item = engineItemFor(image, 1.0);
        item->setGamma(0);  // from a file without "gamma": the texture holds it in range
        item->willLoad();
        item->load();
        ASSERT_TRUE(item->isLoaded());
        EXPECT_FALSE(item->isLoading());
        ASSERT_NE(item->texture(), nullptr);
        EXPECT_EQ(item->texture()->shouldAntialiasEdges(), c.antialiased);
        // The cache has to hand out the very tiles the item uses, so that a later item with the
        // same file and scale can share them.
        EXPECT_EQ(PVEngineTextureTilesCache::sharedCache()->textureTilesForFileRef(image->fileRef(), 1.0, item->shareGroup()),
                  item->textureTiles());
        item->unload();
    }
}

TEST_F(EngineItemLoads, ALargePicturesMemoryIsMappedAndAllOfItGoesBackAtTheUnload) {
    std::string path = (folder / "large.jpg").string();
    writeFile(path, encodeJPEG(*quadrantImage(3000, 2000), 0.8));
    auto item = engineItemFor(pictureAt(path, 1.0), 0.5);
    // The count covers the whole process, so only the difference from here says something about
    // this picture.
    const size_t before = platform::image::PixelBuffer::mappedBytes();
    item->load();
    ASSERT_TRUE(item->isLoaded());
    // The strips of 1500 x 1000 pixels stay mapped while the picture is loaded.
    EXPECT_GE(platform::image::PixelBuffer::mappedBytes() - before, size_t(1500 * 1000 * 4));
    item->unload();
    // The cache may hold the tiles too. The item itself is still alive at the check below, so the
    // memory must have gone back through the unload and the cache, not through the item's end.
    PVEngineTextureTilesCache::sharedCache()->removeAllTextureTiles();
    EXPECT_EQ(platform::image::PixelBuffer::mappedBytes(), before);
}

// A bad picture may not hold up a show: the load ends, is marked as failed and logged, and the
// item can then be unloaded like any other.
TEST_F(EngineItemLoads, FilesThatCannotBeShownAreLoggedAndPassedOver) {
    for (const std::string& path : writeUnshowablePictures(folder.path())) {
        SCOPED_TRACE(path);
        LogCapture log;
        auto item = engineItemFor(pictureAt(path, 1.0), 1.0);
        item->willLoad();
        item->load();
        // Not loaded, failed and no longer loading belong together; an item left in the loading
        // state would keep others waiting.
        EXPECT_FALSE(item->isLoaded());
        EXPECT_TRUE(item->hasFailedToLoad());
        EXPECT_FALSE(item->isLoading());
        EXPECT_TRUE(log.contains("did not load")) << testing::PrintToString(log.lines());
        item->unload();
        EXPECT_TRUE(item->isUnloaded());
    }
}

// A title is drawn into a bitmap first and then loaded like a picture, but without soft edges or
// colour correction.
TEST_F(EngineItemLoads, ATitleLoadsFromItsRenderedImage) {
    auto title = builder.addTitle(builder.addSlide(), "Hello");
    PVEngineVisualItem::Parameters parameters;
    parameters.displayContext = stage.display();
    parameters.loadContext = stage.load();
    auto item = platform::make<PVEngineTitleItem>(parameters);
    item->setTitleItem(title);
    item->load();
    ASSERT_TRUE(item->isLoaded());
    EXPECT_FALSE(item->texture()->shouldAntialiasEdges());
    EXPECT_FALSE(item->texture()->applyColorCorrection());
    // The bitmap left memory; the tiles hold the picture.
    EXPECT_TRUE(title->cachedImageNeedsUpdate());
    item->unload();
    EXPECT_TRUE(item->isUnloaded());
}

namespace {

// Tiles that note the thread they end on.
class ThreadNotingTiles : public PVTextureTilesForExternalBitmapImage {
public:
    ~ThreadNotingTiles() override {
        // The tiles end on another thread than the one that reads the id, so both sides take this
        // lock.
        std::lock_guard lock(mutex);
        endedOn = std::this_thread::get_id();
    }
    static inline std::mutex mutex;
    // Empty until tiles have ended, so an end that never came differs from one on any thread.
    static inline std::optional<std::thread::id> endedOn;
};

// Kept outside the test so that the hook can reach it without capturing anything.
PausePoint framePause;

}  // namespace

// A frame holds its own reference to the texture while it draws. If the item unloads meanwhile,
// that reference is the last, and dropping it on the frame's thread would end the tiles there, so
// it is passed to the release queue.
TEST_F(EngineItemLoads, AnUnloadDuringAFramesDrawLeavesTheLastReleaseToTheLoadingQueue) {
    // The queue has one thread of its own, so the id read here stands for the queue through the
    // whole test.
    auto loader = platform::DispatchQueue::makeSerialOnOwnThread("test.loader", 0);
    std::thread::id loaderThread;
    loader->sync([&] { loaderThread = std::this_thread::get_id(); });

    PVEngineVisualItem::Parameters parameters;
    parameters.duration = 5;
    parameters.displayContext = stage.display();
    parameters.loadContext = stage.load();
    // The queue on which the item lets go of its last references.
    parameters.releaseQueue = loader;
    parameters.startTransform = at(0, 0, 1);
    parameters.finishTransform = at(0, 0, 1);
    auto item = platform::make<PVEngineImageItem>(parameters);
    std::weak_ptr<PVTextureTiles> watched;
    {
        // The local references end with this block, which leaves the item as the owner. The weak
        // pointer watches the tiles without keeping them alive.
        auto tiles = PVTextureTilesForExternalBitmapImage::textureTilesWithBitmapBuffer<ThreadNotingTiles>(
            bufferWith(*solidImage(16, 16, kRed)), 1, stage.display(), stage.load(), nullptr);
        tiles->lockContext();
        tiles->createTiles();
        ASSERT_TRUE(tiles->loadTilesWithSleep(0));
        tiles->unlockContext();
        auto texture = PVTexture::texture();
        texture->setTextureTiles(tiles);
        item->setTextureTiles(tiles);
        item->setTexture(texture);
        watched = tiles;
    }
    item->startAtTime(0);
    ASSERT_TRUE(item->isLoaded());

    // The frame stops in its draw of the item, holding the texture.
    auto transition = platform::make<PVEngineVisualTransition>(nullptr, nullptr);
    framePause.arm();
    // Set before the frame's thread starts, so its first use of the item is sure to meet the hook.
    PVEngineVisualItem::frameUseHookForTesting = [] { framePause.reach(); };
    std::thread frame([&] {
        // A context is current for one thread at a time, so the frame takes it on its own thread
        // and gives it back after the draw.
        stage.display()->lockAndMakeCurrent();
        stage.begin();
        transition->drawVisualItem(item, 1);
        stage.display()->unlock();
    });
    ASSERT_TRUE(framePause.waitUntilReached());
    PVEngineVisualItem::frameUseHookForTesting = nullptr;

    // Meanwhile the item unloads on the loading queue: the frame's reference is the last one.
    loader->sync([&] {
        // Run on the loading queue, as in a real unload. It must not wait for the frame, which
        // stands still until the release further down; otherwise the test would hang.
        item->willUnload();
        item->unload();
    });
    EXPECT_TRUE(item->isUnloaded());
    // The item already counts as unloaded, yet the tiles live on through the frame's reference.
    EXPECT_FALSE(watched.expired());

    // The frame ends its draw and hands the reference back; the tiles end on the loading thread.
    framePause.release();
    frame.join();
    // The queue works in order, so this empty block comes after the release that the frame handed
    // over, and when it returns the tiles have ended.
    loader->sync([] {});
    EXPECT_TRUE(watched.expired());
    std::lock_guard lock(ThreadNotingTiles::mutex);
    // Had the frame dropped the reference itself, the id of the frame's thread would stand here.
    EXPECT_EQ(ThreadNotingTiles::endedOn, loaderThread);
}
