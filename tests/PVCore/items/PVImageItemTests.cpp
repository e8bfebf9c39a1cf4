// PVImageItem: size and orientation from the file, PDF pages, taking a master's content, thumbnails
// made in the background, saved in "Cache", read back from there and colour-corrected at each load,
// readers of one media file taking turns, an item leaving its document mid-load, and thumbnails in
// archives kept in their own format.
#include "SlideTestSupport.h"

#include <PVCore/document/PVAbsoluteFileRef.h>
#include <PVCore/document/PVCacheFileRef.h>
#include <PVCore/document/PVImageIO.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/items/PVImageItem.h>

#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>

#include <VQFoundation/VQFileLock.h>

#include <tests/PVCore/model/PVValuesTestSupport.h>
#include <tests/support/ImageFixtures.h>
#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform::Size;
using platform::URL;
using platform::Value;

namespace {

// Writes small real pictures into a document package, wraps them in image items and checks what
// the items read from them. A thumbnail load runs in the background under the media file's lock,
// hands the picture over on the main loop, and then has a PNG written to the cache and recorded on
// the item. Tests therefore wait for these stages in that order before looking at files. Two tests
// install global hooks, on thumbnail reads and on lock waits, and take them out again before the
// state the hooks capture is gone.
constexpr pvtest::Pixel kOrange{255, 230, 140, 60};

std::shared_ptr<PVMediaFileRef> mediaRef(const fs::path& path) {
    return PVFileRef::fileRefWithURL<PVMediaFileRef>(URL::fileURLWithPath(path.string()));
}

class ImageItems : public pvtest::PackageTest {
protected:
    ImageItems() { document->setAllowsDataModelUndo(true); }

    // Orientation 0 means that no orientation metadata is written at all, which differs from
    // writing the value 1.
    fs::path writeJPEG(const std::string& name, size_t width = 64, size_t height = 48, int orientation = 0) {
        auto bytes = pvtest::encodeJPEG(*pvtest::solidImage(width, height, kOrange));
        if (orientation) bytes = pvtest::withMetadata(bytes, {.orientation = orientation});
        const fs::path path = package() / "Files" / name;
        pvtest::writeFile(path, bytes);
        return path;
    }

    // An item on a slide of the document.
    std::shared_ptr<PVImageItem> itemOnSlide(const fs::path& media) {
        // The slide is made on first use and shared by later items of the test. Items go in at the
        // end, so the first one made stays at index 0.
        if (!slide) slide = addSlide();
        auto item = PVImageItem::imageItemWithFileRef(mediaRef(media), document, nullptr);
        slide->insertObjectInVisualItemsAtIndex(item, slide->countOfVisualItems());
        return item;
    }

    // Loads the item's thumbnail and waits until it is handed over and its file recorded.
    void loadThumbnail(const std::shared_ptr<PVImageItem>& item) {
        // The waits follow the load: the picture reaches the item on the main loop, the file is
        // then written in the document's I/O group, and the drain lets the rest of the work
        // finish. Checking the cache file or thumbnailFile() sooner would race with the writer.
        item->loadThumbnailImage();
        ASSERT_TRUE(pvtest::runMainLoopUntil([&] { return item->thumbnailImage() != nullptr; }));
        document->fileIOGroup()->wait();
        pvtest::drainBackgroundWork();
    }

    std::shared_ptr<PVSlide> slide;
};

TEST_F(ImageItems, SizeAndRotationFollowTheOrientation) {
    struct Case {
        int orientation;
        double rotation;
        bool turns;
    };
    // Orientations 5 to 8 swap the sides, so 40 x 30 turns into 30 x 40. The mirrored 2 and 4
    // report no rotation, 7 counts as 6 and 5 as 8, and 9, outside the EXIF range of 1 to 8, is
    // treated as upright.
    for (const Case c : {Case{0, 0, false}, Case{1, 0, false}, Case{2, 0, false}, Case{3, 180, false},
                         Case{4, 0, false}, Case{5, 90, true}, Case{6, -90, true}, Case{7, -90, true},
                         Case{8, 90, true}, Case{9, 0, false}}) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        auto item = PVImageItem::imageItemWithFileRef(
            mediaRef(writeJPEG("o" + std::to_string(c.orientation) + ".jpg", 40, 30, c.orientation)), document,
            nullptr);
        // Has to come before the size queries: asking for the rotation does not read the file,
        // while asking for the size does and fills in the rotation too.
        EXPECT_EQ(item->preferredRotation(), 0.0);  // nothing read yet
        // The original size is that of the stored pixels, whatever the orientation; only
        // rotatedSize() swaps the sides.
        EXPECT_EQ(item->originalSize(), (Size{40, 30}));
        EXPECT_EQ(item->rotatedSize(), (c.turns ? Size{30, 40} : Size{40, 30}));
        EXPECT_EQ(item->preferredRotation(), c.rotation);
        EXPECT_EQ(item->needsRotating(), c.turns);
    }
    // Page 1 of a PDF at 2.5 pixels a point; a file that reads nothing is tried at every query.
    pvtest::writeFile(package() / "Files/letter.pdf", pvtest::pdfWithPage(612, 792));
    auto pdf = PVImageItem::imageItemWithFileRef(mediaRef(package() / "Files/letter.pdf"), document, nullptr);
    // 612 * 2.5 = 1530 and 792 * 2.5 = 1980.
    EXPECT_EQ(pdf->originalSize(), (Size{1530, 1980}));
    EXPECT_EQ(pdf->preferredRotation(), 0.0);
    auto late = PVImageItem::imageItemWithFileRef(mediaRef(package() / "Files/late.jpg"), document, nullptr);
    // The file does not exist yet. An empty size must not be remembered as a result, or the query
    // after the write would still give nothing.
    EXPECT_EQ(late->originalSize(), Size{});
    writeJPEG("late.jpg", 8, 6);
    EXPECT_EQ(late->originalSize(), (Size{8, 6}));
    // setFileRef reads the new file at once.
    late->setFileRef(mediaRef(writeJPEG("turned.jpg", 20, 10, 6)));
    EXPECT_TRUE(late->needsRotating());
}

TEST_F(ImageItems, ANewItemTakesTheStageColourAndItsFormIsTheVisualItems) {
    // Set before the item is made, because the stroke colour is taken at creation.
    document->settings()->setBackgroundColor(PVColor::colorWithRed(0, 0, 1, 1));
    auto item = itemOnSlide(writeJPEG("a.jpg"));
    EXPECT_TRUE(item->strokeColor()->isEqualToColor(PVColor::colorWithRed(0, 0, 1, 1).get()));
    // Compares pointers: stroke and fill must be separate objects, so that changing one in place
    // cannot change the other.
    EXPECT_NE(item->strokeColor(), item->fillColor());
    EXPECT_EQ(item->fileRef(), item->originalFileRef());
    EXPECT_EQ(item->mediaType(), "image");
    EXPECT_FALSE(item->thumbnailIsTransparent());
    // No b.png is written here, so the answer cannot come from the pixels of the picture.
    EXPECT_TRUE(itemOnSlide(package() / "Files/b.png")->thumbnailIsTransparent());

    const Value plist = item->plist();
    EXPECT_EQ(plist.get("class").asString(), "PVImageItem");
    // The general reader has to pick the subclass from the "class" entry, which the cast below
    // confirms.
    auto read = PVVisualItem::visualItemWithPlist(plist, document, slide);
    ASSERT_NE(std::dynamic_pointer_cast<PVImageItem>(read), nullptr);
    EXPECT_EQ(read->originalSize(), (Size{64, 48}));

    // With no file reference, document or parent, the description has to cope with nulls.
    // Searching with rfind from position 0 matches only at the very start of the text.
    auto loose = PVImageItem::imageItemWithFileRef(nullptr, nullptr, nullptr);
    const std::string text = loose->description();
    EXPECT_EQ(text.rfind("\tPVImageItem -1 (" + loose->uuid() + "):\n", 0), 0u);
    EXPECT_NE(text.find("\t\tfileRef = (null)\n"), std::string::npos);
    EXPECT_NE(text.find("\t\tgamma = 1.000\n"), std::string::npos);
}

TEST_F(ImageItems, TakingAMastersContent) {
    auto item = itemOnSlide(writeJPEG("a.jpg"));
    auto master = itemOnSlide(writeJPEG("b.jpg", 32, 32));
    master->setStrokeWidth(4);
    master->setGamma(1.5);
    auto undo = document->undoManager();
    undo->removeAllActions();
    // An item offered itself as master declines: it returns false and registers no undo step.
    EXPECT_FALSE(item->updateContentWithMasterVisualItem(item, true));
    EXPECT_FALSE(undo->canUndo());

    item->setPlaceholder(true);
    // Gives the item a thumbnail of the old content, so that the null check below proves the
    // update dropped it.
    item->setThumbnailImage(pvtest::solidImage(2, 2, pvtest::kRed));
    item->setFileReplaceBehavior(PVFileReplaceFitStage);
    EXPECT_TRUE(item->updateContentWithMasterVisualItem(master, true));
    EXPECT_EQ(item->fileRef()->path(), master->fileRef()->path());
    // Same path but another object: the item gets its own file reference instead of sharing the
    // master's.
    EXPECT_NE(item->fileRef(), master->fileRef());
    EXPECT_EQ(item->originalSize(), (Size{32, 32}));
    EXPECT_EQ(item->strokeWidth(), 4);
    EXPECT_EQ(item->gamma(), 1.5);
    EXPECT_EQ(item->placeholderReplaceCount(), 1u);
    EXPECT_EQ(item->thumbnailImage(), nullptr);
    // Changes the master's colour in place; a shared colour object would show 0.5 on the item too.
    master->strokeColor()->setRed(0.5);
    EXPECT_NE(item->strokeColor()->red(), 0.5);  // a copy of its own
}

TEST_F(ImageItems, ThumbnailsAreSavedInCacheAndReadBackFromThere) {
    const fs::path media = writeJPEG("photo.jpg", 600, 300);
    auto item = itemOnSlide(media);
    loadThumbnail(item);
    const auto thumbnail = item->thumbnailImage();
    // The longer side is brought to 256 and the other follows in proportion: 300 * 256 / 600 =
    // 128.
    EXPECT_EQ(thumbnail->width(), 256u);
    EXPECT_EQ(thumbnail->height(), 128u);
    const fs::path file = cacheFolder() / ("PVVisualItem-thumbnail-" + item->uuid() + ".png");
    EXPECT_TRUE(fs::is_regular_file(file));
    ASSERT_NE(item->thumbnailFile(), nullptr);
    EXPECT_EQ(item->thumbnailFile()->path(), file.string());
    EXPECT_EQ(item->thumbnailFile()->parentElement(), item);
    // The cache of model objects adds at the back, so the item loaded last is found there.
    EXPECT_EQ(PVModelObjectFifoCache::modelObjectCache().back(), item);

    // The purge drops the picture in memory and the next line deletes the media, so the second
    // load can succeed only from the saved PNG.
    item->purgeCachedData();
    fs::remove(media);
    loadThumbnail(item);
    ASSERT_NE(item->thumbnailImage(), nullptr);
    EXPECT_EQ(item->thumbnailImage()->width(), 256u);
}

TEST_F(ImageItems, ColourCorrectionAtEachLoad) {
    const fs::path media = writeJPEG("photo.jpg");
    struct Case {
        const char* name;
        bool apply;
        double gamma;
        std::optional<double> correctedAt;  // none: the thumbnail stays as read
    };
    // Values that change nothing leave the picture as read. A gamma of 0 or NaN is unusable as an
    // exponent and is replaced by 0.25 at load time, without the stored value being corrected
    // first.
    const Case cases[] = {
        {"identity values", true, 1.0, std::nullopt},
        {"gamma 1.2", true, 1.2, 1.2},
        {"a stored gamma 0 corrects at 0.25", true, 0.0, 0.25},
        {"a gamma that is not a number corrects at 0.25", true, NAN, 0.25},
        {"correction off", false, 1.2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = itemOnSlide(media);
        item->setApplyColorCorrection(c.apply);
        // The raw setter is used so that 0 and NaN are stored just as given.
        item->setAtomic_gamma(c.gamma);
        loadThumbnail(item);
        // The saved file holds the picture before correction, so the expected colour is computed
        // from it. JPEG losses are then in both sides of the comparison.
        auto uncorrected = PVImageIO::newImageForFile(item->thumbnailFile()->path());
        ASSERT_NE(uncorrected, nullptr);
        auto expected = c.correctedAt ? PVImageIO::colorCorrectedImage(uncorrected, 1, 1, 1, 1, *c.correctedAt)
                                      : uncorrected;
        const auto got = pvtest::pixelAt(*item->thumbnailImage(), 10, 10);
        const auto want = pvtest::pixelAt(*expected, 10, 10);
        // Starts at 1 to compare only the colour components, each within one step to allow for
        // rounding.
        for (int i = 1; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1) << i;
        EXPECT_NE(got, pvtest::kWhite);
    }
}

// Counts readers of the media file that hold its lock at once.
class ReaderCount {
public:
    ReaderCount() {
        // The hook runs on loader threads, hence the atomics. It is called with true when a read
        // begins and with false when it ends, so inside_ is the number of reads under way.
        PVImageItem::setThumbnailReadHookForTesting([this](bool reading) {
            const int now = reading ? ++inside_ : --inside_;
            int seen = most_.load();
            // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends
            // once this thread has stored its value or another has stored one at least as high.
            while (now > seen && !most_.compare_exchange_weak(seen, now)) {
            }
            if (reading) ++reads;
        });
    }
    // The hook captures this and would outlive the counter if it were left installed.
    ~ReaderCount() { PVImageItem::setThumbnailReadHookForTesting(nullptr); }
    int most() const { return most_.load(); }
    std::atomic<int> reads{0};

private:
    std::atomic<int> inside_{0}, most_{0};
};

TEST_F(ImageItems, ItemsOnOneFileNeverReadItTwoAtOnce) {
    const fs::path media = writeJPEG("shared.jpg", 400, 300);
    ReaderCount readers;
    std::vector<std::shared_ptr<PVImageItem>> items;
    for (int i = 0; i < 40; ++i) items.push_back(itemOnSlide(media));
    // All 40 loads are started before the main loop runs, so they really compete for the file.
    for (const auto& item : items) item->loadThumbnailImage();
    ASSERT_TRUE(pvtest::runMainLoopUntil([&] {
        return std::all_of(items.begin(), items.end(), [](const auto& item) { return item->thumbnailImage() != nullptr; });
    }));
    // Each item reads for itself, hence 40 reads. A maximum of exactly 1 shows both that the hook
    // ran and that no two reads overlapped.
    EXPECT_EQ(readers.reads.load(), 40);
    EXPECT_EQ(readers.most(), 1);
    document->fileIOGroup()->wait();
    pvtest::drainBackgroundWork();
}

TEST_F(ImageItems, AnItemThatLeavesItsDocumentMidLoadKeepsNoThumbnail) {
    const fs::path media = writeJPEG("photo.jpg");
    auto item = itemOnSlide(media);
    std::mutex mutex;
    std::condition_variable waiting;
    bool loaderWaits = false;
    // Called on the thread that is about to wait for a lock. It captures locals of this test, so
    // it must be taken out before they go.
    VQFileLock::setWaitHookForTesting([&](const std::string&) {
        std::lock_guard guard(mutex);
        loaderWaits = true;
        waiting.notify_all();
    });
    {
        // Holding the lock first is what freezes the load midway. At the end of the block the lock
        // is released and the loader goes on, with its item already off the slide.
        VQFileLock held(media.string());  // the loader stops at the media file's lock
        item->loadThumbnailImage();
        std::unique_lock lock(mutex);
        // The predicate covers a loader that signals before this wait begins, and the time limit
        // turns a loader that never blocks into a failure instead of a hang.
        ASSERT_TRUE(waiting.wait_for(lock, std::chrono::seconds(10), [&] { return loaderWaits; }));
        slide->removeObjectFromVisualItemsAtIndex(0);
    }
    VQFileLock::setWaitHookForTesting(nullptr);
    // The operations have to end before the drain; otherwise a late hand-over could still arrive
    // after the checks.
    PVBackgroundQueue::sharedQueue()->operationQueue()->waitUntilAllOperationsAreFinished();
    pvtest::drainBackgroundWork();
    EXPECT_EQ(item->thumbnailImage(), nullptr);
    EXPECT_EQ(item->thumbnailFile(), nullptr);
    EXPECT_FALSE(fs::exists(cacheFolder() / ("PVVisualItem-thumbnail-" + item->uuid() + ".png")));
}

// The encoded thumbnail inside an archive: the bytes of the first data record that holds a picture.
platform::Data archivedThumbnail(const std::shared_ptr<PVVisualItem>& item) {
    const Value archive = platform::KeyedArchiver::archivedValueWithRootValue(Value(item));
    // A keyed archive keeps its objects in one flat table, so a scan finds the data without
    // following references. Nothing found gives empty data, which the callers' size checks catch.
    for (const auto& object : archive.get("$objects").asArray()) {
        const Value& data = object.get("NS.data");
        if (data.isData() && data.asData().size() > 8) return data.asData();
    }
    return {};
}

TEST_F(ImageItems, ArchivesKeepThumbnailsInTheirOwnFormat) {
    auto jpeg = itemOnSlide(writeJPEG("a.jpg"));
    auto png = itemOnSlide(package() / "Files/b.png");
    // Both items get the same picture, so only their media files can account for different
    // formats.
    for (const auto& item : {jpeg, png}) item->setThumbnailImage(pvtest::solidImage(16, 16, kOrange));
    const auto jpegBytes = archivedThumbnail(jpeg);
    const auto pngBytes = archivedThumbnail(png);
    ASSERT_GE(jpegBytes.size(), 4u);
    ASSERT_GE(pngBytes.size(), 4u);
    // JPEG data starts with FF D8 and PNG data with 89 followed by "P".
    EXPECT_EQ(jpegBytes[0], 0xFF);
    EXPECT_EQ(jpegBytes[1], 0xD8);
    EXPECT_EQ(pngBytes[0], 0x89);
    EXPECT_EQ(pngBytes[1], 'P');

    const auto data = platform::KeyedArchiver::archivedDataWithRootValue(Value(png));
    // Decoding is limited to the property-list classes and those named here, so a class newly
    // stored in an item's archive has to be added.
    auto allowed = platform::KeyedUnarchiver::propertyListClassesAnd(
        {"PVImageItem", "PVColor", "PVTransform", "PVAnimationEnvelope", "PVOpacityEnvelope", "PVMask",
         "PVMediaFileRef", "PVAbsoluteFileRef", "PVCacheFileRef", "PVSlide", "PVTransitionItem"});
    auto copy = platform::KeyedUnarchiver::unarchivedValueFromData(data, allowed).objectAs<PVImageItem>();
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->thumbnailImage(), nullptr);
    EXPECT_EQ(copy->thumbnailImage()->width(), 16u);
    // Unarchiving makes a new item, so it gets a new uuid instead of the one in the archive.
    EXPECT_NE(copy->uuid(), png->uuid());
}

}  // namespace
