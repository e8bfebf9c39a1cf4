// Slide previews drawn from real pictures: the slide shows alone and unfaded although a dissolve
// brings it in, hidden and unreadable pictures are absent, the settings' background layer lies
// under the slide, the 480 x 270 preview of a 1920 x 1080 stage and its JPEG cache file, and tiles
// another share group left in the tile cache are never taken, and a preview made during a show
// leaves the show's "no model updates" in place.
#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVImageIO.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/engine/PVEngineTextureTilesCache.h>
#include <PVCore/engine/PVPreviewRenderingEngine.h>
#include <PVCore/items/PVImageItem.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/render/PVTextureTiles.h>

#include <Platform/gl/Context.h>
#include <Platform/image/ColorSpace.h>
#include <VQMedia/VQBitmapContext.h>

#include <tests/support/ImageFixtures.h>
#include <tests/support/LogCapture.h>
#include <tests/support/PackageBuilder.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

namespace fs = std::filesystem;
using pvtest::Pixel;

namespace {

constexpr Pixel kRed{255, 230, 20, 20}, kBlue{255, 20, 40, 230}, kGreen{255, 20, 220, 40}, kYellow{255, 240, 220, 10};

class PreviewPictures : public testing::Test {
protected:
    // A 1920 x 1080 stage on a yellow background layer: slide A a red picture in the middle, slide
    // B (brought in by a 4-s dissolve) a blue one there, a hidden green one at the lower left and
    // one whose file is gone at the upper right. Each picture is a quarter of the stage across.
    void SetUp() override {
        builder.stage(1920, 1080);
        const fs::path layer = folder / "layer.png";
        pvtest::writeFile(layer, pvtest::encodePNG(*pvtest::solidImage(1920, 1080, kYellow)));
        builder.document()->settings()->setBackgroundFile(
            PVFileRef::fileRefWithURL<PVMediaFileRef>(platform::URL::fileURLWithPath(layer.string())));
        auto a = builder.addSlide({.duration = 2, .transition = PVTransitionTypeCut, .transitionDuration = 0});
        builder.addPicture(a, {.width = 480, .height = 270, .fill = kRed});
        b = builder.addSlide({.duration = 6, .transition = PVTransitionTypeDissolve, .transitionDuration = 4});
        blue = builder.addPicture(b, {.width = 480, .height = 270, .fill = kBlue});
        auto hidden = builder.addPicture(b, {.width = 480, .height = 270, .fromPosition = {-600, -300},
                                             .toPosition = {-600, -300}, .fill = kGreen});
        hidden->setAtomic_hidden(true);
        auto gone = builder.addPicture(b, {.width = 480, .height = 270, .fromPosition = {600, 300},
                                           .toPosition = {600, 300}, .fill = kGreen});
        fs::remove(gone->fileRef()->path());
    }

    // Renders slide B into a 480 x 270 bitmap at `secondsIn` after its checkpoint.
    std::shared_ptr<VQBitmapContext> render(double secondsIn) {
        auto bitmap = VQBitmapContext::bitmapContextWithBuffer(nullptr, 480, 270, 480 * 4,
                                                               platform::image::ColorSpace::sRGB());
        if (!bitmap) return nullptr;
        const double t = builder.document()->checkpointTimeAtIndex(b->index()) + secondsIn;
        if (!PVPreviewRenderingEngine::renderSlide(*b, t, *bitmap)) return nullptr;
        return bitmap;
    }
    static Pixel at(const VQBitmapContext& bitmap, size_t x, size_t y) {
        const uint8_t* p = bitmap.buffer() + y * bitmap.rowBytes() + x * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    static void expectNear(const Pixel& actual, const Pixel& expected, int tolerance, const char* where) {
        for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(actual[c], expected[c], tolerance) << where << ", byte " << c;
    }
    // Preview pixels: the middle, the hidden picture's place, the missing picture's place.
    void expectSlideB(const VQBitmapContext& bitmap, int tolerance) {
        expectNear(at(bitmap, 240, 135), kBlue, tolerance, "the blue picture, alone and unfaded");
        expectNear(at(bitmap, 90, 210), kYellow, tolerance, "hidden picture: the background layer");
        expectNear(at(bitmap, 390, 60), kYellow, tolerance, "missing picture: the background layer");
        expectNear(at(bitmap, 5, 5), kYellow, tolerance, "corner: the background layer");
    }

    pvtest::LogCapture log;  // the missing picture and the test programs' missing placeholder
    pvtest::TemporaryDirectory folder;
    pvtest::PackageBuilder builder{folder / "Show.pvs"};
    std::shared_ptr<PVSlide> b;
    std::shared_ptr<PVImageItem> blue;
};

}  // namespace

// The phone remote asks for the upcoming slide's preview while the show plays: the preview's
// clean-up must leave the show's "no model updates" in place, and outside a show it changes nothing.
TEST_F(PreviewPictures, APreviewLeavesModelUpdatesAsItFoundThem) {
    const auto document = builder.document();
    auto show = PVPlaybackEngine::make<PVPlaybackEngine>(document, nullptr, std::nullopt, std::nullopt, nullptr, nullptr,
                                                         60.0, 0.0, PVEngineOptionDefault);
    ASSERT_TRUE(show);
    ASSERT_FALSE(document->allowsUpdatingDataModel());
    ASSERT_TRUE(render(1.0));
    EXPECT_FALSE(document->allowsUpdatingDataModel()) << "a preview during the show";
    show->cleanup();
    EXPECT_TRUE(document->allowsUpdatingDataModel()) << "the show's own clean-up allows them again";
    ASSERT_TRUE(render(1.0));
    EXPECT_TRUE(document->allowsUpdatingDataModel()) << "a preview outside a show";
}

TEST_F(PreviewPictures, TheSlideShowsAloneInItsDissolveOverTheBackgroundLayer) {
    for (double secondsIn : {0.5, 2.0, 5.0}) {
        SCOPED_TRACE(secondsIn);
        auto bitmap = render(secondsIn);
        ASSERT_TRUE(bitmap);
        expectSlideB(*bitmap, 2);
    }
    EXPECT_FALSE(log.lines().empty()) << "the unreadable picture is logged";
}

TEST_F(PreviewPictures, TheSlidePreviewOfAFullHDStageIsAQuarterAcrossAndCachedAsJPEG) {
    auto preview = b->preview();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->width(), 480u);
    EXPECT_EQ(preview->height(), 270u);
    const Pixel middle = pvtest::pixelAt(*preview, 240, 135);
    expectNear(middle, kBlue, 3, "preview middle");
    ASSERT_TRUE(b->previewFile());
    const fs::path file = builder.package() / "Cache" / ("PVSlide-preview-" + b->uuid() + ".jpg");
    ASSERT_TRUE(fs::is_regular_file(file));
    auto read = PVImageIO::newImageForFile(file.string());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->width(), 480u);
    expectNear(pvtest::pixelAt(*read, 240, 135), kBlue, 8, "JPEG middle");
    expectNear(pvtest::pixelAt(*read, 90, 210), kYellow, 8, "JPEG hidden picture");
}

TEST_F(PreviewPictures, TilesOfAnotherShareGroupInTheCacheAreNeverTaken) {
    // Tiles of the blue picture's file, never uploaded, on contexts of their own (as a running
    // show's would be), at every scale the preview could ask for.
    auto showContext = platform::gl::Context::makeOffscreen();
    ASSERT_TRUE(showContext);
    auto showLoadContext = showContext->makeShared();
    ASSERT_TRUE(showLoadContext);
    auto cache = PVEngineTextureTilesCache::sharedCache();
    std::vector<std::shared_ptr<PVTextureTiles>> foreign;
    for (double scale : {0.125, 0.25, 0.5, 1.0}) {
        auto tiles = platform::make<PVTextureTiles>();
        tiles->initWithWidth(480, 270, scale, showContext, showLoadContext, nullptr);
        cache->setTextureTiles(tiles, blue->fileRef());
        foreign.push_back(tiles);
    }
    auto bitmap = render(2.0);
    ASSERT_TRUE(bitmap);
    expectSlideB(*bitmap, 2);
    const auto kept = cache->textureTiles(showContext->shareGroup());
    ASSERT_EQ(kept.count(blue->fileRef()->path()), 1u) << "the preview's clean-up leaves the show's tiles";
    EXPECT_EQ(kept.at(blue->fileRef()->path()).size(), foreign.size());
    EXPECT_TRUE(cache->textureTiles(0).empty());
    cache->removeAllTextureTilesOfShareGroup(showContext->shareGroup());
}
