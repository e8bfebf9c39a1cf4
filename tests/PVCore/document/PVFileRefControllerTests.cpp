// The file-reference controller: imports by link or by a background copy with the busy
// notifications, reuse of a shadow copy, placement with and without linking, the same file left in
// place, links into temporary folders, bulk imports of slides and audio items, maps dropped with their document; mapped reads and
// whole-file reads.
#include "DocumentTestSupport.h"

#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVFileRefController.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/document/VQMappedFileData.h>
#include <PVCore/items/PVAudioItem.h>
#include <PVCore/items/PVImageItem.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/items/PVTitleItem.h>
#include <PVCore/model/PVMask.h>

#include <Platform/text/AttributedString.h>
#include <tests/support/MediaFixtures.h>

#include <Platform/foundation/NotificationCenter.h>
#include <Platform/foundation/RunLoop.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;
using platform::URL;

namespace {

URL fileURL(const fs::path& path) { return URL::fileURLWithPath(path.string()); }

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The result of the call is ignored; the struct starts zeroed, so a path that cannot be examined
// normally shows zeros, such as a link count of 0.
struct stat statOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info;
}

// Gives each test a document whose package, with its "Files" and "Cache" folders, lies in a
// temporary directory of its own. The controller is the shared one, so tests are kept apart by
// their documents and not by separate controllers.
class ControllerTest : public testing::Test {
protected:
    ControllerTest() {
        fs::create_directories(package / "Files");
        fs::create_directories(package / "Cache");
        document->setFileURL(fileURL(package));
    }
    // Writes the file first, so the reference starts out pointing at something that exists. Tests
    // that need a missing file build the reference themselves.
    std::shared_ptr<PVMediaFileRef> mediaRef(const fs::path& path, const std::string& contents = "media") {
        pvtest::writeFile(path, contents);
        return PVFileRef::fileRefWithPath<PVMediaFileRef>(path.string());
    }
    // Counts the entries by walking from the first to the end iterator; it throws if the folder is
    // missing.
    size_t filesInShadowFolder() const {
        return size_t(std::distance(fs::directory_iterator(package / "Files"), fs::directory_iterator()));
    }

    // Must stay the first member: package is built from it, and since members are destroyed in
    // reverse order, the directory outlasts the document.
    pvtest::TemporaryDirectory scratch;
    const fs::path package = scratch / "Show.pvs";
    std::shared_ptr<PVDocument> document = PVDocument::make();
    std::shared_ptr<PVFileRefController> controller = PVFileRefController::sharedController();
};

}  // namespace

TEST_F(ControllerTest, ImportLinksAndReusesTheShadowCopy) {
    // Holds the controller's answer at the moment of each notification, so {true, false} means one
    // notice when the import starts and one when it is over.
    std::vector<bool> busy;
    auto token = platform::NotificationCenter::defaultCenter().addObserverForName(
        kPVFileRefControllerBusyImportingNotification, platform::Value(document),
        [&](const platform::Notification&) { busy.push_back(controller->isImportingFilesForDocument(document)); });
    auto first = mediaRef(scratch / "photo.jpg");
    bool completed = false;
    controller->importFile(first, document, [&](auto error) {
        completed = true;
        EXPECT_EQ(error, nullptr);
    });
    EXPECT_TRUE(completed);  // linked on this thread
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    const std::string shadow = first->shadowFilename();
    ASSERT_FALSE(shadow.empty());
    EXPECT_EQ(fs::path(shadow).extension(), ".jpg");
    // Equal inode numbers prove a hard link: both names lead to one file and no bytes were copied.
    EXPECT_EQ(statOf(package / "Files" / shadow).st_ino, statOf(scratch / "photo.jpg").st_ino);
    // After the import the reference itself points at the shadow file, no longer at the original.
    EXPECT_EQ(first->url(), fileURL(package / "Files" / shadow));

    // The same original again: the first copy serves; nothing new in "Files".
    auto second = PVFileRef::fileRefWithPath<PVMediaFileRef>((scratch / "photo.jpg").string());
    // A new reference object with the same original path: the match is made by the file, not by
    // the object, and the import below only hands over the existing shadow name. A null completion
    // is accepted.
    EXPECT_FALSE(controller->shouldCreateShadowFile(second, document));
    controller->importFile(second, document, nullptr);
    EXPECT_EQ(second->shadowFilename(), shadow);
    EXPECT_EQ(filesInShadowFolder(), 1u);
    // The block captures locals by reference and the notification center outlives the test, so the
    // observer has to go before they do.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(ControllerTest, ImportOntoAnotherVolumeCopiesInTheBackground) {
    // Hard links cannot cross volumes, which is what forces a real copy. The test is skipped if
    // both paths share a device number or the other place is not writable.
    if (statOf("/dev/shm").st_dev == statOf(scratch.path()).st_dev || access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "/dev/shm is not another writable volume here";
    pvtest::TemporaryDirectory dummy;
    // Borrows the unique name of a temporary directory, so that parallel runs do not meet in the
    // shared folder.
    const fs::path elsewhere = fs::path("/dev/shm") / ("pvtest-" + fs::path(dummy.path()).filename().string());
    fs::create_directories(elsewhere / "Files");
    document->setFileURL(fileURL(elsewhere));
    auto ref = mediaRef(scratch / "song.mp3", "sound");
    // An unusual mode, set before the import, lets a kept mode be told from the one a newly
    // created file would get.
    ASSERT_EQ(::chmod((scratch / "song.mp3").c_str(), 0640), 0);

    std::vector<bool> onMain;
    auto token = platform::NotificationCenter::defaultCenter().addObserverForName(
        kPVFileRefControllerBusyImportingNotification, platform::Value(document),
        [&](const platform::Notification&) { onMain.push_back(platform::RunLoop::isMainThread()); });
    // Atomic because the completion may run on another thread than the loop that polls it.
    std::atomic<bool> completed = false;
    controller->importFile(ref, document, [&](auto error) {
        EXPECT_EQ(error, nullptr);
        completed = true;
    });
    // Only the starting notice has arrived; the closing one needs the main run loop, which this
    // test turns itself in the next step.
    EXPECT_EQ(onMain.size(), 1u);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return completed && onMain.size() == 2; }, 10));
    EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
    const fs::path copy = elsewhere / "Files" / ref->shadowFilename();
    EXPECT_EQ(readText(copy), "sound");
    EXPECT_EQ(statOf(copy).st_mode & 0777, 0640u);  // mode and modification time kept
    EXPECT_EQ(statOf(copy).st_mtim.tv_sec, statOf(scratch / "song.mp3").st_mtim.tv_sec);
    EXPECT_EQ(statOf(copy).st_mtim.tv_nsec, statOf(scratch / "song.mp3").st_mtim.tv_nsec);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    // This folder lies outside scratch, so nothing else removes it.
    fs::remove_all(elsewhere);
}

TEST_F(ControllerTest, LinkingNeverReplacesAndLeavesNoTemporaryLink) {
    pvtest::writeFile(scratch / "a.mov", "new");
    pvtest::writeFile(scratch / "dest.mov", "old");
    PVFileRefController::ErrorPtr error;
    // The target name is taken, so the call must fail with an error and leave the old contents
    // alone.
    EXPECT_FALSE(PVFileRefController::_linkItemAtURL(fileURL(scratch / "a.mov"), fileURL(scratch / "dest.mov"), &error));
    EXPECT_NE(error, nullptr);
    EXPECT_EQ(readText(scratch / "dest.mov"), "old");
    EXPECT_FALSE(fs::exists(scratch / ".TMP-a.mov"));
}

TEST_F(ControllerTest, PlacingFiles) {
    const fs::path folder = scratch / "Target";
    fs::create_directories(folder);
    auto image = mediaRef(scratch / "in/picture.png");
    auto movie = mediaRef(scratch / "in/clip.mov");
    PVFileRefController::ErrorPtr error;
    // Linking off: images are copied, other media still linked.
    EXPECT_TRUE(controller->copyFile(image, fileURL(folder), false, &error));
    EXPECT_TRUE(controller->copyFile(movie, fileURL(folder), false, &error));
    // The link count tells the two ways apart: 1 for picture.png, a file of its own, and 2 for
    // clip.mov, which shares its data with in/clip.mov.
    EXPECT_EQ(statOf(folder / "picture.png").st_nlink, 1u);
    EXPECT_EQ(statOf(folder / "clip.mov").st_nlink, 2u);
    EXPECT_TRUE(image->isInsidePackage());
    EXPECT_TRUE(image->modificationDate().has_value());
    // Already there: a duplicate counts as placed.
    EXPECT_TRUE(controller->copyFile(image, fileURL(folder), true, &error));

    // A missing file: nothing, success.
    auto missing = PVFileRef::fileRefWithPath<PVMediaFileRef>((scratch / "gone.mov").string());
    EXPECT_TRUE(controller->copyFile(missing, fileURL(folder), true, &error));
    // The same error variable went through all the calls above, so it also shows that none of them
    // left an error behind.
    EXPECT_EQ(error, nullptr);

    std::vector<unsigned long> progress;
    // The order matters: the two files that fail come first, the one that counts as placed comes
    // last.
    const std::vector<std::shared_ptr<PVFileRef>> refs{image, movie, missing};
    EXPECT_EQ(controller->copyFiles(refs, fileURL(scratch / "Other"), true, &error,
                                    [&](auto&, unsigned long placed, unsigned long total) {
                                        EXPECT_EQ(total, 3u);
                                        // Called after each file, failed ones included, with the
                                        // number placed so far: picture 0, clip 0, then the
                                        // missing file 1.
                                        progress.push_back(placed);
                                    }),
              1u);  // "Other" does not exist: only the missing file "succeeds"
    EXPECT_NE(error, nullptr);
    EXPECT_EQ(progress, (std::vector<unsigned long>{0, 0, 1}));
}

TEST_F(ControllerTest, PlacingIntoASubfolderLeavesTheSameFileAlone) {
    // The source already lies exactly where the copy would go. Clearing the target before copying
    // would destroy the only data, so the controller has to notice that both are one file.
    auto cached = mediaRef(package / "Cache" / "thumb.png", "pixels");
    PVFileRefController::ErrorPtr error;
    EXPECT_TRUE(controller->copyFile(cached, std::string("Cache"), document, &error));
    EXPECT_EQ(readText(package / "Cache" / "thumb.png"), "pixels");

    // Another file of that name is replaced.
    auto fresh = mediaRef(scratch / "thumb.png", "fresh");
    // In this form, with a subfolder name and a document, an existing file of the same name is
    // replaced, whereas linking refuses to do so.
    EXPECT_TRUE(controller->copyFile(fresh, std::string("Cache"), document, &error));
    EXPECT_EQ(readText(package / "Cache" / "thumb.png"), "fresh");
    // A subfolder name that climbs out of the package is refused.
    EXPECT_FALSE(controller->copyFile(fresh, std::string("../x"), document, &error));
}

TEST_F(ControllerTest, LinkingIntoTheTemporaryFolders) {
    const fs::path saved = scratch / "Saved";
    fs::create_directories(saved);
    // This file is never written; the call must still succeed without an error because of it.
    auto title = PVFileRef::fileRefWithPath<PVMediaFileRef>((scratch / "title-1234.png").string());
    auto shadowed = mediaRef(saved / "ABC.jpg");
    // The shadow name is the name under which the file lies in the saved folder and under which it
    // appears in "Files".
    shadowed->setShadowFilename("ABC.jpg");
    PVFileRefController::ErrorPtr error;
    EXPECT_TRUE(controller->linkMediaFiles({title, shadowed}, fileURL(saved), document, &error));
    EXPECT_EQ(error, nullptr);
    EXPECT_TRUE(fs::exists(package / "Files" / "ABC.jpg"));
    // A missing rendered title is passed over; another missing file is an error.
    auto other = PVFileRef::fileRefWithPath<PVMediaFileRef>((scratch / "other.jpg").string());
    other->setShadowFilename("other.jpg");
    // Here the source is missing as well, this time with a shadow name and no title name, and the
    // call still returns true.
    EXPECT_TRUE(controller->linkMediaFiles({other}, fileURL(saved), document, &error));  // missing source: skipped

    pvtest::writeFile(saved / "PVSlide-preview-1.jpg");
    auto cache = PVFileRef::fileRefWithPath<PVCacheFileRef>((saved / "PVSlide-preview-1.jpg").string());
    // The leading slash does no harm: the link ends up as "Cache/PVSlide-preview-1.jpg".
    cache->setCacheFilename("/PVSlide-preview-1.jpg");
    EXPECT_TRUE(controller->linkCacheFiles({cache}, fileURL(saved), document, &error));
    EXPECT_TRUE(fs::exists(package / "Cache" / "PVSlide-preview-1.jpg"));
    // Linking also ties the cache reference to the document; nothing above has set this.
    EXPECT_EQ(cache->cacheDocument(), document);
}

// Bulk imports: a slide's item and its mask file, an audio item's file; a title renders its
// bitmap; items without files and null entries are passed over.
TEST_F(ControllerTest, BulkImportsTakeItemsMasksAndAudio) {
    auto picture = mediaRef(scratch / "photo.jpg", "picture");
    auto maskFile = mediaRef(scratch / "mask.png", "mask");
    auto item = PVImageItem::imageItemWithFileRef(picture, document, nullptr);
    auto mask = PVSimpleMask::maskWithType<PVMask>(PVMaskTypeRect, {10, 10}, 0);
    // The mask's file hangs on the mask, not on the item, so the import has to follow item to mask
    // to file to reach it.
    mask->setFile(maskFile);
    item->setMask(mask);
    auto title = PVTitleItem::titleItemWithText(platform::text::AttributedString::make("Hello"), document, nullptr);
    auto slide = PVSlide::slideWithDocument(document, document);
    slide->insertObjectInVisualItemsAtIndex(item, 0);
    slide->insertObjectInVisualItemsAtIndex(title, 1);
    // Makes sure that the bitmap is still due, otherwise the check after the import would prove
    // nothing.
    ASSERT_TRUE(title->cachedImageNeedsUpdate());
    controller->importMediaFilesForSlides({slide, nullptr}, document);
    EXPECT_FALSE(picture->shadowFilename().empty());
    EXPECT_FALSE(maskFile->shadowFilename().empty());
    // Read without turning the run loop: source and package share a volume, so these files are in
    // place when the call returns.
    EXPECT_EQ(readText(package / "Files" / picture->shadowFilename()), "picture");
    EXPECT_EQ(readText(package / "Files" / maskFile->shadowFilename()), "mask");
    EXPECT_FALSE(title->cachedImageNeedsUpdate()) << "the title's bitmap is rendered";

    pvtest::writeWAV(scratch / "tone.wav", {.seconds = 0.2});
    auto sound = PVFileRef::fileRefWithPath<PVMediaFileRef>((scratch / "tone.wav").string());
    auto audio = PVAudioItem::audioItemWithFileRef(sound, document, nullptr);
    controller->importMediaFilesForAudioItems({audio, nullptr}, document);
    EXPECT_FALSE(sound->shadowFilename().empty());
    EXPECT_TRUE(fs::is_regular_file(package / "Files" / sound->shadowFilename()));
    // The bitmap is ready at once but its file follows later. Waiting for both conditions also
    // keeps the background save from running into the removal of the temporary directory at the
    // end of the test.
    EXPECT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return !controller->isImportingFilesForDocument(document) && title->cachedImageFile(); }, 10))
        << "the title's file is saved in the background";
}

TEST_F(ControllerTest, ADocumentsEntriesGoWithIt) {
    auto ref = mediaRef(scratch / "a.jpg");
    // Enters the pair of original URL and reference under this document, the entry the rest of the
    // test follows.
    controller->setFileRef(ref, fileURL(scratch / "a.jpg"), document);
    EXPECT_EQ(controller->fileRefForOriginalURL(fileURL(scratch / "a.jpg"), document), ref);
    std::weak_ptr<PVDocument> gone = document;
    // The fixture held the last reference; if the controller's map owned the document, the weak
    // pointer would not expire.
    document.reset();
    EXPECT_TRUE(gone.expired());
    // A new document at the same address must not see the old entry.
    auto next = PVDocument::make();
    EXPECT_EQ(controller->fileRefForOriginalURL(fileURL(scratch / "a.jpg"), next), nullptr);
    EXPECT_EQ(ref.use_count(), 1);  // the map no longer holds it
}

TEST(VQMappedFileData, RangesModesAndFailures) {
    pvtest::TemporaryDirectory scratch;
    std::string bytes(10000, '\0');
    // Multiplying by the odd number 7 gives 256 different bytes before the pattern repeats, so a
    // slightly wrong offset shows up as a wrong value.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
    pvtest::writeFile(scratch / "f.bin", bytes);
    pvtest::writeFile(scratch / "small.bin", std::string(120, 'x'));
    pvtest::writeFile(scratch / "empty.bin", "");
    const std::string f = (scratch / "f.bin").string(), small = (scratch / "small.bin").string();

    // Offset 4097 is no page boundary, while the system maps from page starts only, so the pointer
    // has to be moved forward within the mapping. With 4096-byte pages, returning the page start
    // would show byte 0, since 4096 * 7 is a multiple of 256; the right byte is 7.
    auto mapped = VQMappedFileData::dataWithContentsOfFile(f, 4097, 100, VQMappedFileData::kModeReadOnly, false);
    ASSERT_NE(mapped->bytes(), nullptr);
    EXPECT_EQ(mapped->length(), 100u);
    EXPECT_EQ(mapped->bytes()[0], uint8_t(4097 * 7));
    EXPECT_EQ(mapped->bytes()[99], uint8_t(4196 * 7));

    // Private mappings take writes without touching the file; protections change page-aligned.
    void* data = nullptr;
    uint64_t length = 0;
    // Length 0 asks for everything from the offset to the end: 10000 - 4097 = 5903 bytes.
    ASSERT_EQ(VQMappedFileData::mapFileAtPath(f, 4097, 0, VQMappedFileData::kModePrivate, &data, &length), 0);
    EXPECT_EQ(length, 10000u - 4097);
    static_cast<uint8_t*>(data)[0] = 1;
    EXPECT_EQ(VQMappedFileData::enableWriting(false, data, length), 0);
    EXPECT_EQ(VQMappedFileData::enableWriting(true, data, length), 0);
    // Takes the same inner pointer and length that the mapping call returned; the caller need not
    // work out the page start.
    EXPECT_EQ(VQMappedFileData::unmapData(data, length), 0);
    // The file still holds 7 at this place although the mapping was set to 1.
    EXPECT_EQ(readText(scratch / "f.bin")[4097], char(4097 * 7));

    struct Case {
        std::string path;
        uint64_t offset, length;
        int32_t mode;
        int32_t status;
    };
    // small.bin has 120 bytes. The first case ends at 150, past the end; the second starts at the
    // end and leaves nothing to map. In the fourth, UINT64_MAX - 5 + 10 wraps round to 4, so a
    // check that simply adds offset and length would let it pass. Unfit arguments give -50, a
    // missing file the system's own error number.
    const Case cases[] = {
        {small, 50, 100, 1, -50},
        {small, 120, 0, 1, -50},
        {(scratch / "empty.bin").string(), 0, 0, 1, -50},
        {small, UINT64_MAX - 5, 10, 1, -50},
        {small, 0, 10, 4, -50},
        {"", 0, 0, 1, -50},
        {(scratch / "none").string(), 0, 0, 1, ENOENT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VQMappedFileData::mapFileAtPath(c.path, c.offset, c.length, c.mode, &data, &length), c.status)
            << c.path << " " << c.offset;
        // For the first case data still holds the address unmapped above, so the call itself must
        // set it to null when it fails.
        EXPECT_EQ(data, nullptr);
    }
    // Unmapping null counts as success, whatever the length.
    EXPECT_EQ(VQMappedFileData::unmapData(nullptr, 10), 0);
    // A failed mapping still returns an object; the caller has to test bytes(), not the pointer.
    EXPECT_EQ(VQMappedFileData::dataWithContentsOfFile(small, 50, 100, 1, true)->bytes(), nullptr);
}

TEST(PVFileRefControllerReads, WholeFileContentsStayValid) {
    pvtest::TemporaryDirectory scratch;
    pvtest::writeFile(scratch / "one.bin", "z");
    auto controller = PVFileRefController::sharedController();
    PVFileRefController::ErrorPtr error;
    auto data = controller->fileContentsAtURL(fileURL(scratch / "one.bin"), &error);
    // Removed before the contents are looked at: what was returned must not need the path any
    // more.
    fs::remove(scratch / "one.bin");
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->size(), 1u);
    EXPECT_EQ((*data)[0], 'z');
    EXPECT_EQ(controller->fileContentsAtURL(fileURL(scratch / "one.bin"), &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), ENOENT);
    // Reading this device never reaches an end, so a read until the end would not return. It has
    // to be refused, and so does a directory.
    EXPECT_EQ(controller->fileContentsAtURL(fileURL("/dev/zero"), &error), nullptr);
    EXPECT_EQ(controller->fileContentsAtURL(fileURL(scratch.path()), &error), nullptr);
}
