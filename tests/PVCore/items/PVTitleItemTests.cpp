// PVTitleItem: bitmap sizes and the 4096-pixel rule, widths, the life of the cached bitmap and its
// "title-<uuid>.png" in a package made here (rendered, kept, dropped, saved in the background, read
// back), copies that never touch the original's file, both forms, text read from RTF and RTFD files,
// smart-group takeover and thumbnails; hostile file references that must not lose a file; and the
// interleavings of a background save with main-thread edits (this suite runs under ThreadSanitizer).
#include "SlideTestSupport.h"

#include <PVCore/document/PVCacheFileRef.h>
#include <PVCore/document/PVImageIO.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/items/PVTitleItem.h>
#include <PVCore/model/PVTransform.h>
#include <PVCore/render/PVTextBitmap.h>

#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/text/MutableAttributedString.h>
#include <Platform/text/RTFD.h>

#include <tests/support/ImageFixtures.h>
#include <tests/support/LogCapture.h>
#include <tests/support/PausePoint.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace platform::text;
using platform::Color;
using platform::Size;
using platform::URL;
using platform::Value;

namespace {

// Two calls with the same characters give distinct objects with equal content, which the tests for
// unchanged text depend on.
std::shared_ptr<AttributedString> words(const std::string& characters, double size = 48) {
    return AttributedString::make(characters, {{FontAttributeName, Font("Helvetica", size)},
                                               {ForegroundColorAttributeName, Color::rgb(1, 0.5, 0.25)}});
}

// Refers to the path just as it is, without marking the file as one copied into the document's
// folder; shadowRef() adds that step.
std::shared_ptr<PVMediaFileRef> mediaRef(const fs::path& path) {
    return PVFileRef::fileRefWithURL<PVMediaFileRef>(URL::fileURLWithPath(path.string()));
}

// Titles made here belong to the fixture's document, so their background saves count in its file
// IO group. Tests wait for that group before they look at the folder, and the destructor waits for
// what is left.
class Titles : public pvtest::PackageTest {
protected:
    ~Titles() override {
        // The hooks capture pause points that live in the test body, which has ended by now.
        // Clearing the hook first keeps a late save from calling into them.
        PVTitleItem::setSaveHookForTesting({});
        // A thumbnail handed to the main queue may render and queue a save: drain until nothing is left.
        do {
            // Waiting finishes the saves already queued, and draining may start new ones. The
            // group is therefore checked after the drain, and both steps repeat until it stays
            // empty.
            document->fileIOGroup()->wait();
            pvtest::drainBackgroundWork();
        } while (!document->fileIOGroup()->isEmpty());
    }

    // A title of the document (no slide) with one transform of the zoom.
    std::shared_ptr<PVTitleItem> title(const std::string& text = "A title", double zoom = 1) {
        // Replaces the transforms with a single one, so the zoom passed here alone decides the
        // scale of a render: 1.5 gives a cached scale of 1.5.
        auto made = PVTitleItem::titleItemWithText(words(text), document, nullptr);
        made->setAtomic_transforms({PVTransform::transformWithPosition({0, 0}, zoom, 0)});
        return made;
    }

    fs::path files() const { return package() / "Files"; }
    // The uuid in the name ties a file to one title; deletion relies on it to tell a title's own
    // file from another's.
    fs::path fileOf(const PVTitleItem& item) const { return files() / ("title-" + item.uuid() + ".png"); }
    // A reference to a file in "Files" as the title's saving makes one.
    std::shared_ptr<PVMediaFileRef> shadowRef(const std::string& name) {
        auto ref = mediaRef(files() / name);
        ref->didCopyFileToShadowFolderOfDocument(document, name);
        return ref;
    }
};

// ---- Sizes and widths ----

TEST_F(Titles, BitmapSizesKeepBothSidesWithin4096) {
    // One tab to a stop at 8064 points in lines of exactly 896: a natural size of 8192 x 1024.
    ParagraphStyle style;
    // Both sides come out 128 larger than the laid-out text: 8064 + 128 = 8192 and 896 + 128 =
    // 1024.
    style.tabStops = {{TextAlignment::Left, 8064}};
    style.minimumLineHeight = style.maximumLineHeight = 896;
    auto wide = PVTitleItem::titleItemWithText(
        AttributedString::make("\t", {{FontAttributeName, Font("Helvetica", 48)}, {ParagraphStyleAttributeName, style}}),
        document, nullptr);
    wide->setWidth(8064);
    // The scale goes in as the wish and comes back as the one used. At 1 the width would be 8192,
    // so it drops to 4096 / 8192 = 0.5 and the height follows from 1024 to 512.
    double scale = 1;
    EXPECT_EQ(wide->bitmapSizeWithScale(&scale), (Size{4096, 512}));
    EXPECT_EQ(scale, 0.5);
    wide->setAtomic_transforms({PVTransform::transformWithPosition({0, 0}, 1, 0)});
    wide->createCachedImageAsync(false);
    // What is recorded is the scale reached, not the zoom of 1 that was asked for.
    EXPECT_EQ(wide->cachedImageScale(), 0.5);
    ASSERT_TRUE(wide->CGImageWithScale(nullptr));
    EXPECT_EQ(wide->CGImageWithScale(nullptr)->size(), (Size{4096, 512}));
    // A wider layout than the text: the text bitmap lowers the scale further, and that is recorded.
    wide->setWidth(9000);
    wide->createCachedImageAsync(false);
    // The width is now 9000 + 128 = 9128, which gives a scale of about 0.4487.
    EXPECT_DOUBLE_EQ(wide->cachedImageScale(), 4096.0 / 9128);
    EXPECT_EQ(wide->CGImageWithScale(nullptr)->width(), 4096u);

    auto small = title();
    const Size natural = PVTextBitmap::naturalSizeForAttributedString(small->text(), small->layoutWidth(), 64);
    // Zero, negative and NaN all end at the lower bound of 0.01. NaN is tried as well because it
    // compares false with every number, so an ordinary "less than" check would let it through.
    for (double asked : {0.0, -3.0, std::nan("")}) {
        scale = asked;
        const Size size = small->bitmapSizeWithScale(&scale);
        EXPECT_EQ(scale, 0.01) << asked;
        EXPECT_NEAR(size.width, natural.width * 0.01, 1e-9);
    }
    // A layout width that is not finite: a zero size, the clamped scale still written back.
    small->setWidth(INFINITY);
    // Set back to 0 because the loop left 0.01 behind, which would make the check of the
    // written-back value pass by itself.
    scale = 0;
    EXPECT_EQ(small->bitmapSizeWithScale(&scale), Size{});
    EXPECT_EQ(scale, 0.01);
    // NaN is not above 0: the title wraps at the automatic width.
    small->setWidth(std::nan(""));
    EXPECT_EQ(small->layoutWidth(), 1728);
}

TEST_F(Titles, WidthsFollowTheStage) {
    // The stage has to be set before the title is made, since the width is worked out at that
    // moment: 0.9 x 1280 = 1152.
    setStage(1280, 720);
    auto wrapping = title();
    EXPECT_EQ(wrapping->width(), 1152);  // 0.9 x the stage width at making
    // A width of 0 means automatic: the layout then takes autoWrapWidth(), while any positive
    // width is used as it is.
    wrapping->setWidth(0);
    EXPECT_EQ(wrapping->autoWrapWidth(), 1152);
    EXPECT_EQ(wrapping->layoutWidth(), 1152);
    wrapping->setWidth(400);
    EXPECT_EQ(wrapping->layoutWidth(), 400);

    auto alone = PVTitleItem::titleItemWithText(words("alone"), nullptr, nullptr);
    EXPECT_EQ(alone->width(), 1728);  // 0.9 x 1920
    // Without a document there is no stage to derive an automatic width from, so it is 0, although
    // the width given at making falls back to 1728.
    alone->setWidth(0);
    EXPECT_EQ(alone->autoWrapWidth(), 0);
}

// ---- The cached bitmap and its file ----

TEST_F(Titles, RendersWhenStaleAndReadsItsFileBack) {
    auto item = title("Life", 1.5);
    EXPECT_TRUE(item->cachedImageNeedsUpdate());
    EXPECT_TRUE(item->cachedImageFileNeedsUpdate());
    item->createCachedImageAsync(false);  // the file is written before the call returns
    ASSERT_TRUE(fs::is_regular_file(fileOf(*item)));
    ASSERT_TRUE(item->cachedImageFile());
    EXPECT_EQ(fs::path(item->cachedImageFile()->path()), fileOf(*item));
    EXPECT_FALSE(item->cachedImageFileNeedsUpdate());
    EXPECT_EQ(item->cachedImageScale(), 1.5);
    // The fill used for the render is recorded next to the bitmap, and null stands for none.
    // update() can compare it with the current fill.
    EXPECT_EQ(item->cachedImageFillColor(), nullptr);

    double scale = 0;
    const auto drawn = item->CGImageWithScale(&scale);
    EXPECT_EQ(scale, 1.5);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(item->originalSize(), drawn->size());
    // Drops only the bitmap in memory; the file and its reference stay. CGImageWithScale() neither
    // loads nor renders and so returns null, whereas cachedImage() goes back to the file.
    item->setCachedImageNeedsUpdate();
    EXPECT_EQ(item->CGImageWithScale(nullptr), nullptr);
    const auto loaded = item->cachedImage();  // from the file: premultiplied colour back within 1
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), drawn->size());
    ASSERT_EQ(loaded->format(), drawn->format());
    long compared = 0, off = 0;
    for (size_t y = 0; y < drawn->height(); ++y)
        for (size_t x = 0; x < drawn->width(); ++x) {
            // Four bytes a pixel, with each row fetched by its own pointer so that padding at the
            // end of a row does not matter.
            const uint8_t* a = drawn->row(y) + 4 * x;
            const uint8_t* b = loaded->row(y) + 4 * x;
            if (a[3] <= 16) continue;
            ++compared;
            for (int c = 0; c < 4; ++c)
                if (std::abs(a[c] - b[c]) > 1) ++off;
        }
    // Guards the next check: with hardly any pixels compared, zero differences would mean nothing.
    EXPECT_GT(compared, 1000);
    EXPECT_EQ(off, 0);
}

TEST_F(Titles, UpdateKeepsAMatchingBitmapAndDropsAStaleOne) {
    // Counts as rendered only if both halves are there, the bitmap in memory and the file on disk.
    const auto rendered = [&](const std::shared_ptr<PVTitleItem>& item) {
        return !item->cachedImageNeedsUpdate() && fs::exists(fileOf(*item));
    };
    for (bool filled : {false, true}) {
        auto item = title("Kept");
        if (filled) item->setFillColor(PVColor::colorWithRed(0, 0, 1, 0.5));
        item->createCachedImageAsync(false);
        // The title's zoom is 1, so this differs from the wanted scale only in the sixth decimal,
        // and update() must keep the bitmap.
        item->setCachedImageScale(1.000009);  // the same in the first five decimals
        item->update();
        EXPECT_TRUE(rendered(item)) << filled;
        if (filled) {
            // Only the colour changes, blue to green at the same alpha, so comparing the alpha or
            // the mere presence of a fill would not be enough.
            item->setFillColor(PVColor::colorWithRed(0, 1, 0, 0.5));
            item->update();
            EXPECT_FALSE(rendered(item)) << "a changed fill";
            EXPECT_FALSE(fs::exists(fileOf(*item)));
        } else {
            item->setFillColor(PVColor::colorWithRed(0, 1, 0, 0.5));
            item->update();
            EXPECT_FALSE(rendered(item)) << "a new fill";
        }
    }
    auto zoomed = title("Zoomed");
    zoomed->createCachedImageAsync(false);
    // The zoom is changed on the transform itself, which leaves the title's bitmap in place. It is
    // update() that finds the wanted scale of 2 against the recorded 1 and drops it.
    zoomed->objectInTransformsAtIndex(0)->setZoom(2);
    zoomed->update();
    EXPECT_FALSE(rendered(zoomed));
    EXPECT_EQ(zoomed->thumbnailFile(), nullptr);

    // Text, width and opacity drop bitmap and file as they are stored.
    const std::vector<std::function<void(PVTitleItem&)>> edits{
        [](PVTitleItem& t) { t.setText(words("Other")); },
        [](PVTitleItem& t) { t.setWidth(500); },
        [](PVTitleItem& t) { t.setOpacity(0.25); },
    };
    // No update() is called here: the setters themselves must drop the bitmap, the reference and
    // the file.
    for (size_t i = 0; i < edits.size(); ++i) {
        auto item = title("Edited");
        item->createCachedImageAsync(false);
        ASSERT_TRUE(rendered(item));
        edits[i](*item);
        EXPECT_TRUE(item->cachedImageNeedsUpdate()) << i;
        EXPECT_EQ(item->cachedImageFile(), nullptr) << i;
        EXPECT_FALSE(fs::exists(fileOf(*item))) << i;
    }
    // An equal text changes nothing.
    auto same = title("Same");
    same->createCachedImageAsync(false);
    // A different object with the same content: the setter compares contents, not pointers, and
    // keeps the bitmap.
    same->setText(words("Same"));
    EXPECT_TRUE(rendered(same));
}

TEST_F(Titles, AnAsynchronousRenderSavesInTheFileIOGroup) {
    pvtest::PausePoint beforeSaving;
    // Armed before the render, so the save cannot pass the hook and write the file before the
    // checks below have seen that there is none.
    beforeSaving.arm();
    // A save calls the hook twice, with false before it takes the title's lock and with true while
    // it holds it. Stopping at the first call leaves the title free for the calls the test makes.
    PVTitleItem::setSaveHookForTesting([&](bool locked) {
        if (!locked) beforeSaving.reach();
    });
    auto item = title("Later");
    item->createCachedImageAsync(true);
    EXPECT_FALSE(item->cachedImageNeedsUpdate());  // the bitmap is there at once
    EXPECT_FALSE(fs::exists(fileOf(*item)));
    ASSERT_TRUE(beforeSaving.waitUntilReached());
    EXPECT_FALSE(document->fileIOGroup()->isEmpty());  // the save counts in the group
    // Must come before the wait: the held save belongs to the group, which would otherwise never
    // become empty.
    beforeSaving.release();
    document->fileIOGroup()->wait();
    EXPECT_TRUE(fs::exists(fileOf(*item)));
    ASSERT_TRUE(item->cachedImageFile());
    EXPECT_EQ(fs::path(item->cachedImageFile()->path()), fileOf(*item));
}

TEST_F(Titles, ACopyKeepsTheBitmapAndNeverTouchesTheOriginalsFile) {
    auto original = title("Copied");
    original->createCachedImageAsync(false);
    const fs::path originalFile = fileOf(*original);
    auto copy = PVModelElement::copyOf(original);
    // The pointers are compared: the copy shares the bitmap instead of rendering it again.
    EXPECT_EQ(copy->CGImageWithScale(nullptr), original->CGImageWithScale(nullptr));
    // The reference is not taken over, because the file is named after the original's uuid.
    EXPECT_EQ(copy->cachedImageFile(), nullptr);
    EXPECT_EQ(copy->text(), original->text());

    // Joining the document queues the save in the file IO group, so the wait has to come before
    // the check for the file.
    copy->setDocument(document);  // in a document it saves a file of its own
    document->fileIOGroup()->wait();
    EXPECT_TRUE(fs::exists(fileOf(*copy)));
    // A zoom of 3 makes the copy's bitmap stale; dropping it deletes the file with the copy's uuid
    // and leaves the original's in place.
    copy->objectInTransformsAtIndex(0)->setZoom(3);
    copy->update();
    EXPECT_FALSE(fs::exists(fileOf(*copy)));
    EXPECT_TRUE(fs::exists(originalFile));

    // A title that took another's uuid and then refers to the other's file leaves that file too.
    auto impostor = title("Impostor");
    // The file lies in the right folder but carries the uuid of another title, so the reference is
    // dropped and the file is kept.
    impostor->setCachedImageFile(shadowRef(originalFile.filename()));
    pvtest::LogCapture log;
    impostor->setCachedImageFileNeedsUpdate();
    EXPECT_TRUE(fs::exists(originalFile));
    EXPECT_TRUE(log.contains("WARNING trying to delete file"));
}

// ---- Hostile references ----

TEST_F(Titles, OnlyTheTitlesOwnRegularFileInItsFoldersIsDeleted) {
    auto item = title("Guarded");
    const std::string own = "title-" + item->uuid() + ".png";
    const fs::path sentinel = scratch / "sentinel";
    pvtest::writeFile(sentinel / "outside.png");
    // The right name in the wrong folder: the name alone must not be enough.
    pvtest::writeFile(sentinel / own);
    pvtest::writeFile(sentinel / "victim.png");
    pvtest::writeFile(files() / "x.txt");
    // The right folder and the right form of name, but with a uuid that is not this title's.
    pvtest::writeFile(files() / "title-00000000-0000-0000-0000-000000000000.png");
    // The right name in the right folder, but a link that points out of the package. Neither the
    // link nor its target may go.
    fs::create_symlink(sentinel / "victim.png", files() / own);
    // Taken after all the files are in place and before the first attempt, so that any change
    // found later comes from the deletions tried in the loop.
    const auto sentinelBefore = pvtest::folderSnapshot(sentinel);
    const auto filesBefore = pvtest::folderSnapshot(files());

    const std::vector<fs::path> refused{
        sentinel / "outside.png", files() / "x.txt", sentinel / own,
        files() / "title-00000000-0000-0000-0000-000000000000.png", files() / own /* a link */,
    };
    // Each path is tried two ways: as the title's reference when the cached file is dropped, and
    // directly by path. Dropping clears the reference even when the file is refused, so it is set
    // anew for every path.
    for (const fs::path& path : refused) {
        pvtest::LogCapture log;
        item->setCachedImageFile(mediaRef(path));
        item->setCachedImageFileNeedsUpdate();
        EXPECT_EQ(item->cachedImageFile(), nullptr) << path;
        EXPECT_TRUE(log.contains("WARNING trying to delete file")) << path;
        // A fresh capture for the direct call; the first one already holds the warning and would
        // satisfy the check by itself.
        pvtest::LogCapture direct;
        EXPECT_FALSE(item->removeTitleFileAtPath(path.string())) << path;
        EXPECT_TRUE(direct.contains("WARNING trying to delete file")) << path;
    }
    EXPECT_EQ(pvtest::folderSnapshot(sentinel), sentinelBefore);
    EXPECT_EQ(pvtest::folderSnapshot(files()), filesBefore);

    // Its own regular file in "Files" or in the older "Titles" goes.
    fs::remove(files() / own);
    for (const char* folder : {"Files", "Titles"}) {
        pvtest::writeFile(package() / folder / own);
        EXPECT_TRUE(item->removeTitleFileAtPath((package() / folder / own).string())) << folder;
        EXPECT_FALSE(fs::exists(package() / folder / own)) << folder;
    }
    // A missing file and an empty path both give false; true is kept for a file that was really
    // deleted.
    EXPECT_FALSE(item->removeTitleFileAtPath((files() / own).string()));  // gone: nothing to report
    EXPECT_FALSE(item->removeTitleFileAtPath(""));
    // Dropping the file also clears an older copy in "Titles".
    pvtest::writeFile(package() / "Titles" / own);
    // The file in "Files" is gone by now, so the reference names nothing there, and the older copy
    // is still cleared.
    item->setCachedImageFile(shadowRef(own));
    item->setCachedImageFileNeedsUpdate();
    EXPECT_FALSE(fs::exists(package() / "Titles" / own));
}

TEST_F(Titles, UnreadableTitleFilesAreRenderedAgain) {
    struct Case {
        const char* what;
        platform::Data bytes;
    };
    // A valid 8 x 8 image whose stated size is changed for two of the cases. One is far too large
    // on both sides, the other exceeds 4096 on the width alone.
    const platform::Data png = pvtest::encodePNG(*pvtest::solidImage(8, 8, {255, 255, 0, 0}));
    const Case cases[] = {
        {"corrupt", platform::Data{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}},
        {"100000 x 100000", pvtest::withPNGSize(png, 100000, 100000)},
        {"5000 x 8", pvtest::withPNGSize(png, 5000, 8)},
    };
    for (const Case& c : cases) {
        auto item = title("Broken");
        const std::string own = "title-" + item->uuid() + ".png";
        pvtest::writeFile(files() / own, c.bytes);
        item->setCachedImageFile(shadowRef(own));
        // Loading must reject the file and leave the title marked as needing a render, so that the
        // next request for the image makes a new one.
        item->loadCachedImage();
        EXPECT_TRUE(item->cachedImageNeedsUpdate()) << c.what;
        const auto image = item->cachedImage();  // renders, and saves a good file in the background
        ASSERT_TRUE(image) << c.what;
        EXPECT_LE(image->width(), 4096u);
        document->fileIOGroup()->wait();
        // The size is read from the file on disk, which shows that the bad file was replaced and
        // not merely passed over in memory.
        EXPECT_EQ(PVImageIO::imageSizeForFile((files() / own).string()), image->size()) << c.what;
    }
    // A reference that does not name a title file is dropped.
    pvtest::writeFile(files() / "x.txt");
    auto item = title("Named");
    item->setCachedImageFile(shadowRef("x.txt"));
    pvtest::LogCapture log;
    // The reference goes but the file stays: a file that is not named like a title's is never
    // deleted on its behalf.
    item->loadCachedImage();
    EXPECT_TRUE(log.contains("failed for"));
    EXPECT_EQ(item->cachedImageFile(), nullptr);
    EXPECT_TRUE(fs::exists(files() / "x.txt"));
}

// ---- Interleavings of a background save with the main thread ----

TEST_F(Titles, AnEditBeforeTheSaveStartsLeavesNoFile) {
    pvtest::PausePoint beforeSaving;
    beforeSaving.arm();
    PVTitleItem::setSaveHookForTesting([&](bool locked) {
        // The pause has to come before the lock is taken. With the lock held, the setText() below
        // would wait for a save that only this thread can release.
        if (!locked) beforeSaving.reach();
    });
    auto item = title("Raced");
    item->createCachedImageAsync(true);
    ASSERT_TRUE(beforeSaving.waitUntilReached());
    // The bitmap waiting to be saved is outdated from here on, and the save must notice that when
    // it resumes instead of writing it.
    item->setText(words("Changed before the save"));
    beforeSaving.release();
    document->fileIOGroup()->wait();
    EXPECT_FALSE(fs::exists(fileOf(*item)));
    EXPECT_EQ(item->cachedImageFile(), nullptr);
    EXPECT_TRUE(fs::is_empty(files()));
}

TEST_F(Titles, AnEditDuringTheSaveWaitsAndThenDropsTheFile) {
    pvtest::PausePoint whileWriting;
    whileWriting.arm();
    PVTitleItem::setSaveHookForTesting([&](bool locked) {
        // Pauses only while the save holds the lock, the opposite moment to the test above.
        if (locked) whileWriting.reach();
    });
    auto item = title("Raced");
    item->createCachedImageAsync(true);
    ASSERT_TRUE(whileWriting.waitUntilReached());
    // The editor waits for the title's lock, which the save holds.
    std::thread editor([&] { item->setOpacity(0.5); });
    // The edit has a thread of its own because it may block on the lock; made here, it would keep
    // this line from ever being reached. Whether it gets to the lock before or after the release,
    // the outcome must be the same.
    whileWriting.release();
    editor.join();
    document->fileIOGroup()->wait();
    // Once the save has finished, the edit gets the lock and drops what was just written, leaving
    // no bitmap, no reference and no file.
    EXPECT_TRUE(item->cachedImageNeedsUpdate());
    EXPECT_EQ(item->cachedImageFile(), nullptr);
    EXPECT_TRUE(fs::is_empty(files()));  // neither the file nor a temporary one is left
}

TEST_F(Titles, BackgroundRendersBesideMainThreadReadsAndEdits) {
    auto item = title("Busy");
    for (int round = 0; round < 6; ++round) {
        // Renders on a second thread while this one reads and edits the same title. No order is
        // forced, so the checks only state what must hold whichever thread comes first.
        std::thread renderer([&] { item->createCachedImageAsync(true); });
        const auto image = item->cachedImage();
        // Width and text differ in every round, 1000 to 1005 and "Busy 0" to "Busy 5", so each
        // setter has a real change to store and does not return early.
        item->setWidth(1000 + round);
        item->setText(words("Busy " + std::to_string(round)));
        // Joined in every round, so there is one extra render thread at a time; the saves it
        // queued may still be running in the next round.
        renderer.join();
        EXPECT_TRUE(image != nullptr || item->cachedImageNeedsUpdate());
    }
    document->fileIOGroup()->wait();
    // A last synchronous render gives a definite end state. Without it, the file's existence would
    // depend on how the final round happened to interleave.
    item->createCachedImageAsync(false);
    EXPECT_TRUE(fs::exists(fileOf(*item)));
    // Only the title's own file is there.
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(files())) {
        ++entries;
        EXPECT_EQ(entry.path(), fileOf(*item));
    }
    // Saves overtaken by edits must not leave temporary or outdated files behind.
    EXPECT_EQ(entries, 1u);
}

// ---- Forms ----

TEST_F(Titles, TheDictionaryFormRoundTripsEveryKey) {
    auto item = title("Stored");
    item->setWidth(640);
    item->setOpacity(0.75);
    // Set to something other than 0 so that the border missing after reading shows that the reader
    // drops it.
    item->setStrokeWidth(3);
    item->setFillColor(PVColor::colorWithRed(0.1, 0.2, 0.3, 0.4));
    item->createCachedImageAsync(false);
    // Switched on so that its absence from the dictionary, and the false read back, mean
    // something.
    item->setSuppressRenderingWhileSaving(true);
    const Value plist = item->plist();
    EXPECT_EQ(plist.get("class"), Value("PVTitleItem"));
    // The text is stored twice, under two keys. The reader can do with "text" alone, as the
    // dictionary without "attributedString" shows further down.
    EXPECT_TRUE(plist.get("attributedString").isData());
    EXPECT_TRUE(plist.get("text").isData());
    // The key is spelled this way in stored files and looked up the same way when reading, so
    // changing the spelling would lose the opacity of existing documents.
    EXPECT_EQ(plist.get("opactiy"), Value(0.75));
    EXPECT_FALSE(plist.contains("suppressRenderingWhileSaving"));

    auto read = PVModelElement::makeWithPlist<PVTitleItem>(plist, document, nullptr);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->text()->isEqualToAttributedString(*item->text()));
    EXPECT_EQ(read->width(), 640);
    EXPECT_EQ(read->opacity(), 0.75);
    EXPECT_EQ(read->cachedImageScale(), 1.0);
    ASSERT_TRUE(read->cachedImageFile());
    // The uuid comes back from the dictionary as well, so the title read still owns the file it
    // refers to.
    EXPECT_EQ(read->cachedImageFile()->path(), item->cachedImageFile()->path());
    ASSERT_TRUE(read->cachedImageFillColor());
    EXPECT_TRUE(read->cachedImageFillColor()->isEqualToColor(item->fillColor().get()));
    EXPECT_FALSE(read->dataIsIncomplete());
    EXPECT_FALSE(read->suppressRenderingWhileSaving());
    EXPECT_EQ(read->strokeWidth(), 0);  // titles are read back without a border
    EXPECT_EQ(read->strokeColor(), nullptr);
    EXPECT_EQ(read->uuid(), item->uuid());

    // Older and incomplete dictionaries.
    Value rtfdOnly = plist;
    rtfdOnly.asDictionary().erase("attributedString");
    EXPECT_EQ(PVModelElement::makeWithPlist<PVTitleItem>(rtfdOnly, document, nullptr)->string(), "Stored");
    Value incomplete = plist;
    // Each missing number has its own fallback: the scale becomes 1, while opacity and width
    // become 0 and not the values a new title starts with.
    incomplete.asDictionary().erase("cachedImageScale");
    incomplete.asDictionary().erase("opactiy");
    incomplete.asDictionary().erase("width");
    auto partial = PVModelElement::makeWithPlist<PVTitleItem>(incomplete, document, nullptr);
    EXPECT_TRUE(partial->dataIsIncomplete());
    EXPECT_EQ(partial->cachedImageScale(), 1.0);
    EXPECT_EQ(partial->opacity(), 0.0);  // as stored files expect
    EXPECT_EQ(partial->width(), 0.0);
    Value noFile = plist;
    // A missing file reference is enough by itself to mark the data as incomplete.
    noFile.asDictionary().erase("cachedImageFile");
    EXPECT_TRUE(PVModelElement::makeWithPlist<PVTitleItem>(noFile, document, nullptr)->dataIsIncomplete());
    // A slide's reader makes titles of the class name.
    auto viaSlide = PVVisualItem::visualItemWithPlist(plist, document, nullptr);
    EXPECT_TRUE(std::dynamic_pointer_cast<PVTitleItem>(viaSlide));
}

TEST_F(Titles, TheArchiveFormRoundTripsEveryKey) {
    auto item = title("Archived");
    item->setWidth(320);
    item->setOpacity(0.5);
    item->setFillColor(PVColor::colorWithRed(1, 0, 0, 1));
    item->createCachedImageAsync(false);
    // Changed after the render, so that the 2.5 read back can only come from the archive; the zoom
    // of 1 would give 1.
    item->setCachedImageScale(2.5);
    item->setSuppressRenderingWhileSaving(true);
    const auto data = platform::KeyedArchiver::archivedDataWithRootValue(Value(item));
    // Lists the classes the decoder may create. A class newly added to what a title archives has
    // to be added here too.
    auto allowed = platform::KeyedUnarchiver::propertyListClassesAnd(
        {"PVTitleItem", "PVColor", "PVTransform", "PVAnimationEnvelope", "PVOpacityEnvelope", "PVMask",
         "PVMediaFileRef", "PVCacheFileRef"});
    // The text brings classes of its own. Both iterators come from separate calls, which is valid
    // only while the function returns a reference to the same container.
    allowed.insert(attributedStringArchiveClasses().begin(), attributedStringArchiveClasses().end());
    auto read = platform::KeyedUnarchiver::unarchivedValueFromData(data, allowed).objectAs<PVTitleItem>();
    ASSERT_TRUE(read);
    // Unlike the dictionary form, the archive yields a title with a new uuid, while its file
    // reference still has the name built from the old one.
    EXPECT_NE(read->uuid(), item->uuid());
    EXPECT_TRUE(read->text()->isEqualToAttributedString(*item->text()));
    EXPECT_EQ(read->width(), 320);
    EXPECT_EQ(read->opacity(), 0.5);
    EXPECT_EQ(read->cachedImageScale(), 2.5);
    // The archive keeps this flag, which the dictionary form leaves out.
    EXPECT_TRUE(read->suppressRenderingWhileSaving());
    ASSERT_TRUE(read->cachedImageFile());
    EXPECT_EQ(fs::path(read->cachedImageFile()->url().path()).filename(), fileOf(*item).filename());
    ASSERT_TRUE(read->cachedImageFillColor());
    EXPECT_TRUE(read->cachedImageFillColor()->isEqualToColor(item->fillColor().get()));
}

// ---- Text from files, helpers, smart groups, thumbnails ----

TEST_F(Titles, TextComesFromRTFAndRTFDFilesAndFolders) {
    const std::string rtf = "{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}\\f0\\fs48 From a file}";
    pvtest::writeFile(scratch / "plain.rtf", rtf);
    // The range covers all nine characters of "Flattened".
    const platform::Data flattened = RTFD::dataFromAttributedString(*words("Flattened"), platform::Range{0, 9});
    pvtest::writeFile(scratch / "flat.rtfd", flattened);
    // An RTFD can also be a folder, with its text in TXT.rtf.
    pvtest::writeFile(scratch / "folder.rtfd" / "TXT.rtf", "{\\rtf1\\ansi In a folder}");
    const struct {
        fs::path path;
        const char* text;
    } cases[] = {{scratch / "plain.rtf", "From a file"}, {scratch / "flat.rtfd", "Flattened"},
                 {scratch / "folder.rtfd", "In a folder"}};
    for (const auto& c : cases) {
        auto item = PVTitleItem::titleItemWithFileRef(mediaRef(c.path), document, nullptr);
        ASSERT_TRUE(item) << c.path;
        EXPECT_EQ(item->string(), c.text);
        // The file gives the text but not the width, which is worked out as for any new title: 0.9
        // x 1920 = 1728.
        EXPECT_EQ(item->width(), 1728);
    }
    // Too large a file is not read; the title starts empty.
    {
        // The temporary stream creates the file and closes it at the end of the statement, so it
        // exists before its size is changed.
        std::ofstream(scratch / "huge.rtf");
        // One byte more than 64 MiB, the smallest size beyond that limit.
        fs::resize_file(scratch / "huge.rtf", (size_t(64) << 20) + 1);
        pvtest::LogCapture log;
        auto huge = PVTitleItem::titleItemWithFileRef(mediaRef(scratch / "huge.rtf"), document, nullptr);
        ASSERT_TRUE(huge);
        EXPECT_EQ(huge->string(), "");
        EXPECT_TRUE(log.contains("cannot be read"));
    }
    // A missing reference gives no title at all, in contrast to an unreadable file, which gives an
    // empty one.
    EXPECT_EQ(PVTitleItem::titleItemWithFileRef(nullptr, document, nullptr), nullptr);
}

TEST_F(Titles, TokensCreditsAndDescription) {
    const struct {
        const char* text;
        bool credits;
    } cases[] = {{"Music: <AUDIO-ARTISTS>", true}, {"<AUDIO-INTERPRETEN>", true}, {"<AUDIO-ARTISTES>", true},
                 {"by <AUDIO-CREDITS>.", true},     {"<AUDIO-ANGABEN>", true},     {"<audio-credits>", false},
                 {"<AUDIO-TITLE>", false}};
    // The search is case-sensitive, so the lower-case token does not count, and neither does an
    // audio token that stands for something other than credits.
    for (const auto& c : cases) EXPECT_EQ(title(c.text)->containsAudioCreditsToken(), c.credits) << c.text;

    // Without token observers the text comes back as an equal copy, and localizing changes nothing.
    auto item = title("Hello <COPYRIGHT>");
    const auto replaced = item->titleByReplacingTokenStrings();
    // Compares pointers: the caller gets an object of its own even when no token was replaced.
    EXPECT_NE(replaced, item->text());
    EXPECT_TRUE(replaced->isEqualToAttributedString(*item->text()));
    const auto before = item->text();
    item->localizeText();
    // The very same object is still in place, so localizing did not even store an equal text.
    EXPECT_EQ(item->text(), before);

    item->setOpacity(0.5);
    const std::string description = item->description();
    EXPECT_NE(description.find("PVTitleItem"), std::string::npos);
    EXPECT_NE(description.find("\tattributedString = \"Hello <COPYRIGHT>\"\n"), std::string::npos);
    EXPECT_NE(description.find("\topacity = 0.500\n"), std::string::npos);
    // A null text is allowed: it prints as nil and reads as an empty string.
    auto empty = PVTitleItem::titleItemWithText(nullptr, document, nullptr);
    EXPECT_NE(empty->description().find("\tattributedString = nil\n"), std::string::npos);
    EXPECT_EQ(empty->string(), "");
}

TEST_F(Titles, ValidationAndKeys) {
    auto item = title();
    const struct {
        const char* key;
        Value proposed;
        double accepted;
    } cases[] = {{"width", Value(0.5), 1}, {"width", Value(std::nan("")), 1}, {"width", Value(800.0), 800},
                 {"opacity", Value(1.5), 1}, {"opacity", Value(-1.0), 0}, {"opacity", Value(std::nan("")), 0},
                 {"opacity", Value(0.25), 0.25}};
    for (const auto& c : cases) {
        // validateValue() corrects the value in place and returns true even when it had to change
        // it, so each case works on its own copy.
        Value value = c.proposed;
        EXPECT_TRUE(item->validateValue(value, c.key));
        // Widths are raised to at least 1 and opacities held between 0 and 1; NaN ends at the
        // lower bound in both cases.
        EXPECT_EQ(value.doubleValue(), c.accepted) << c.key;
    }
    item->setValueForKey(Value(0.3), "opacity");
    EXPECT_EQ(item->valueForKey("opacity"), Value(0.3));
    // The derived values can be read by key just like the stored ones.
    EXPECT_EQ(item->valueForKey("string"), Value("A title"));
    EXPECT_EQ(item->valueForKey("layoutWidth"), Value(1728.0));
    EXPECT_EQ(item->mediaType(), "text");
    EXPECT_FALSE(item->canUseColorCorrection());
    EXPECT_FALSE(item->applyColorCorrection());
    EXPECT_TRUE(item->thumbnailIsTransparent());

    // While locked, both setters leave the title as it was and report nothing.
    item->setLocked(true);
    item->setText(words("Refused"));
    item->setWidth(10);
    EXPECT_EQ(item->string(), "A title");
    EXPECT_EQ(item->width(), 1728);
}

TEST_F(Titles, UndoRestoresTextOnlyWhileTextUndoIsOn) {
    // Switched on before the first edit, because the undo steps checked here are recorded while
    // the edits are made.
    document->setAllowsDataModelUndo(true);
    auto item = title("First");
    item->setText(words("Second"));
    document->undoManager()->undo();
    EXPECT_EQ(item->string(), "First");
    // From here a text change is stored without an undo step. The latest step is then the width's,
    // so undo takes 900 back to 1728 and leaves "Third" standing.
    item->setTextUndoEnabled(false);
    item->setText(words("Third"));
    item->setWidth(900);
    document->undoManager()->undo();  // the width, not the text
    EXPECT_EQ(item->width(), 1728);
    EXPECT_EQ(item->string(), "Third");
}

TEST_F(Titles, AMemberTakesTheMastersContent) {
    auto master = title("Master");
    master->setWidth(700);
    master->setOpacity(0.6);
    master->setFillColor(PVColor::colorWithRed(0, 0, 0, 0.5));
    auto member = title("Member");
    // Gives the member a bitmap and a file, so that there is something for the takeover to drop.
    member->createCachedImageAsync(false);
    EXPECT_TRUE(member->updateContentWithMasterVisualItem(master, true));
    EXPECT_TRUE(member->text()->isEqualToAttributedString(*master->text()));
    // Text and fill are copied, not shared, so changing one title's objects later does not reach
    // the other.
    EXPECT_NE(member->text(), master->text());
    EXPECT_EQ(member->width(), 700);
    EXPECT_EQ(member->opacity(), 0.6);
    ASSERT_TRUE(member->fillColor());
    EXPECT_NE(member->fillColor(), master->fillColor());
    EXPECT_TRUE(member->fillColor()->isEqualToColor(master->fillColor().get()));
    EXPECT_TRUE(member->cachedImageNeedsUpdate());
    EXPECT_FALSE(fs::exists(fileOf(*member)));
    // A title given itself as the master does nothing and says so by returning false.
    EXPECT_FALSE(member->updateContentWithMasterVisualItem(member, true));
}

TEST_F(Titles, ThumbnailsComeFromTheTitleFileOrTheBitmap) {
    for (bool withFile : {true, false}) {
        auto item = title("Thumbnail");
        if (withFile) {
            item->createCachedImageAsync(false);
            // Drops the bitmap but keeps the file, leaving the file as the source. In the other
            // round nothing has been rendered, so the thumbnail has to start from a new bitmap.
            item->setCachedImageNeedsUpdate();
        }
        item->loadThumbnailImage();
        // The thumbnail arrives through the main queue, so the loop has to run here; merely
        // sleeping would never deliver it.
        ASSERT_TRUE(pvtest::runMainLoopUntil([&] { return item->thumbnailImage() != nullptr; })) << withFile;
        const auto thumbnail = item->thumbnailImage();
        EXPECT_LE(std::max(thumbnail->width(), thumbnail->height()), 256u);
        // The longer side should be 256, with one pixel allowed for rounding when the image is
        // scaled down.
        EXPECT_GE(std::max(thumbnail->width(), thumbnail->height()), 255u);
        // The image can be there before its file is. Waiting for the group and then draining lets
        // the reference to the file arrive as well.
        document->fileIOGroup()->wait();
        pvtest::drainBackgroundWork();
        ASSERT_TRUE(item->thumbnailFile()) << withFile;
        EXPECT_TRUE(fs::exists(item->thumbnailFile()->path()));
        // Thumbnails go to the cache folder and not to "Files", where the title's own bitmap is
        // kept.
        EXPECT_EQ(fs::path(item->thumbnailFile()->path()).parent_path(), cacheFolder());
    }
}

}  // namespace
