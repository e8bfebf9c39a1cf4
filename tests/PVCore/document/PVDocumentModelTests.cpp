// PVDocument as the root of the model: the five edits of the slides list with undo on the document's
// own manager and their indexed announcements, the change count through edits, undo and saving,
// the load-time repairs, shrinking to a stage, the aggregates and statistics, missing media and
// copies.
#include <PVCore/document/PVCacheFileRef.h>
#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/items/PVAudioItem.h>
#include <PVCore/items/PVImageItem.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/items/PVTitleItem.h>
#include <PVCore/model/PVChapter.h>
#include <PVCore/model/PVMask.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/model/PVSnippetInfo.h>
#include <PVCore/model/PVTransform.h>

#include <Platform/foundation/PropertyList.h>
#include <Platform/foundation/RunLoop.h>
#include <Platform/foundation/Bundle.h>
#include <Platform/text/Attributes.h>
#include <Platform/text/Shadow.h>

#include <tests/PVCore/document/DocumentTestSupport.h>
#include <tests/support/ImageFixtures.h>
#include <tests/support/LogCapture.h>
#include <tests/support/PackageBuilder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform::KeyValueChangeKind;
using platform::URL;
using platform::Value;

namespace {

// Calls pump() until it returns false. The undo tests run this after an edit and before the next
// step, so that the edit stands as one undo step and the undo that follows takes back that edit
// alone.
void pumpMainLoop() {
    while (platform::RunLoop::main().pump()) {
    }
}

// The slide knows its document but is in no list yet; the caller inserts it. setAtomic_duration
// leaves nothing to undo: the editing test finds canUndo() false after taking back a single
// insertion.
std::shared_ptr<PVSlide> newSlide(const std::shared_ptr<PVDocument>& document, double duration = 5) {
    auto slide = PVSlide::slideWithDocument(document, nullptr);
    slide->setAtomic_duration(duration);
    return slide;
}

// With the default 5 s a slide, four slides last 20 s, the total that the statistics test expects.
std::shared_ptr<PVDocument> documentWith(size_t count) {
    auto document = PVDocument::make();
    PVDocument::Slides slides;
    for (size_t i = 0; i < count; ++i) slides.push_back(newSlide(document));
    document->setSlides(slides);
    return document;
}

class DocumentModel : public pvtest::CacheHomeTest {
protected:
    // A derived destructor's body runs before the base destructor, so what the test left on the
    // main run loop is done while the base fixture still stands.
    ~DocumentModel() override { pumpMainLoop(); }
};

TEST_F(DocumentModel, EditingTheSlidesList) {
    auto document = documentWith(2);
    const auto undo = document->undoManager();
    // Kept in order of arrival and compared once at the end, so a missing, extra or reordered
    // announcement fails the test wherever it arose.
    std::vector<std::pair<KeyValueChangeKind, std::vector<size_t>>> announced;
    const auto token = document->addObserver("slides", {}, [&](const std::string&, platform::Object&,
                                                               const platform::KeyValueChange& change, void*) {
        announced.emplace_back(change.kind, change.indexes);
    });
    document->checkpointTimeAtIndex(0);  // the times exist
    // Taken with the two original slides. Once the insertion and the removal below are undone, the
    // list is the same again and the cache has to equal this value.
    const auto times = document->checkpointTimesCache();

    // Inserting at the count appends; one past it does nothing and records nothing.
    auto third = newSlide(document);
    // With two slides the count is 2, so index 2 appends. The list then holds three, which makes
    // the 4 used below one past the count.
    document->insertObjectInSlidesAtIndex(third, 2);
    EXPECT_EQ(document->objectInSlidesAtIndex(2), third);
    EXPECT_EQ(third->document(), document);
    EXPECT_EQ(third->parentElement(), document);
    document->insertObjectInSlidesAtIndex(newSlide(document), 4);
    EXPECT_EQ(document->countOfSlides(), 3u);
    pumpMainLoop();
    undo->undo();
    // Two slides remain, not none: filling the list in documentWith is no part of the step just
    // undone.
    EXPECT_EQ(document->countOfSlides(), 2u);
    EXPECT_FALSE(undo->canUndo());
    // Leaving the list takes away the slide's link to the document, also when an undo removes it.
    // The test's own pointer keeps the slide alive.
    EXPECT_EQ(third->document(), nullptr);

    // An undone removal puts the same slide back at its index, attached again.
    const auto first = document->objectInSlidesAtIndex(0);
    document->removeObjectFromSlidesAtIndex(0);
    EXPECT_EQ(first->document(), nullptr);
    pumpMainLoop();
    undo->undo();
    EXPECT_EQ(document->objectInSlidesAtIndex(0), first);
    EXPECT_EQ(first->document(), document);

    // Replacing a slide by itself records nothing and keeps the times current.
    const uint64_t requests = document->checkpointTimesUpdateRequestCount();
    // The request count is taken just before this call, so it shows that no new times are asked
    // for, not merely that computing them again gave equal ones.
    document->replaceObjectInSlidesAtIndex(0, first);
    pumpMainLoop();
    EXPECT_FALSE(undo->canUndo());
    EXPECT_EQ(document->checkpointTimesUpdateRequestCount(), requests);
    EXPECT_EQ(document->checkpointTimesCache(), times);
    auto replacement = newSlide(document);
    // The undo of a replacement is itself a replacement at the same index, so this edit and its
    // undo yield two equal entries in the expected list.
    document->replaceObjectInSlidesAtIndex(1, replacement);
    pumpMainLoop();
    undo->undo();
    EXPECT_NE(document->objectInSlidesAtIndex(1), replacement);

    // Several at once, at ascending indexes of the list that results.
    auto a = newSlide(document), b = newSlide(document);
    // The list is [first, second] before and [a, first, second, b] after. The 3 for b counts a as
    // already placed; in the old list of two it would lie past the end.
    document->insertObjectsInSlidesAtIndexes({a, b}, {0, 3});
    EXPECT_EQ(document->objectInSlidesAtIndex(0), a);
    EXPECT_EQ(document->objectInSlidesAtIndex(3), b);
    pumpMainLoop();
    // For a removal the indexes are those of the list before it: 0 and 3 of four slides. Because
    // of the pump above, the undo brings a and b back without also undoing their insertion.
    document->removeObjectsFromSlidesAtIndexes({0, 3});
    EXPECT_EQ(document->countOfSlides(), 2u);
    pumpMainLoop();
    undo->undo();
    EXPECT_EQ(document->objectInSlidesAtIndex(3), b);
    pvtest::LogCapture log;
    document->removeObjectsFromSlidesAtIndexes({2, 1});  // not ascending
    // Four slides and one more make five, so the highest index in the result would be 4, and 9 is
    // refused. Each refused call writes one line to the log.
    document->insertObjectsInSlidesAtIndexes({a}, {9});
    EXPECT_EQ(document->countOfSlides(), 4u);
    EXPECT_EQ(log.count("refused"), 2u);

    using Kind = KeyValueChangeKind;
    // The insertion past the end, the replacement of a slide by itself and the two refused calls
    // have no entry here, since they announce nothing.
    const std::vector<std::pair<Kind, std::vector<size_t>>> expected = {
        {Kind::Insertion, {2}}, {Kind::Removal, {2}},     {Kind::Removal, {0}},       {Kind::Insertion, {0}},
        {Kind::Replacement, {1}}, {Kind::Replacement, {1}}, {Kind::Insertion, {0, 3}}, {Kind::Removal, {0, 3}},
        {Kind::Insertion, {0, 3}}};
    EXPECT_EQ(announced, expected);
    // The observer's lambda refers to the local vector, which is destroyed before the document
    // because it was declared later. The observer has to go first.
    document->removeObserver(token);
}

TEST_F(DocumentModel, TheChangeCountFollowsEditsUndoAndSaving) {
    pvtest::PackageBuilder show(scratch / "Count.pvs");
    ASSERT_EQ(show.save(), nullptr);
    const auto& document = show.document();
    const auto undo = document->undoManager();
    // The steps build on one another, each starting from the state the one before it left, so
    // their order can't change. count is the value expected after the step, not the difference it
    // makes.
    struct Step {
        const char* name;
        std::function<void()> action;
        long count;
    } steps[] = {
        {"edit", [&] { document->insertObjectInSlidesAtIndex(newSlide(document), 0); }, 1},
        {"undo", [&] { undo->undo(); }, 0},
        {"redo", [&] { undo->redo(); }, 1},
        {"save", [&] { EXPECT_EQ(show.save(), nullptr); }, 0},
        {"undo after saving", [&] { undo->undo(); }, -1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.action();
        pumpMainLoop();
        EXPECT_EQ(document->changeCount(), step.count);
        // The count is signed. Undoing the insertion after it was saved gives -1: the document now
        // lacks a slide that the stored show has, so it is as much edited as at 1.
        EXPECT_EQ(document->isDocumentEdited(), step.count != 0);
    }
    // The last undo left a step to redo and a count of -1. Clearing the history drops the step and
    // also takes the count to 0.
    document->clearUndoHistory();
    EXPECT_FALSE(undo->canRedo());
    EXPECT_EQ(document->changeCount(), 0);
}

TEST_F(DocumentModel, RepairsAfterReading) {
    pvtest::PackageBuilder show(scratch / "Old.pvs");
    auto slide = show.addSlide({.duration = 3, .transitionDuration = 5});
    show.addTitle(slide, "Old");
    ASSERT_EQ(show.save(), nullptr);
    const Value saved = platform::PropertyList::read(pvtest::readFile(scratch / "Old.pvs/Slideshow.plist"));
    // Taken from the stored plist, not from the builder's title, so the widening is measured
    // against the number the reader gets.
    const double width = saved.get("slides").at(0).get("visualItems").at(0).get("width").asReal();

    // widened is what the reader adds to the title's width, 0 where no layout repair takes place.
    // The repair happens for 4039 with format 1; changing either number, to 4040 or to 2, is
    // enough to leave the width alone.
    struct Case {
        const char* name;
        long version, format;
        bool incomplete;
        double widened;
        bool edited;
    } cases[] = {
        {"4039, format 1", 4039, 1, false, 10, false},
        {"4039, format 1, an incomplete title", 4039, 1, true, 10, true},
        {"4040 is left alone", 4040, 1, true, 0, false},
        {"format 2 is left alone", 4039, 2, false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a copy of the saved dictionary, so the cachedImageFile erased for
        // one case is there again for the next.
        Value root = saved;
        root.set("applicationVersion", c.version);
        root.set("fileFormatVersion", c.format);
        if (c.incomplete) root["slides"].asArray()[0]["visualItems"].asArray()[0].asDictionary().erase("cachedImageFile");
        pvtest::PackageBuilder::writeRawPlist(scratch / "Old.pvs", root);
        auto document = PVDocument::makeWithContentsOfURL(URL::fileURLWithPath((scratch / "Old.pvs").string()),
                                                          kPictorelloSlideshowUTI, nullptr);
        ASSERT_NE(document, nullptr);
        const auto title = std::static_pointer_cast<PVTitleItem>(document->objectInTitleItemsAtIndex(0));
        EXPECT_DOUBLE_EQ(title->width(), width + c.widened);
        EXPECT_EQ(document->repairedLayout(), c.widened != 0);
        // The timing is repaired in all four cases, yet one document alone ends up edited. Neither
        // that repair nor the widening marks it; it takes a widened title whose cachedImageFile is
        // absent as well.
        EXPECT_EQ(document->isDocumentEdited(), c.edited);
        EXPECT_FALSE(document->allowsUpdatingDataModel());  // put back
        // A 5-s transition into a 3-s slide lasts 3 s.
        EXPECT_TRUE(document->repairedTiming());
        EXPECT_DOUBLE_EQ(document->objectInTransitionItemsAtIndex(0)->duration(), 3.0);
        pumpMainLoop();
    }
}

TEST_F(DocumentModel, ShrinkingToAStageScalesLockedElementsToo) {
    auto document = documentWith(1);
    // An odd width shows the rounding: 1025 x 0.5 = 512.5, and the stage becomes 513. The height
    // of 768 halves evenly to 384.
    document->settings()->setWidth(1025);
    document->settings()->setHeight(768);
    document->settings()->foregroundTransform()->setPosition({10, 20});
    const auto slide = std::static_pointer_cast<PVSlide>(document->objectInSlidesAtIndex(0));
    std::vector<std::shared_ptr<PVImageItem>> items;
    // Two pictures that differ in the lock alone and have to come out the same.
    for (bool locked : {false, true}) {
        auto item = PVModelElement::make<PVImageItem>(document, slide);
        item->setTransforms({PVTransform::transformWithPosition({100, -50}, 2.0, 30)});
        auto mask = PVModelElement::make<PVMask>(document, item);
        item->setMask(mask);
        item->setLocked(locked);
        slide->insertObjectInVisualItemsAtIndex(item, slide->countOfVisualItems());
        items.push_back(item);
    }
    using namespace platform::text;
    // The shadow's measures live in the text's attributes, apart from the title's transforms, so
    // scaling has to reach into the text: a blur of 6 becomes 3.
    Shadow shadow;
    shadow.shadowOffset = {4, -4};
    shadow.shadowBlurRadius = 6;
    auto title = PVTitleItem::titleItemWithText(
        AttributedString::make("shadowed", {{ShadowAttributeName, shadow}}),
        document, slide);
    slide->insertObjectInVisualItemsAtIndex(title, 2);
    title->setLocked(true);

    pvtest::LogCapture log;
    // NaN compares false with every number, so a check for factor <= 0 would let it pass. It has
    // to be refused like 0 and -1, with the width still at 1025 afterwards.
    for (double refused : {0.0, -1.0, double(NAN)}) document->adjustStageSizeWithFactor(refused);
    EXPECT_EQ(document->settings()->width(), 1025);
    EXPECT_EQ(log.count("is not a positive number"), 3u);

    document->adjustStageSizeWithFactor(0.5);
    EXPECT_EQ(document->settings()->width(), 513);
    EXPECT_EQ(document->settings()->height(), 384);
    for (const auto& item : items) {
        SCOPED_TRACE(item->isLocked() ? "locked" : "unlocked");
        // Position and zoom are multiplied, (100, -50) to (50, -25) and 2.0 to 1.0. The rotation
        // is an angle and keeps its 30.
        EXPECT_EQ(item->firstTransform()->position(), platform::Point(50, -25));
        EXPECT_DOUBLE_EQ(item->firstTransform()->zoom(), 1.0);
        EXPECT_DOUBLE_EQ(item->firstTransform()->rotation(), 30.0);
        // The mask has transforms of its own, and their zoom has to be scaled besides the
        // picture's.
        for (const auto& transform : *item->mask()->transforms()) EXPECT_DOUBLE_EQ(transform->zoom(), 0.5);
    }
    EXPECT_EQ(document->settings()->foregroundTransform()->position(), platform::Point(5, 10));
    const auto scaled = title->text()->attributeAtIndex(ShadowAttributeName, 0);
    ASSERT_TRUE(scaled);
    EXPECT_DOUBLE_EQ(std::get<Shadow>(*scaled).shadowBlurRadius, 3.0);
    EXPECT_EQ(title->cachedImageFile(), nullptr);
}

TEST_F(DocumentModel, AggregatesOverTheSlides) {
    auto document = documentWith(4);
    const auto slide = [&](unsigned long i) { return std::static_pointer_cast<PVSlide>(document->objectInSlidesAtIndex(i)); };
    // length counts slides from the one that holds the item: 1 is that slide alone. Items go to
    // the end of their slide's list, so the order of the calls is the order in the list.
    const auto audio = [&](unsigned long i, uint64_t length) {
        auto item = PVModelElement::make<PVAudioItem>(document, slide(i));
        item->setAtomic_length(length);
        slide(i)->insertObjectInAudioItemsAtIndex(item, slide(i)->countOfAudioItems());
        return item;
    };
    // Slides hold 2, 0, 3 and 0 audio items.
    const auto a0 = audio(0, 1), a1 = audio(0, 4), c0 = audio(2, 1), c1 = audio(2, 0), c2 = audio(2, 2);
    EXPECT_EQ(document->countOfAudioItems(), 5u);
    // Indexes run through the slides in order: 0 and 1 belong to slide 0, slide 1 adds none, so 2
    // is the first item of slide 2. Index 5 equals the count and gives null.
    EXPECT_EQ(document->objectInAudioItemsAtIndex(2), c0);
    EXPECT_EQ(document->objectInAudioItemsAtIndex(5), nullptr);
    EXPECT_EQ(document->audioItemWithUUID(c2->uuid()), c2);

    // Playing at slide 3: items that reach it, nearest slides first; a length of 0 reaches nothing.
    const auto playing = document->audioItemsPlayingAtIndex(3);
    ASSERT_TRUE(playing);
    // a1 starts at slide 0 with length 4 and covers slides 0 to 3; c2 starts at 2 with length 2
    // and covers 2 and 3. a0 and c0, of length 1, end with their own slide.
    EXPECT_EQ(*playing, (std::vector<std::shared_ptr<PVSlideElement>>{c2, a1}));
    // Items of one slide keep their order within it, so c0 comes before c2. c1 doesn't play even
    // on its own slide.
    EXPECT_EQ(*document->audioItemsPlayingAtIndex(2), (std::vector<std::shared_ptr<PVSlideElement>>{c0, c2, a1}));
    EXPECT_FALSE(document->audioItemsPlayingAtIndex(4));

    // Items of a kind, chapters, transitions.
    auto image = PVModelElement::make<PVImageItem>(document, slide(1));
    slide(1)->insertObjectInVisualItemsAtIndex(image, 0);
    image->setTransforms({PVTransform::transformWithPosition({0, 0}, 0.4, 0)});
    auto title = PVTitleItem::titleItemWithText(platform::text::AttributedString::make("t"), document, slide(1));
    slide(1)->insertObjectInVisualItemsAtIndex(title, 1);
    EXPECT_EQ(document->countOfVisualItems(), 2u);
    // The title is a visual item but no image item, hence 2 against 1. Among the titles it has
    // index 0, although it stands at 1 in its slide's list.
    EXPECT_EQ(document->countOfImageItems(), 1u);
    EXPECT_EQ(document->objectInTitleItemsAtIndex(0), title);
    EXPECT_EQ(document->objectInTitleItemsAtIndex(1), nullptr);
    EXPECT_EQ(document->countOfMovieItems(), 0u);
    EXPECT_DOUBLE_EQ(document->minimumZoom(), 0.4);
    EXPECT_FALSE(document->chapters());
    slide(3)->setChapter(PVChapter::chapterWithName("end", document, slide(3)));
    EXPECT_EQ(document->objectInChaptersAtIndex(0), slide(3)->chapter());
    // Each slide has a transition item, so these indexes match the slides'. Chapters differ: the
    // one on slide 3 has index 0.
    EXPECT_EQ(document->countOfTransitionItems(), 4u);
    EXPECT_EQ(document->objectInTransitionItemsAtIndex(2), slide(2)->transitionItem());
    EXPECT_EQ(document->slideWithUUID(slide(2)->uuid()), slide(2));

    // Cache files: the slides' own only while the snippet description has no identifier.
    const auto cacheRef = [](const char* name) {
        return PVFileRef::fileRefWithURL<PVCacheFileRef>(URL::fileURLWithPath(std::string("/cache/") + name));
    };
    slide(0)->setPreviewFile(cacheRef("preview.jpg"));
    image->setThumbnailFile(cacheRef("thumbnail.png"));
    EXPECT_EQ(document->cacheFileRefs().size(), 2u);
    // With an identifier set, preview.jpg drops out of the list and thumbnail.png stays, so 2
    // becomes 1.
    document->settings()->snippetInfo()->setIdentifier("com.example.snippet");
    ASSERT_EQ(document->cacheFileRefs().size(), 1u);
    EXPECT_EQ(document->cacheFileRefs()[0], image->thumbnailFile());

    const Value statistics = document->statistics();
    EXPECT_EQ(statistics.get("countOfSlides"), Value(4UL));
    EXPECT_EQ(statistics.get("countOfChapters"), Value(1UL));
    EXPECT_EQ(statistics.get("countOfVisualItems"), Value(2UL));
    EXPECT_EQ(statistics.get("countOfTitleItems"), Value(1UL));
    EXPECT_EQ(statistics.get("countOfAudioItems"), Value(5UL));
    EXPECT_EQ(statistics.get("duration"), Value(20.0));
    EXPECT_EQ(statistics.get("stageSize").asString(),
              platform::stringFromSize(document->settings()->stageSize()));
    EXPECT_EQ(statistics.size(), 9u);
    EXPECT_EQ(documentWith(1)->audioCredits(), "");
    EXPECT_EQ(document->audioCredits(), "");  // no credit tokens yet
}

TEST_F(DocumentModel, MissingMediaFiles) {
    const fs::path present = scratch / "present.jpg";
    pvtest::writeFile(present, pvtest::encodeJPEG(*pvtest::solidImage(4, 4, pvtest::kRed)));
    const auto ref = [](const fs::path& path) {
        return PVFileRef::fileRefWithURL<PVMediaFileRef>(URL::fileURLWithPath(path.string()));
    };
    // add gets the document as well as its slide, since the foreground layer hangs on the
    // document's settings.
    struct Case {
        const char* name;
        std::function<void(PVDocument&, PVSlide&)> add;
        bool missing;
    } cases[] = {
        {"a present picture", [&](PVDocument&, PVSlide& s) {
             s.insertObjectInVisualItemsAtIndex(PVImageItem::imageItemWithFileRef(ref(present), nullptr, nullptr), 0);
         }, false},
        {"a title without media", [&](PVDocument&, PVSlide& s) {
             s.insertObjectInVisualItemsAtIndex(PVTitleItem::titleItemWithText(platform::text::AttributedString::make("t"), nullptr, nullptr), 0);
         }, false},
        {"a picture whose file is gone", [&](PVDocument&, PVSlide& s) {
             s.insertObjectInVisualItemsAtIndex(PVImageItem::imageItemWithFileRef(ref(scratch / "gone.jpg"), nullptr, nullptr), 0);
         }, true},
        {"a mask file that is gone", [&](PVDocument&, PVSlide& s) {
             // The picture itself is present, so the answer has to come from the mask's file.
             auto item = PVImageItem::imageItemWithFileRef(ref(present), nullptr, nullptr);
             auto mask = PVModelElement::make<PVMask>(nullptr, item);
             mask->setFile(ref(scratch / "gone-mask.png"));
             item->setMask(mask);
             s.insertObjectInVisualItemsAtIndex(item, 0);
         }, true},
        {"an audio item without media", [&](PVDocument&, PVSlide& s) {
             // An audio item with no media reference counts as missing, while a title without one
             // doesn't: it is made from its text.
             s.insertObjectInAudioItemsAtIndex(PVModelElement::make<PVAudioItem>(), 0);
         }, true},
        {"a foreground layer that is gone", [&](PVDocument& d, PVSlide&) {
             d.settings()->setForegroundFile(ref(scratch / "gone-layer.png"));
         }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new document for each case, so a file gone in one can't make the next answer true.
        auto document = documentWith(1);
        c.add(*document, *std::static_pointer_cast<PVSlide>(document->objectInSlidesAtIndex(0)));
        EXPECT_EQ(document->hasMissingMediaFiles(), c.missing);
        EXPECT_FALSE(document->atomic_hasMissingMediaFiles());  // never stored
    }
}

TEST_F(DocumentModel, CopiesAreDeep) {
    pvtest::PackageBuilder show(scratch / "Copied.pvs");
    auto slide = show.addSlide({.duration = 7});
    show.addPicture(slide);
    show.document()->setOptionalData(platform::Dictionary{{"kept", 1}});
    const auto copy = show.document()->copy();
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->countOfSlides(), 1u);
    const auto copied = std::static_pointer_cast<PVSlide>(copy->objectInSlidesAtIndex(0));
    EXPECT_NE(copied, slide);
    EXPECT_DOUBLE_EQ(copied->duration(), 7.0);
    EXPECT_EQ(copied->countOfVisualItems(), 1u);
    EXPECT_NE(copy->settings(), show.document()->settings());
    EXPECT_EQ(copy->settings()->width(), show.document()->settings()->width());
    EXPECT_EQ(copy->optionalData().get("kept"), Value(1));
    EXPECT_EQ(copy->applicationVersion(), show.document()->applicationVersion());
    // Changed after copying: a slide shared by the two documents would now show 9 in the copy as
    // well.
    slide->setDuration(9);
    EXPECT_DOUBLE_EQ(copied->duration(), 7.0);
}

TEST(DocumentBuildNumber, TheMainBundlesVersionWhenAWholeNumber) {
    const auto bundle = platform::Bundle::mainBundle();
    // The main bundle is shared by the whole process, so its version is put back at the end. The
    // checks in the loop are EXPECT, which goes on after a failure and so still reaches that line.
    const std::string kept = bundle->version();
    struct Case {
        const char* version;
        long expected;
    } cases[] = {{"4321", 4321}, {"20600", 20600}, {"1.2", 20600}, {"", 20600}, {"12a", 20600}};
    // The whole string has to be a number: 12a gives 20600 and not 12, and 1.2 gives 20600 and not
    // 1. A new document takes its application version from the same number.
    for (const auto& c : cases) {
        bundle->setVersion(c.version);
        EXPECT_EQ(PVDocument::runningBuildNumber(), c.expected) << c.version;
        EXPECT_EQ(PVDocument::make()->applicationVersion(), c.expected) << c.version;
    }
    bundle->setVersion(kept);
}

TEST(DocumentBundlePaths, RelativeComponents) {
    EXPECT_EQ(PVDocument::relativeComponentOfBundlePath("/a/Show.pvs/Files/x.jpg"), "Files/x.jpg");
    EXPECT_EQ(PVDocument::relativeComponentOfBundlePath("/a/Old.ssp/Images/y.jpg"), "Images/y.jpg");
    // Were .app/ looked for first, the result would be Show.pvs/z.
    EXPECT_EQ(PVDocument::relativeComponentOfBundlePath("/a/P.app/Show.pvs/z"), "z");  // .pvs/ before .app/
    // A path without a known package folder comes back whole, so callers can't count on a relative
    // result.
    EXPECT_EQ(PVDocument::relativeComponentOfBundlePath("/plain/path"), "/plain/path");
}

}  // namespace
