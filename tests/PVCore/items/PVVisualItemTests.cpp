// PVVisualItem: a new item's values, the setters' nil and equality rules, lock, validation, the
// to-many lists, the dictionary reader's rules (older dictionaries, healing of missing media files,
// metadata), the archive, the thumbnail update and the confined deletion of thumbnail files.
#include "SlideTestSupport.h"

#include <PVCore/document/PVAbsoluteFileRef.h>
#include <PVCore/document/PVCacheFileRef.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/items/PVTitleItem.h>

#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/UserDefaults.h>

#include <tests/PVCore/model/PVValuesTestSupport.h>
#include <tests/support/ImageFixtures.h>
#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using platform::URL;
using platform::Value;
using pvtest::SizedItem;

namespace {

// Makes items with or without a document, changes them through setters, keys, dictionaries and
// files, and checks values, parent links, undo records and log lines. The undo checks empty the
// manager before the call in question, so canUndo speaks for that call. The reader tests take the
// dictionary of a fresh item, remove or replace entries and build a second item from it. The last
// two tests need a package on disk, where the place and kind of a file decide whether it may be
// used or deleted.
std::shared_ptr<SizedItem> newItem(const std::shared_ptr<PVDocument>& document = nullptr) {
    pvtest::registerTestItemClasses();
    return PVModelElement::make<SizedItem>(document, nullptr);
}

// A null colour gives false, so a missing colour fails the expectation and does not crash the
// test.
bool isColor(const std::shared_ptr<PVColor>& color, double r, double g, double b, double a) {
    return color && color->isEqualToColor(PVColor::colorWithRed(r, g, b, a).get());
}

TEST(PVVisualItem, ANewItem) {
    auto item = newItem();
    EXPECT_EQ(item->strokeWidth(), 0.0);
    EXPECT_TRUE(isColor(item->strokeColor(), 0, 0, 0, 1));
    EXPECT_EQ(item->strokeColor()->parentElement(), item);
    // A new item has no fill at all, while one read from a dictionary without colours gets a fill
    // with four zero components.
    EXPECT_EQ(item->fillColor(), nullptr);
    ASSERT_NE(item->opacityEnvelope(), nullptr);
    EXPECT_TRUE(item->opacityEnvelope()->isEqualToEnvelope(PVOpacityEnvelope::opaqueEnvelope().get()));
    EXPECT_EQ(item->opacityEnvelope()->parentElement(), item);
    EXPECT_TRUE(isColor(item->tint(), 1, 1, 1, 1));
    EXPECT_EQ(item->saturation(), 1.0);
    EXPECT_EQ(item->gamma(), 1.0);
    EXPECT_FALSE(item->applyColorCorrection());
    ASSERT_NE(item->mask(), nullptr);
    // The mask object exists from the start, and its type none is what keeps shouldApplyMask
    // false.
    EXPECT_EQ(item->mask()->type(), PVMaskTypeNone);
    EXPECT_EQ(item->mask()->size(), (platform::Size{0, 0}));
    EXPECT_EQ(item->mask()->parentElement(), item);
    EXPECT_FALSE(item->shouldApplyMask());
    EXPECT_EQ(item->countOfTransforms(), 0u);
    EXPECT_EQ(item->countOfAnimations(), 0u);
    // Reading past the end of the empty list gives null.
    EXPECT_EQ(item->objectInAnimationsAtIndex(0), nullptr);
    EXPECT_EQ(item->fileReplaceBehavior(), PVFileReplaceFillPlaceholder);
    EXPECT_TRUE(item->metadata().isNull());
    // The defaults are registered once, for the class itself.
    EXPECT_TRUE(platform::UserDefaults::standard().objectForKey("defaultReflection").isNumber());
    // A 0 alone would say little about registration, so the expectation before it first asks for a
    // number object.
    EXPECT_EQ(platform::UserDefaults::standard().doubleForKey("defaultReflection"), 0.0);
    EXPECT_EQ(platform::UserDefaults::standard().doubleForKey("gamma"), 1.0);
}

TEST(PVVisualItem, NilAndEqualityRulesOfTheSetters) {
    auto document = pvtest::makeDocument(true, false);
    // Differs from the black stroke of a new item, so the copied stage colour can be recognised.
    document->settings()->setBackgroundColor(PVColor::colorWithRed(0.2, 0.3, 0.4, 1));
    auto item = newItem(document);
    auto undo = document->undoManager();
    // The flag records tells whether the setter must leave an undo step; a setter that finds an
    // equal value leaves none.
    struct Case {
        const char* name;
        std::function<void()> set;
        bool records;
        std::function<void()> check;
    };
    // The cases share one item and run in order: the second compares with the stroke colour set by
    // the first, and 0.4005 against 0.4 counts as equal. A null tint becomes white, which the item
    // already has, so nothing is recorded. A null envelope is recorded even though the opaque one
    // it stands for equals the current one, and so is a null fill over a null fill.
    const Case cases[] = {
        {"nil stroke in a document: a copy of the stage colour", [&] { item->setStrokeColor(nullptr); }, true,
         [&] {
             EXPECT_TRUE(isColor(item->strokeColor(), 0.2, 0.3, 0.4, 1));
             // It must be a separate object: an element has one parent, and storing the stage
             // colour itself would take it away from the settings.
             EXPECT_NE(item->strokeColor(), document->settings()->backgroundColor());
             EXPECT_EQ(document->settings()->backgroundColor()->parentElement(), document->settings());
         }},
        {"an equal stroke colour", [&] { item->setStrokeColor(PVColor::colorWithRed(0.2, 0.3, 0.4005, 1)); }, false,
         [] {}},
        {"nil tint: white", [&] { item->setTint(nullptr); }, false, [&] { EXPECT_TRUE(isColor(item->tint(), 1, 1, 1, 1)); }},
        {"nil envelope: the opaque one", [&] { item->setOpacityEnvelope(nullptr); }, true,
         [&] { EXPECT_TRUE(item->opacityEnvelope()->isEqualToEnvelope(PVOpacityEnvelope::opaqueEnvelope().get())); }},
        {"nil fill over nil fill is a change", [&] { item->setFillColor(nullptr); }, true,
         [&] { EXPECT_EQ(item->fillColor(), nullptr); }},
        {"nil mask stores none", [&] { item->setMask(nullptr); }, true, [&] { EXPECT_EQ(item->mask(), nullptr); }},
        {"an equal stroke width", [&] { item->setStrokeWidth(0.0); }, false, [] {}},
        {"a shadow offset", [&] { item->setShadowOffset({2, 3}); }, true,
         [&] { EXPECT_EQ(item->shadowOffset(), (platform::Size{2, 3})); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the step of the case before, which would otherwise make canUndo true for a
        // setter that recorded nothing.
        undo->removeAllActions();
        c.set();
        c.check();
        EXPECT_EQ(undo->canUndo(), c.records);
    }
    // Without a document a nil stroke colour stays none; a locked item refuses every setter.
    auto loose = newItem();
    // There is no stage colour to copy here, so the black default is replaced by null.
    loose->setStrokeColor(nullptr);
    EXPECT_EQ(loose->strokeColor(), nullptr);
    loose->setLocked(true);
    loose->setGamma(2.0);
    loose->setTint(PVColor::colorWithRed(1, 0, 0, 1));
    // The lock covers list edits as well as plain values, hence the count of 0 below.
    loose->insertObjectInTransformsAtIndex(PVTransform::transformWithPosition({0, 0}, 1, 0), 0);
    EXPECT_EQ(loose->gamma(), 1.0);
    EXPECT_TRUE(isColor(loose->tint(), 1, 1, 1, 1));
    EXPECT_EQ(loose->countOfTransforms(), 0u);
}

TEST(PVVisualItem, ValidationAndNilByKey) {
    auto item = newItem();
    struct Case {
        const char* key;
        double proposed, expected;
    };
    // Gamma is held between 0.25 and 4, widths and radii at 0 or more. NaN needs its own care,
    // since its comparisons are false and a plain clamp would let it through; here it ends at the
    // lower bound.
    for (const Case c : {Case{"gamma", 0.1, 0.25}, Case{"gamma", 5.0, 4.0}, Case{"gamma", 2.0, 2.0},
                         Case{"gamma", NAN, 0.25}, Case{"strokeWidth", -2, 0}, Case{"shadowRadius", -1, 0},
                         Case{"shadowRadius", 3, 3}}) {
        Value value(c.proposed);
        // Validation corrects the value in place and still returns true, so an out-of-range
        // proposal is adjusted and not rejected.
        EXPECT_TRUE(item->validateValue(value, c.key));
        EXPECT_EQ(value.doubleValue(), c.expected) << c.key << " " << c.proposed;
    }
    // Null turns the flag on, although a new item has it off.
    item->setValueForKey(Value(), "applyColorCorrection");
    EXPECT_TRUE(item->applyColorCorrection());
    // The behaviour already has this value, so the check shows that null does not overwrite it
    // with something else.
    item->setValueForKey(Value(), "fileReplaceBehavior");
    EXPECT_EQ(item->fileReplaceBehavior(), PVFileReplaceFillPlaceholder);
    item->setValueForKey(Value(), "tint");
    EXPECT_TRUE(isColor(item->tint(), 1, 1, 1, 1));
}

TEST(PVVisualItem, ListEditsRecordTheirInverse) {
    auto document = pvtest::makeDocument(true, false);
    auto item = newItem(document);
    auto undo = document->undoManager();
    undo->removeAllActions();
    item->insertObjectInAnimationsAtIndex(nullptr, 0);  // a new linear envelope
    ASSERT_EQ(item->countOfAnimations(), 1u);
    EXPECT_TRUE(item->objectInAnimationsAtIndex(0)->isEqualToEnvelope(PVAnimationEnvelope::linearEnvelope().get()));
    EXPECT_EQ(item->objectInAnimationsAtIndex(0)->parentElement(), item);
    // The inverse of the insertion is a removal, which brings the count back to 0.
    undo->undo();
    EXPECT_EQ(item->countOfAnimations(), 0u);

    auto first = PVTransform::transformWithPosition({1, 1}, 1, 0);
    item->insertObjectInTransformsAtIndex(first, 0);
    item->insertObjectInTransformsAtIndex(PVTransform::transformWithPosition({2, 2}, 2, 0), 1);
    EXPECT_EQ(first->parentElement(), item);
    // The transform was made without a document and finds it through its new parent.
    EXPECT_EQ(first->document(), document);
    EXPECT_EQ(first->index(), 0u);
    // Drops the steps of both insertions, so the next check sees the replacement alone.
    undo->removeAllActions();
    item->replaceObjectInTransformsAtIndex(0, PVTransform::transformWithPosition({1, 1}, 1, 0));  // equal: nothing
    EXPECT_FALSE(undo->canUndo());
    // Equality is judged by value, but the object already in the list stays, so pointers held
    // elsewhere remain valid.
    EXPECT_EQ(item->objectInTransformsAtIndex(0), first);
    item->removeObjectFromTransformsAtIndex(0);
    // Removal cuts the parent link. Undo must restore it along with the very same object, not an
    // equal copy.
    EXPECT_EQ(first->parentElement(), nullptr);
    undo->undo();
    EXPECT_EQ(item->objectInTransformsAtIndex(0), first);
    EXPECT_EQ(first->parentElement(), item);
    pvtest::LogCapture log;
    // An index past the end changes nothing and leaves a log line, so the count stays at 2.
    item->removeObjectFromTransformsAtIndex(5);
    EXPECT_EQ(item->countOfTransforms(), 2u);
    EXPECT_TRUE(log.contains("index 5 is outside the 2 transforms; refused"));
}

// Reading dictionaries of older writers and the values they leave out.
TEST(PVVisualItem, ReadingTheDictionaryForm) {
    auto document = PVDocument::make();
    // Each case edits the dictionary of a fresh item before it is read and then checks the item
    // that results.
    struct Case {
        const char* name;
        std::function<void(Value&)> edit;
        std::function<void(const PVVisualItem&)> check;
    };
    auto tint = [](double r, double g, double b) { return PVColor::colorWithRed(r, g, b, 1)->plist(); };
    auto erase = [](Value& p, std::initializer_list<const char*> keys) {
        for (const char* key : keys) p.asDictionary().erase(key);
    };
    // Without a stored flag the reader derives it from the correction values: white tint,
    // saturation 1 and gamma 1 change nothing and give NO, anything else gives YES. A missing tint
    // reads as four zeros, which is not white, so that case gives YES too.
    const Case cases[] = {
        {"identity correction without the flag reads NO",
         [&](Value& p) { erase(p, {"applyColorCorrection"}); },
         [](const PVVisualItem& i) { EXPECT_FALSE(i.applyColorCorrection()); }},
        {"a tint without the flag reads YES",
         [&](Value& p) {
             // The flag has to go as well: a new item writes it as NO, and a stored flag would
             // hide the derived one.
             erase(p, {"applyColorCorrection"});
             p.set("tint", tint(1, 0.5, 1));
         },
         [](const PVVisualItem& i) { EXPECT_TRUE(i.applyColorCorrection()); }},
        {"no saturation and gamma read 0, the behaviour stays 4",
         [&](Value& p) { erase(p, {"saturation", "gamma", "fileReplaceBehavior"}); },
         [](const PVVisualItem& i) {
             // Missing numbers read as 0 here, not as the 1.0 of a new item. The behaviour is the
             // exception and keeps its default.
             EXPECT_EQ(i.saturation(), 0.0);
             EXPECT_EQ(i.gamma(), 0.0);
             EXPECT_EQ(i.fileReplaceBehavior(), PVFileReplaceFillPlaceholder);
         }},
        {"no tint: four zero components and correction on",
         [&](Value& p) { erase(p, {"tint", "applyColorCorrection"}); },
         [](const PVVisualItem& i) {
             EXPECT_TRUE(isColor(i.tint(), 0, 0, 0, 0));
             EXPECT_TRUE(i.applyColorCorrection());
         }},
        {"no colours: made from nothing, all zero",
         [&](Value& p) { erase(p, {"strokeColor"}); },
         [](const PVVisualItem& i) {
             EXPECT_TRUE(isColor(i.strokeColor(), 0, 0, 0, 0));
             // The source has no fill, so removing the stroke leaves both colours out. The null
             // fill comes back as an object with four zeros.
             EXPECT_TRUE(isColor(i.fillColor(), 0, 0, 0, 0));
             EXPECT_EQ(i.fillColor()->parentElement().get(), &i);
         }},
        {"no mask: a mask of type none, child of the item", [&](Value& p) { erase(p, {"mask"}); },
         [](const PVVisualItem& i) {
             ASSERT_NE(i.mask(), nullptr);
             EXPECT_EQ(i.mask()->type(), PVMaskTypeNone);
             EXPECT_EQ(i.mask()->parentElement().get(), &i);
         }},
        {"a zoom of 0 stays as stored",
         [&](Value& p) {
             // A transform cannot simply be given a zoom of 0 here, so the key is removed from a
             // valid one. The reader keeps the 0, and the interpolation deals with it later.
             Value transform = PVTransform::transformWithPosition({0, 0}, 1, 0)->plist();
             transform.asDictionary().erase("zoom");
             p.set("transforms", Value::array({transform}));
         },
         [](const PVVisualItem& i) { EXPECT_EQ(i.firstTransform()->zoom(), 0.0); }},
        {"metadata as a dictionary or an archive of one",
         [&](Value& p) {
             Value metadata = Value::dictionary();
             metadata.set("rating", 5L);
             // Stored as archive bytes, so the reader has to unpack them before the rating can be
             // found.
             p.set("metadata", platform::KeyedArchiver::archivedDataWithRootValue(metadata));
         },
         [](const PVVisualItem& i) { EXPECT_EQ(i.metadata().get("rating").integerValue(), 5); }},
        {"metadata that is no archive is dropped", [&](Value& p) { p.set("metadata", platform::Data{1, 2, 3}); },
         [](const PVVisualItem& i) { EXPECT_TRUE(i.metadata().isNull()); }},
    };
    auto source = newItem();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, so that the edits of one do not reach the next.
        Value plist = source->plist();
        c.edit(plist);
        // Holds the log lines of damaged entries during the read; nothing is asserted about them.
        pvtest::LogCapture quiet;
        auto item = PVModelElement::makeWithPlist<SizedItem>(plist, document, nullptr);
        ASSERT_NE(item, nullptr);
        c.check(*item);
    }
}

TEST(PVVisualItem, WritingAndCopyingCaptureThePlaceholderFrame) {
    auto item = newItem();
    item->size = {800, 600};
    item->insertObjectInTransformsAtIndex(PVTransform::transformWithPosition({5, 6}, 2, 0), 0);
    // Writing reads the placeholder frame and so captures it: 800 x 600 is fixed from here on,
    // which the change to 10 x 10 below shows.
    const Value plist = item->plist();
    EXPECT_EQ(plist.get("initialPlaceholderSize").asString(), "{800, 600}");
    ASSERT_EQ(plist.get("initialPlaceholderTransforms").size(), 1u);
    item->size = {10, 10};
    EXPECT_EQ(item->initialPlaceholderSize(), (platform::Size{800, 600}));
    EXPECT_EQ(plist.get("class").asString(), "pvtest::SizedItem");

    auto copy = std::static_pointer_cast<SizedItem>(item->copy());
    // The copy takes over the captured frame. Capturing afresh would give 10 x 10, the item's size
    // by now.
    EXPECT_EQ(copy->initialPlaceholderSize(), (platform::Size{800, 600}));
    ASSERT_EQ(copy->initialPlaceholderTransforms().size(), 1u);
    EXPECT_EQ(copy->initialPlaceholderTransforms()[0]->parentElement(), copy);
    // The copy is deep: its transforms and mask are new objects with the copy as their parent, so
    // editing one item leaves the other alone.
    EXPECT_NE(copy->objectInTransformsAtIndex(0), item->objectInTransformsAtIndex(0));
    EXPECT_EQ(copy->objectInTransformsAtIndex(0)->parentElement(), copy);
    EXPECT_NE(copy->mask(), item->mask());
}

TEST(PVVisualItem, AnUpdateShowsTheOldThumbnailUntilTheNewOneArrives) {
    auto item = newItem();
    auto old = pvtest::solidImage(2, 2, pvtest::kRed);
    item->setThumbnailImage(old);
    item->update();
    EXPECT_EQ(item->loads, 1);
    // The update has to take the image away while the loader is called and put it back afterwards.
    // Leaving it in place would stop the load, and not restoring it would leave a gap in the
    // display.
    EXPECT_FALSE(item->heldImageDuringLoad);  // so that the loader starts
    EXPECT_EQ(item->thumbnailImage(), old);
    // Purging drops the restored image as well, with no fallback to the old one.
    item->purgeCachedData();
    EXPECT_EQ(item->thumbnailImage(), nullptr);
}

using ItemsInAPackage = pvtest::PackageTest;

// Healing of a missing media file: the original place, else the package's "Images", else "Files";
// regular files only, in the package only directly in the folder; titles are never healed.
TEST_F(ItemsInAPackage, HealingAMissingMediaFile) {
    pvtest::writeFile(scratch / "here/photo.jpg");
    pvtest::writeFile(package() / "Images/inImages.jpg");
    pvtest::writeFile(package() / "Files/inFiles.jpg");
    // A folder with a matching name in "Images" must not end the search, since a regular file of
    // that name waits in "Files".
    fs::create_directories(package() / "Images/folder.jpg");
    pvtest::writeFile(package() / "Files/folder.jpg");
    // The link's target is a regular file, but it lies outside the package, so following it would
    // heal to a foreign file.
    fs::create_symlink(scratch / "here/photo.jpg", package() / "Images/linked.jpg");  // leads out
    struct Case {
        fs::path original;
        fs::path expected;  // empty: not healed
    };
    // The folder "gone" is never created, so its rows fail at the original place and go on to the
    // package by file name. The first row finds its original and needs no package.
    const Case cases[] = {
        {scratch / "here/photo.jpg", scratch / "here/photo.jpg"},
        {scratch / "gone/inImages.jpg", package() / "Images/inImages.jpg"},
        {scratch / "gone/inFiles.jpg", package() / "Files/inFiles.jpg"},
        {scratch / "gone/folder.jpg", package() / "Files/folder.jpg"},
        {scratch / "gone/nowhere.jpg", {}},
        {scratch / "gone/linked.jpg", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.original.string());
        auto source = newItem();
        // The source gets an original reference but no current one; that gap is what makes the
        // reader start healing.
        source->setOriginalFileRef(PVFileRef::fileRefWithURL<PVAbsoluteFileRef>(URL::fileURLWithPath(c.original.string())));
        pvtest::LogCapture log;
        auto item = PVModelElement::makeWithPlist<SizedItem>(source->plist(), document, nullptr);
        if (c.expected.empty()) {
            // A failed search still gives an item, with a null reference and an error in the log.
            EXPECT_EQ(item->fileRef(), nullptr);
            EXPECT_TRUE(log.contains("ERROR - failed to heal fileRef for missing media file"));
        } else {
            ASSERT_NE(item->fileRef(), nullptr);
            EXPECT_EQ(item->fileRef()->path(), c.expected.string());
            EXPECT_EQ(item->fileRef()->parentElement(), item);
        }
    }
    auto title = PVModelElement::make<PVTitleItem>();
    // The same missing path heals an ordinary item to "Files" in the third row above, so a null
    // reference here is due to the item being a title.
    title->setOriginalFileRef(PVFileRef::fileRefWithURL<PVAbsoluteFileRef>(
        URL::fileURLWithPath((scratch / "gone/inFiles.jpg").string())));
    pvtest::LogCapture log;
    auto read = PVModelElement::makeWithPlist<PVTitleItem>(title->plist(), document, nullptr);
    EXPECT_EQ(read->fileRef(), nullptr);
    // The search is skipped for titles, not tried and failed, so no error may appear.
    EXPECT_FALSE(log.contains("failed to heal"));
}

TEST_F(ItemsInAPackage, OnlyItsOwnThumbnailFilesAreDeleted) {
    pvtest::writeFile(cacheFolder() / "PVVisualItem-thumbnail-a.png");
    pvtest::writeFile(cacheFolder() / "other.png");
    pvtest::writeFile(package() / "Files/photo.png");
    // The name has the right prefix, but the link points to a photo in the package, so the name
    // alone must not permit deletion.
    fs::create_symlink(package() / "Files/photo.png", cacheFolder() / "PVVisualItem-thumbnail-b.png");
    auto item = newItem(document);
    // One capture spans all three files, so the warnings can be counted together at the end.
    pvtest::LogCapture log;
    for (const char* name : {"PVVisualItem-thumbnail-a.png", "other.png", "PVVisualItem-thumbnail-b.png"}) {
        auto fileRef = PVFileRef::fileRefWithURL<PVCacheFileRef>(URL::fileURLWithPath((cacheFolder() / name).string()));
        fileRef->didCopyFileToCacheFolderOfDocument(document, name);
        item->setThumbnailFile(fileRef);
        EXPECT_EQ(fileRef->parentElement(), item);
        item->deleteThumbnailFileInCacheFolder();
    }
    // Of the three, this is the one that is both a regular file and named with the thumbnail
    // prefix.
    EXPECT_FALSE(fs::exists(cacheFolder() / "PVVisualItem-thumbnail-a.png"));
    EXPECT_TRUE(fs::exists(cacheFolder() / "other.png"));
    // Asks about the link itself, because fs::exists would follow it to the photo. Both link and
    // target must remain.
    EXPECT_TRUE(fs::is_symlink(cacheFolder() / "PVVisualItem-thumbnail-b.png"));
    EXPECT_TRUE(fs::exists(package() / "Files/photo.png"));
    // One warning for the wrong name and one for the link; the permitted deletion adds none.
    EXPECT_EQ(log.count("WARNING trying to delete file"), 2u);
    // Invalidating clears the reference even though the file behind it was refused deletion.
    item->invalidateThumbnail();
    EXPECT_EQ(item->thumbnailFile(), nullptr);
}

}  // namespace
