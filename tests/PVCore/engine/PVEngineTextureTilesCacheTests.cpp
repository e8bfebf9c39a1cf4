// PVEngineTextureTilesCache: keys, the look-up window and its nearest-scale rule, storing and
// removing, the still-needed test, the proposed scale, and use from two threads at once.
#include <PVCore/document/PVAbsoluteFileRef.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/engine/PVEngineTextureTilesCache.h>
#include <PVCore/engine/PVProposedScale.h>
#include <PVCore/items/PVImageItem.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/items/PVTitleItem.h>
#include <PVCore/model/PVTransform.h>

#include <Platform/gl/Context.h>

#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

// These tests store texture tiles in a cache and check which of them a look-up gives back. An
// entry is found by share group, then file path, then scale in whole percent. Tiles made by the
// fixture have no contexts, so they are stored and looked up in group 0. The still-needed tests
// compare tiles with a preload slide, either written out by hand or built from slide items through
// their proposed scales. Every test gets a new cache, so no entry carries over from one to the
// next.
class TilesCacheTest : public testing::Test {
protected:
    // Tiles of a scale, with no contexts (nothing is uploaded here).
    std::shared_ptr<PVTextureTiles> tiles(double scale) {
        auto made = platform::make<PVTextureTiles>();
        // The first two null pointers are the contexts, as the share-group test shows. Leaving
        // them out is what puts these tiles in group 0.
        made->initWithWidth(10, 10, scale, nullptr, nullptr, nullptr);
        return made;
    }
    static std::shared_ptr<PVFileRef> file(const std::string& path) {
        return PVFileRef::fileRefWithPath<PVAbsoluteFileRef>(path);
    }

    pvtest::LogCapture quiet;  // tiles without a load context say so
    PVEngineTextureTilesCache cache;
    std::shared_ptr<PVFileRef> photo = file("/shows/a/photo.jpg");
};

}  // namespace

TEST_F(TilesCacheTest, KeysAreThePathAndTheScaleInWholePercent) {
    EXPECT_EQ(PVEngineTextureTilesCache::keyForFileRef(photo), "/shows/a/photo.jpg");
    EXPECT_EQ(PVEngineTextureTilesCache::keyForFileRef(nullptr), std::nullopt);
    // Percentages round to the nearest: 0.504 is 50.4 and gives "50", 0.506 is 50.6 and gives
    // "51". NaN becomes "0", and a percentage too large for an int is held at the largest 32-bit
    // value, so every scale here has a key.
    const std::pair<double, const char*> scales[] = {{0.5, "50"}, {0.504, "50"}, {0.506, "51"}, {1.0, "100"},
                                                     {0, "0"},    {NAN, "0"},    {1e300, "2147483647"}};
    for (const auto& [scale, key] : scales) EXPECT_EQ(PVEngineTextureTilesCache::keyForScale(scale), key) << scale;
}

TEST_F(TilesCacheTest, ALookUpTakesTheNearestStoredScaleWithinTheWindow) {
    struct Case {
        double stored, asked;
        bool found;
    };
    // With 1 asked for, the window runs from 0.9 to 2.0 and both ends belong to it; 0.89 and 2.01
    // just miss. A NaN request finds nothing even though tiles are stored.
    const Case window[] = {{0.89, 1, false}, {0.9, 1, true}, {2.0, 1, true}, {2.01, 1, false}, {1, NAN, false}};
    for (const Case& c : window) {
        SCOPED_TRACE(c.stored);
        // Without this the 0.9 and 2.0 tiles of earlier rows would still answer the 2.01 row,
        // which expects nothing.
        cache.removeAllTextureTiles();
        auto stored = tiles(c.stored);
        cache.setTextureTiles(stored, photo);
        EXPECT_EQ(cache.textureTilesForFileRef(photo, c.asked, 0), c.found ? stored : nullptr);
    }
    cache.removeAllTextureTiles();
    auto half = tiles(0.5), whole = tiles(1.0);
    cache.setTextureTiles(whole, photo);
    cache.setTextureTiles(half, photo);
    EXPECT_EQ(cache.textureTiles(0).at("/shows/a/photo.jpg").size(), 2u) << "under \"50\" and \"100\"";
    // 0.5 is 0.05 away and 1.0 is 0.45 away, so the smaller scale wins here; for 0.9 below, 1.0 is
    // the nearer at 0.1 against 0.4.
    EXPECT_EQ(cache.textureTilesForFileRef(photo, 0.55, 0), half);
    EXPECT_EQ(cache.textureTilesForFileRef(photo, 0.9, 0), whole);
    EXPECT_EQ(cache.textureTilesForFileRef(file("/shows/a/other.jpg"), 1, 0), nullptr);
    EXPECT_EQ(cache.textureTilesForFileRef(nullptr, 1, 0), nullptr);
    // Equally near: the larger wins, whatever was stored first.
    auto below = tiles(0.9375), above = tiles(1.0625);
    // Both scales are exact in binary and lie 1/16 from 1.0, so this is a true tie, and they have
    // separate keys, "94" and "106". The larger goes in first, so a rule that let the last one
    // stored win would fail.
    cache.setTextureTiles(above, file("/t"));
    cache.setTextureTiles(below, file("/t"));
    EXPECT_EQ(cache.textureTilesForFileRef(file("/t"), 1.0, 0), above);
}

TEST_F(TilesCacheTest, StoringReplacesByScaleKeyAndRemovingTakesTheTilesKey) {
    // 50.4 and 50.3 percent both round to "50", so the two share one slot under the photo.
    auto first = tiles(0.504), second = tiles(0.503);
    cache.setTextureTiles(first, photo);
    cache.setTextureTiles(second, photo);
    EXPECT_EQ(cache.textureTilesForFileRef(photo, 0.5, 0), second) << "same key \"50\": replaced";
    cache.setTextureTiles(nullptr, photo);
    EXPECT_EQ(cache.textureTilesForFileRef(photo, 0.5, 0), second) << "no tiles touch only the key \"0\"";
    cache.setTextureTiles(tiles(1), nullptr);
    EXPECT_EQ(cache.textureTiles(0).size(), 1u) << "no file, nothing stored";

    // Removal goes by the scale key of the tiles passed in, not by which object they are. These
    // would be under "90", which is empty, so the entry under "50" survives.
    cache.removeTextureTiles(tiles(0.9), photo);
    EXPECT_EQ(cache.textureTilesForFileRef(photo, 0.5, 0), second) << "nothing under \"90\"";
    // A different object from the stored one, whose scale is 0.503, but its key is "50" as well,
    // and that is enough to remove it.
    cache.removeTextureTiles(tiles(0.5), photo);
    EXPECT_EQ(cache.textureTilesForFileRef(photo, 0.5, 0), nullptr);
    // Code that walks the result of textureTiles must therefore accept a path with no tiles under
    // it. Only emptying the cache drops the paths too.
    EXPECT_EQ(cache.textureTiles(0).count("/shows/a/photo.jpg"), 1u) << "the file's dictionary stays";
    cache.setTextureTiles(first, file("/x"));
    cache.removeAllTextureTiles();
    EXPECT_TRUE(cache.textureTiles(0).empty());
    EXPECT_EQ(PVEngineTextureTilesCache::sharedCache(), PVEngineTextureTilesCache::sharedCache());
}

// OpenGL textures can be used only in contexts that share objects, so tiles of one share group
// must not be handed to a caller drawing in another.
TEST_F(TilesCacheTest, EntriesStayWithinTheShareGroupOfTheirContexts) {
    auto show = platform::gl::Context::makeOffscreen();
    auto preview = platform::gl::Context::makeOffscreen();
    ASSERT_TRUE(show && preview);
    // A context made with makeShared joins the group of the one it came from, while the two made
    // separately above each have their own.
    auto showLoading = show->makeShared();
    ASSERT_TRUE(showLoading);
    EXPECT_EQ(showLoading->shareGroup(), show->shareGroup());
    EXPECT_NE(preview->shareGroup(), show->shareGroup());

    auto showTiles = platform::make<PVTextureTiles>();
    showTiles->initWithWidth(10, 10, 0.5, show, showLoading, nullptr);
    cache.setTextureTiles(showTiles, photo);
    EXPECT_EQ(cache.textureTilesForFileRef(photo, 0.5, show->shareGroup()), showTiles);
    EXPECT_EQ(cache.textureTilesForFileRef(photo, 0.5, preview->shareGroup()), nullptr);
    // Group 0 is a group like the others, for tiles without contexts; asking for it does not
    // search all groups.
    EXPECT_EQ(cache.textureTilesForFileRef(photo, 0.5, 0), nullptr);

    // The same file and scale in the other group is an entry of its own.
    auto previewTiles = platform::make<PVTextureTiles>();
    previewTiles->initWithWidth(10, 10, 0.5, preview, preview->makeShared(), nullptr);
    cache.setTextureTiles(previewTiles, photo);
    EXPECT_EQ(cache.textureTilesForFileRef(photo, 0.5, show->shareGroup()), showTiles);
    // Path and scale key are the same for both tiles, so this shows that removal also goes by the
    // group of the tiles passed in.
    cache.removeTextureTiles(showTiles, photo);
    EXPECT_EQ(cache.textureTilesForFileRef(photo, 0.5, preview->shareGroup()), previewTiles);
    // Stored again so that both groups are filled when one of them is cleared below.
    cache.setTextureTiles(showTiles, photo);
    cache.removeAllTextureTilesOfShareGroup(preview->shareGroup());
    EXPECT_EQ(cache.textureTilesForFileRef(photo, 0.5, preview->shareGroup()), nullptr);
    EXPECT_EQ(cache.textureTilesForFileRef(photo, 0.5, show->shareGroup()), showTiles);
    // The cache belongs to the fixture and outlives this test's local context pointers, so its
    // references to the tiles are dropped while those are still held.
    cache.removeAllTextureTiles();
}

TEST_F(TilesCacheTest, TilesAreStillNeededWhenThePreloadSlideShowsTheFileAtASimilarScale) {
    std::shared_ptr<const platform::text::AttributedString> text = platform::text::AttributedString::make("Hello");
    struct Case {
        const char* name;
        double tilesScale;
        PVEngineTextureTilesCache::PreloadSlide slide;
        bool needed;
    };
    // The slide's scale must reach 0.9 times that of the tiles. Against 1.0 the limit is 0.9, so
    // 0.95 passes and 0.8 does not; against 1.5 it is 1.35, so 1.0 fails. Any picture on the slide
    // may match, not just the first. No slide and a slide without pictures both mean the tiles can
    // go.
    const Case cases[] = {
        {"same file, 0.95 of 1.0", 1.0, std::vector<PVEnginePreloadPicture>{{"/shows/a/photo.jpg", nullptr, 0.95}}, true},
        {"same file, 0.8 of 1.0", 1.0, std::vector<PVEnginePreloadPicture>{{"/shows/a/photo.jpg", nullptr, 0.8}}, false},
        {"1.0 is below 0.9 x 1.5", 1.5, std::vector<PVEnginePreloadPicture>{{"/shows/a/photo.jpg", nullptr, 1.0}}, false},
        {"another file", 1.0, std::vector<PVEnginePreloadPicture>{{"/shows/a/other.jpg", nullptr, 1.0}}, false},
        {"the second item", 1.0,
         std::vector<PVEnginePreloadPicture>{{"/x.png", nullptr, 1.0}, {"/shows/a/photo.jpg", nullptr, 2.0}}, true},
        {"no preload slide (end of show)", 1.0, std::nullopt, false},
        {"an empty slide", 1.0, std::vector<PVEnginePreloadPicture>{}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cache.engineStillNeedsTextureTiles(tiles(c.tilesScale), photo, c.slide), c.needed) << c.name;
    }
    // The slide is the one that matched the photo in the first case, so the missing file alone
    // makes the answer no.
    EXPECT_FALSE(cache.engineStillNeedsTextureTiles(tiles(1), nullptr, cases[0].slide));
    // Titles match by their text.
    const PVEngineTextureTilesCache::PreloadSlide titles =
        std::vector<PVEnginePreloadPicture>{{"/Files/title-1.png", text, 2.0}};
    // The text is a separate object from the one on the slide, so equal content is what counts.
    // The scale rule holds as well: for tiles of 3 the limit is 2.7, and the slide's 2.0 falls
    // short.
    EXPECT_TRUE(cache.engineStillNeedsTextureTiles(tiles(2), *platform::text::AttributedString::make("Hello"), titles));
    EXPECT_FALSE(cache.engineStillNeedsTextureTiles(tiles(2), *platform::text::AttributedString::make("Bye"), titles));
    EXPECT_FALSE(cache.engineStillNeedsTextureTiles(tiles(3), *platform::text::AttributedString::make("Hello"), titles));
}

TEST(ProposedScale, ImagesAtTheirLargestZoomUpTo1TitlesAtTheirImageScale) {
    using Kind = PVProposedScaleItemKind;
    struct Case {
        PVProposedScaleItem item;
        double backing, stageScaleFactor, scale;
    };
    // For an image the result is largest zoom x backing x stage factor: 2 x 1 x 0.4 = 0.8, while 5
    // x 0.4 = 2 is cut to 1. Zero is raised to the minimum and NaN gives 1. A title ignores its
    // zoom and may exceed 1, but an infinite image scale falls back to 1. Movies and other items
    // give 1 whatever their numbers.
    const Case cases[] = {
        {{Kind::Image, 2, 1}, 1, 0.4, 0.8},
        {{Kind::Image, 5, 1}, 1, 0.4, 1},
        {{Kind::Image, 0.5, 1}, 2, 0.5, 0.5},
        {{Kind::Image, 0, 1}, 1, 1, kMinimumProposedScale},
        {{Kind::Image, NAN, 1}, 1, 1, 1},
        {{Kind::Title, 7, 2}, 1, 0.4, 2},
        {{Kind::Title, 1, INFINITY}, 1, 1, 1},
        {{Kind::Movie, 0.1, 3}, 1, 0.4, 1},
        {{Kind::Other, 0.1, 3}, 1, 0.4, 1},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(PVProposedScaleForVisualItem(c.item, c.backing, c.stageScaleFactor), c.scale)
            << int(c.item.kind) << " " << c.item.maxZoom;
}

// The engine hands over the slide at its preload index; the items' files, texts and proposed scales
// decide.
TEST_F(TilesCacheTest, ThePreloadSlideComesFromTheSlidesItems) {
    auto image = PVModelElement::make<PVImageItem>();
    PVVisualItem::Transforms transforms;
    // The larger zoom comes second, so taking the first transform would give 0.5 x 0.4 = 0.2
    // instead of the 0.5 expected below.
    for (double zoom : {0.5, 1.25}) {
        auto transform = PVModelElement::make<PVTransform>();
        transform->setZoom(zoom);
        transforms.push_back(transform);
    }
    image->setAtomic_transforms(transforms);
    image->setFileRef(photo);
    auto title = PVModelElement::make<PVTitleItem>();
    title->setAtomic_text(platform::text::AttributedString::make("Hello"));
    title->setAtomic_cachedImageFile(PVFileRef::fileRefWithPath<PVMediaFileRef>("/shows/a/Files/title-1.png"));
    title->setCachedImageScale(2);
    auto slide = PVModelElement::make<PVSlide>();
    slide->setVisualItems({image, title});

    EXPECT_DOUBLE_EQ(PVProposedScaleForVisualItem(*image, 1, 0.4), 0.5) << "max zoom 1.25 x 0.4";
    EXPECT_DOUBLE_EQ(PVProposedScaleForVisualItem(*title, 1, 0.4), 2);
    const auto preload = PVEngineTextureTilesCache::preloadSlideWithSlide(slide, 1, 0.4);
    // The checks below dereference the optional and index its pictures, so the test must stop here
    // if either is missing.
    ASSERT_TRUE(preload.has_value());
    ASSERT_EQ(preload->size(), 2u);
    EXPECT_EQ((*preload)[0].path, "/shows/a/photo.jpg");
    EXPECT_EQ((*preload)[1].path, "/shows/a/Files/title-1.png");
    ASSERT_NE((*preload)[1].text, nullptr);
    EXPECT_TRUE(cache.engineStillNeedsTextureTiles(tiles(0.5), photo, preload));
    EXPECT_FALSE(cache.engineStillNeedsTextureTiles(tiles(1), photo, preload)) << "0.5 is below 0.9 x 1";
    EXPECT_TRUE(cache.engineStillNeedsTextureTiles(tiles(2), *platform::text::AttributedString::make("Hello"), preload));
    // No slide gives an empty optional, the same value that stands for the end of the show in the
    // cases above.
    EXPECT_EQ(PVEngineTextureTilesCache::preloadSlideWithSlide(nullptr, 1, 1), std::nullopt);
}

// The loading queue stores and removes while the engine's clean-up empties the cache on its thread.
TEST_F(TilesCacheTest, TwoThreadsAtOnce) {
    // Made before the thread starts and only read by it, so the cache is the one object both
    // threads change.
    std::vector<std::shared_ptr<PVTextureTiles>> made;
    for (double scale : {0.25, 0.5, 1.0}) made.push_back(tiles(scale));
    std::thread loading([&] {
        for (int i = 0; i < 2000; ++i) {
            const auto& t = made[size_t(i) % made.size()];
            cache.setTextureTiles(t, photo);
            (void)cache.textureTilesForFileRef(photo, t->scale(), 0);
            (void)cache.engineStillNeedsTextureTiles(t, photo, std::nullopt);
            cache.removeTextureTiles(t, photo);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // This can fall between the other thread's store and its look-up. Either loop may then
        // find tiles or nothing, so neither checks its results; the test is about getting through
        // without a crash or a hang.
        if (i % 7 == 0) cache.removeAllTextureTiles();
        (void)cache.textureTilesForFileRef(photo, 0.5, 0);
        (void)cache.textureTiles(0);
    }
    // The thread uses this test's locals and the cache by reference, so it must finish before they
    // go, and the final check needs a cache nobody else is filling.
    loading.join();
    cache.removeAllTextureTiles();
    EXPECT_TRUE(cache.textureTiles(0).empty());
}
