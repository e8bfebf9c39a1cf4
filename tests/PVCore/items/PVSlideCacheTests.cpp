// Slide previews and thumbnails in a package written by the test, rendered by the preview engine
// (slides without pictures: the stage colour): their sizes, the time they are rendered at, their files in "Cache" and how the
// files are read, replaced and confined; the slide FIFO cache, the model-object FIFO cache, and both
// emptied of a document that goes, on the main thread or a worker.
#include "SlideTestSupport.h"

#include <PVCore/document/PVCacheFileRef.h>
#include <PVCore/document/PVImageIO.h>
#include <PVCore/items/PVImageItem.h>
#include <PVCore/model/PVColor.h>

#include <tests/support/ImageFixtures.h>
#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using platform::URL;

namespace {

// The slide cache is static and outlives a test, so it is emptied on both sides. The destructor's
// body runs before the members and the base go, so the lists are emptied while the fixture's
// document still exists.
class SlidePreviews : public pvtest::PackageTest {
protected:
    SlidePreviews() { PVSlideFifoCache::purge(); }
    ~SlidePreviews() override { PVSlideFifoCache::purge(); }

    // Builds a reference as if the document had copied the file into its cache folder, without
    // copying anything. The name is passed with a leading "/", the form in which slides store it.
    std::shared_ptr<PVCacheFileRef> cacheRef(const std::string& name) {
        auto fileRef = PVFileRef::fileRefWithURL<PVCacheFileRef>(URL::fileURLWithPath((cacheFolder() / name).string()));
        fileRef->didCopyFileToCacheFolderOfDocument(document, "/" + name);
        return fileRef;
    }

    // Each entry in its times is one rendering, which is how the tests tell a new rendering from a
    // picture held in memory or read from a file.
    pvtest::RecordingRenderer renderer{*document};
};

// Compares the middle pixel, skipping alpha in byte 0. The tolerance of 3 leaves room for what
// JPEG compression does to a flat colour in pictures read back from their files.
void expectColorNear(const platform::image::Image& image, uint8_t red, uint8_t green, uint8_t blue) {
    const auto pixel = pvtest::pixelAt(image, image.width() / 2, image.height() / 2);
    EXPECT_NEAR(pixel[1], red, 3);
    EXPECT_NEAR(pixel[2], green, 3);
    EXPECT_NEAR(pixel[3], blue, 3);
}

TEST_F(SlidePreviews, SizesFollowTheStage) {
    struct Case {
        int64_t width, height;
        // The longer side is 480 for previews and 128 for thumbnails: 1920 x 1080 gives 480 * 9 /
        // 16 = 270 and 128 * 9 / 16 = 72, and 1024 x 768 gives 360 and 96.
        size_t previewWidth, previewHeight, thumbnailWidth, thumbnailHeight;
    };
    for (const Case c : {Case{1920, 1080, 480, 270, 128, 72}, Case{1024, 768, 480, 360, 128, 96}}) {
        setStage(c.width, c.height);
        auto slide = addSlide();
        // The thumbnail is asked for first and makes the preview on its way, so the low-level
        // getter, which returns what is held, already finds one.
        auto thumbnail = slide->thumbnail();
        auto preview = slide->previewLowLevel();
        ASSERT_NE(thumbnail, nullptr);
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->width(), c.previewWidth);
        EXPECT_EQ(preview->height(), c.previewHeight);
        EXPECT_EQ(thumbnail->width(), c.thumbnailWidth);
        EXPECT_EQ(thumbnail->height(), c.thumbnailHeight);
        EXPECT_EQ(slide->preview(), preview);  // held: nothing rendered again
    }
    // One rendering for each of the two slides, although each was asked for both a thumbnail and a
    // preview.
    EXPECT_EQ(renderer.times.size(), 2u);
}

TEST_F(SlidePreviews, RenderedAtTheMiddleOfTheSlideAndSavedInCache) {
    addSlide();
    auto slide = addSlide();
    // The tested slide has index 1, so it runs from 10 to the next checkpoint at 16 and is
    // rendered at (10 + 16) / 2 = 13. The slide added before it is there to give it that index.
    document->checkpoints = {{1, 10.0}, {2, 16.0}};
    ASSERT_NE(slide->preview(), nullptr);
    ASSERT_EQ(renderer.times, std::vector<double>{13.0});

    const std::string name = "/PVSlide-preview-" + slide->uuid() + ".jpg";
    ASSERT_NE(slide->previewFile(), nullptr);
    EXPECT_EQ(slide->previewFile()->cacheFilename(), name);  // the "/" kept
    EXPECT_EQ(slide->previewFile()->parentElement(), slide);
    // The reference is also part of the slide's saved dictionary, so a reopened document can find
    // the file again.
    EXPECT_EQ(slide->plist().get("previewFile").get("cacheFilename").asString(), name);
    // The leading "/" has to be cut off: joined as it stands, it would count as an absolute path
    // and replace the cache folder.
    const fs::path file = cacheFolder() / name.substr(1);
    ASSERT_TRUE(fs::is_regular_file(file));
    auto read = PVImageIO::newImageForFile(file.string());
    ASSERT_NE(read, nullptr);
    expectColorNear(*read, pvtest::RecordingRenderer::kRed, pvtest::RecordingRenderer::kGreen,
                    pvtest::RecordingRenderer::kBlue);
    // Nothing is left waiting in the document's file group once the preview has been returned.
    EXPECT_TRUE(document->fileIOGroup()->isEmpty());

    // The next time the file serves; a held file reference whose file went is logged and made anew.
    slide->purgeCacheImages();
    ASSERT_NE(slide->preview(), nullptr);
    // Still one rendering: the purge dropped the image from memory, and the saved file supplied it
    // again.
    EXPECT_EQ(renderer.times.size(), 1u);
    slide->purgeCacheImages();
    fs::remove(file);
    pvtest::LogCapture log;
    ASSERT_NE(slide->preview(), nullptr);
    EXPECT_TRUE(log.contains("failed for " + file.string()));
    EXPECT_EQ(renderer.times.size(), 2u);
    EXPECT_TRUE(fs::is_regular_file(file));
}

TEST_F(SlidePreviews, ThePreviewEngineRendersTheSlideIntoItsCacheFile) {
    PVSlide::setPreviewRenderer(nullptr);  // the renderer a show without a test hook has
    auto slide = addSlide();
    // An image whose file is missing is logged and left out; the stage still renders.
    auto image = PVModelElement::make<PVImageItem>(document, slide);
    // The item has no file reference at all, so the engine meets a picture it cannot load while it
    // draws the slide.
    slide->insertObjectInVisualItemsAtIndex(image, 0);
    auto preview = slide->preview();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->width(), 480u);
    EXPECT_EQ(preview->height(), 270u);
    expectColorNear(*preview, pvtest::RecordingRenderer::kRed, pvtest::RecordingRenderer::kGreen,
                    pvtest::RecordingRenderer::kBlue);
    // The corner is opaque, so the stage colour covers the whole bitmap and not just its middle.
    EXPECT_EQ(pvtest::pixelAt(*preview, 0, 0)[0], 255);
    ASSERT_NE(slide->previewFile(), nullptr);
    const fs::path file = cacheFolder() / ("PVSlide-preview-" + slide->uuid() + ".jpg");
    ASSERT_TRUE(fs::is_regular_file(file));
    auto read = PVImageIO::newImageForFile(file.string());
    ASSERT_NE(read, nullptr);
    expectColorNear(*read, pvtest::RecordingRenderer::kRed, pvtest::RecordingRenderer::kGreen,
                    pvtest::RecordingRenderer::kBlue);
    // The recording renderer was taken out above; an entry here would mean that the picture came
    // from it and not from the preview engine.
    EXPECT_TRUE(renderer.times.empty());
}

TEST_F(SlidePreviews, ThumbnailsShowThePreviewOnTheStageColour) {
    // Previews in one colour that differs from the red stage: the thumbnail's middle shows them.
    PVSlide::setPreviewRenderer([](const PVSlide&, double, VQBitmapContext& bitmap) {
        for (unsigned long y = 0; y < bitmap.height(); ++y) {
            // Rows are reached through rowBytes, because a row may be longer than four times the
            // width.
            uint8_t* row = bitmap.buffer() + y * bitmap.rowBytes();
            for (unsigned long x = 0; x < bitmap.width(); ++x) {
                // Alpha comes first in each pixel; 255 makes the preview opaque, so nothing of the
                // stage colour can show through it.
                row[4 * x] = 255;
                row[4 * x + 1] = pvtest::RecordingRenderer::kRed;
                row[4 * x + 2] = pvtest::RecordingRenderer::kGreen;
                row[4 * x + 3] = pvtest::RecordingRenderer::kBlue;
            }
        }
        return true;
    });
    document->settings()->setBackgroundColor(PVColor::colorWithRed(1, 0, 0, 1));
    setStage(1024, 1024);
    auto slide = addSlide();
    auto thumbnail = slide->thumbnail();
    ASSERT_NE(thumbnail, nullptr);
    expectColorNear(*thumbnail, pvtest::RecordingRenderer::kRed, pvtest::RecordingRenderer::kGreen,
                    pvtest::RecordingRenderer::kBlue);
    const fs::path file = cacheFolder() / ("PVSlide-thumbnail-" + slide->uuid() + ".jpg");
    EXPECT_TRUE(fs::is_regular_file(file));

    // A thumbnail file without an image in memory does not need an update.
    slide->purgeCacheImages();
    EXPECT_FALSE(slide->thumbnailNeedsUpdate());
    EXPECT_TRUE(slide->previewNeedsUpdate());
    // The settings' update drops every slide's images and files.
    document->settings()->update();
    // With the file gone as well as the image, the thumbnail needs an update again.
    EXPECT_TRUE(slide->thumbnailNeedsUpdate());
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(SlidePreviews, ReferencesOutsideThePatternOrTheCacheFolderDeleteNothing) {
    // The canary lies outside the cache folder. Together the three names cover a real file in the
    // folder that does not match the pattern, a matching link that leads to the canary, and a
    // matching link to a file elsewhere in the package.
    const fs::path canary = scratch / "PVSlide-preview-canary.jpg";
    pvtest::writeFile(canary, "canary");
    pvtest::writeFile(cacheFolder() / "notes.jpg", "kept");
    pvtest::writeFile(package() / "Files/photo.jpg", "kept");
    fs::create_symlink(canary, cacheFolder() / "PVSlide-preview-out.jpg");
    fs::create_symlink(package() / "Files/photo.jpg", cacheFolder() / "PVSlide-preview-in.jpg");
    auto slide = addSlide();
    pvtest::LogCapture log;
    for (const char* name : {"notes.jpg", "PVSlide-preview-out.jpg", "PVSlide-preview-in.jpg"}) {
        // Each reference is tried in two ways: dropping it as outdated, which would delete the
        // file, and loading the preview from it. The first way clears the reference, so it has to
        // be set again for the second. Both must end with no reference held.
        slide->setPreviewFile(cacheRef(name));
        slide->setPreviewFileNeedsUpdate();
        EXPECT_EQ(slide->previewFile(), nullptr) << name;
        slide->setPreviewFile(cacheRef(name));
        slide->loadPreviewFile();
        EXPECT_EQ(slide->previewLowLevel(), nullptr) << name;
        EXPECT_EQ(slide->previewFile(), nullptr) << name;
    }
    EXPECT_TRUE(log.contains("WARNING trying to delete file: " + (cacheFolder() / "notes.jpg").string()));
    EXPECT_TRUE(log.contains("WARNING trying to delete file: " + (cacheFolder() / "PVSlide-preview-in.jpg").string()));
    EXPECT_TRUE(fs::is_regular_file(canary));
    EXPECT_TRUE(fs::is_regular_file(cacheFolder() / "notes.jpg"));
    EXPECT_TRUE(fs::is_regular_file(package() / "Files/photo.jpg"));
    // The link itself must be left too, not just the photo it leads to; is_symlink looks at the
    // link without following it.
    EXPECT_TRUE(fs::is_symlink(cacheFolder() / "PVSlide-preview-in.jpg"));
}

TEST_F(SlidePreviews, NoPreviewWithoutAStageOfOnePixelOrADocument) {
    auto slide = addSlide();
    // The scale is 480 / 2000 = 0.24, so the width comes to less than one pixel and there is no
    // bitmap to draw into.
    setStage(1, 2000);  // fits into 0.24 x 480
    pvtest::LogCapture log;
    EXPECT_EQ(slide->preview(), nullptr);
    EXPECT_EQ(slide->thumbnail(), nullptr);
    EXPECT_EQ(slide->previewFile(), nullptr);
    EXPECT_TRUE(renderer.times.empty());
    // A refused preview leaves no trace: no rendering, no reference and no file.
    EXPECT_TRUE(fs::is_empty(cacheFolder()));


    auto loose = PVSlide::slideWithDocument(nullptr, nullptr);
    EXPECT_EQ(loose->preview(), nullptr);
    // The fixture began with an empty list, so at most one entry can be there. The bound leaves
    // open whether a slide without a preview is listed.
    EXPECT_TRUE(PVSlideFifoCache::previewCacheSlides().size() <= 1);
}

TEST_F(SlidePreviews, TheSlideFifoCacheKeepsTheNewestPreviews) {
    setStage(96, 54);
    std::vector<std::shared_ptr<PVSlide>> slides;
    // The list holds 64 slides, so the 65th pushes out the first. Asking for a thumbnail makes the
    // preview as well and lists the slide.
    for (int i = 0; i < 65; ++i) {
        slides.push_back(addSlide());
        ASSERT_NE(slides.back()->thumbnail(), nullptr);
    }
    // The low-level getters are used for checking, because preview() would render a purged slide
    // again and change the order of the list.
    EXPECT_EQ(slides[0]->previewLowLevel(), nullptr);
    EXPECT_EQ(slides[0]->thumbnailLowLevel(), nullptr);
    for (int i = 1; i < 65; ++i) ASSERT_NE(slides[i]->previewLowLevel(), nullptr) << i;
    EXPECT_EQ(PVSlideFifoCache::previewCacheSlides().size(), 64u);

    // Asking again for a listed slide moves it to the newest end and purges nothing.
    slides[1]->preview();
    EXPECT_EQ(PVSlideFifoCache::previewCacheSlides().back(), slides[1]);
    for (int i = 1; i < 65; ++i) ASSERT_NE(slides[i]->previewLowLevel(), nullptr) << i;
    // The next new one purges the oldest, now slide 2.
    slides[0]->preview();
    // The order was 2 to 64 and then 1, so listing slide 0 again makes 65 entries and drops slide
    // 2.
    EXPECT_EQ(slides[2]->previewLowLevel(), nullptr);
    EXPECT_NE(slides[1]->previewLowLevel(), nullptr);

    // Visual items take the thumbnail list.
    PVSlideFifoCache::setThumbnailCacheSize(2);
    std::vector<std::shared_ptr<pvtest::SizedItem>> items;
    for (int i = 0; i < 3; ++i) {
        items.push_back(PVModelElement::make<pvtest::SizedItem>());
        items.back()->setThumbnailImage(pvtest::solidImage(2, 2, pvtest::kRed));
        PVSlideFifoCache::addVisualItemToThumbnailCache(items.back());
    }
    EXPECT_EQ(items[0]->thumbnailImage(), nullptr);
    EXPECT_NE(items[2]->thumbnailImage(), nullptr);
    // The limit is static like the lists, so it has to be put back for the tests that follow.
    PVSlideFifoCache::setThumbnailCacheSize(PVSlideFifoCache::kDefaultThumbnailCacheSize);
}

// An element that counts its purges (thread-safely: they come on the main queue).
class PurgeCounter : public PVModelElement {
public:
    void purgeCachedData() override { ++purges; }
    std::atomic<int> purges{0};

protected:
    std::shared_ptr<PVModelElement> newInstance() const override { return platform::make<PurgeCounter>(); }
};

TEST(PVModelObjectFifoCache, TheOldestObjectIsPurgedOnTheMainQueue) {
    // The list is shared by the whole process; the exact counts below hold only if it starts empty
    // and no earlier purge is still waiting.
    PVModelObjectFifoCache::purgeCachedDataOfAllObjects();
    pvtest::drainBackgroundWork();
    std::vector<std::shared_ptr<PurgeCounter>> objects;
    // 300 objects fit without a purge; the next one is the first to push another out.
    for (int i = 0; i < 300; ++i) {
        objects.push_back(PVModelElement::make<PurgeCounter>());
        PVModelObjectFifoCache::addModelObject(objects.back());
    }
    EXPECT_EQ(PVModelObjectFifoCache::modelObjectCache().size(), 300u);
    std::weak_ptr<PurgeCounter> first = objects[0];
    // Gives up the test's own hold on the oldest object, so its life depends on the cache alone.
    // The indexes move down by one: objects[0] is now the second object added.
    objects.erase(objects.begin());

    PVModelObjectFifoCache::addModelObject(PVModelElement::make<PurgeCounter>());
    const auto listed = PVModelObjectFifoCache::modelObjectCache();
    EXPECT_EQ(listed.size(), 300u);
    EXPECT_EQ(listed.front(), objects[0]);
    // The scheduled purge keeps the object alive until the main queue runs it.
    ASSERT_FALSE(first.expired());
    // The object has left the list but is not purged yet, since the purge runs only when the main
    // queue is pumped.
    EXPECT_EQ(first.lock()->purges, 0);
    // Pumps until nothing is left to run; the finished purge then lets go of the last reference.
    while (platform::RunLoop::main().pump()) {
    }
    EXPECT_TRUE(first.expired());

    // Adding a listed object again moves it: the next trim takes the one after it.
    PVModelObjectFifoCache::addModelObject(objects[0]);
    PVModelObjectFifoCache::addModelObject(PVModelElement::make<PurgeCounter>());
    PVModelObjectFifoCache::modelObjectCache();
    while (platform::RunLoop::main().pump()) {
    }
    // objects[0] was the oldest until it was added again, which left objects[1] at the front for
    // the purge.
    EXPECT_EQ(objects[0]->purges, 0);
    EXPECT_EQ(objects[1]->purges, 1);
    PVModelObjectFifoCache::purgeCachedDataOfAllObjects();
    pvtest::drainBackgroundWork();
    // objects[2] was still listed, so it gets its one purge from the call that empties the list.
    EXPECT_EQ(objects[2]->purges, 1);
}

// A destroyed document leaves nothing of its own listed in either cache, whichever thread drops it.
TEST_F(SlidePreviews, ADocumentThatGoesLeavesNothingListed) {
    for (bool onWorker : {false, true}) {
        SCOPED_TRACE(onWorker ? "destroyed on a worker" : "destroyed on the main thread");
        // A second document that stays alive: its slide must remain listed, with its preview, when
        // the other document goes.
        auto other = PVDocument::make();
        auto kept = PVSlide::slideWithDocument(other, other);
        kept->setPreview(pvtest::solidImage(2, 2, pvtest::kRed));
        PVSlideFifoCache::addSlideToPreviewCache(kept);

        auto doomed = PVDocument::make<pvtest::TimedDocument>();
        doomed->setFileURL(URL::fileURLWithPath(package().string()));
        // The test holds the slide and the item itself, so they outlive their document and can be
        // looked at afterwards.
        auto slide = PVSlide::slideWithDocument(doomed, doomed);
        doomed->setSlides({slide});
        auto item = PVModelElement::make<pvtest::SizedItem>();
        slide->insertObjectInVisualItemsAtIndex(item, 0);
        ASSERT_NE(slide->preview(), nullptr);
        item->setThumbnailImage(pvtest::solidImage(2, 2, pvtest::kRed));
        PVSlideFifoCache::addVisualItemToThumbnailCache(item);
        PVModelObjectFifoCache::addModelObject(item);
        // Makes sure that the item really is listed; its absence at the end would prove nothing
        // otherwise.
        ASSERT_EQ(PVModelObjectFifoCache::modelObjectCache().back(), item);

        if (onWorker) {
            // The reference is moved into the lambda, so the reset on the worker is what drops it
            // there; mutable is needed to reset a captured pointer. The join comes before any
            // check.
            std::thread([doomed = std::move(doomed)]() mutable { doomed.reset(); }).join();
        } else {
            doomed.reset();
        }
        // Lets work that was passed on to other queues finish, so both ways of dropping the
        // document are checked in the same state.
        pvtest::drainBackgroundWork();
        EXPECT_EQ(slide->document(), nullptr);
        EXPECT_EQ(slide->previewLowLevel(), nullptr);
        EXPECT_EQ(item->thumbnailImage(), nullptr);
        EXPECT_EQ(PVSlideFifoCache::previewCacheSlides(), std::vector<std::shared_ptr<PVSlide>>{kept});
        EXPECT_TRUE(PVSlideFifoCache::thumbnailCacheItems().empty());
        // Looks for the item alone, because this list may hold other objects as well.
        for (const auto& object : PVModelObjectFifoCache::modelObjectCache()) EXPECT_NE(object, item);
        EXPECT_NE(kept->previewLowLevel(), nullptr);
        // Takes the kept slide out, so the second round again finds exactly one slide in the list.
        PVSlideFifoCache::purge();
    }
}

}  // namespace
