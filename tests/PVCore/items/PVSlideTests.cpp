// PVSlide: a new slide's defaults, validation, the reading rules of the dictionary form as one table,
// a full slide carried through its dictionary and archive forms, every list edit undone and redone,
// the setters' lock and equality rules, titles in the notes and the description.
#include "SlideTestSupport.h"

#include <PVCore/document/PVAbsoluteFileRef.h>
#include <PVCore/document/PVCacheFileRef.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/items/PVAudioItem.h>
#include <PVCore/items/PVImageItem.h>
#include <PVCore/items/PVTitleItem.h>
#include <PVCore/model/NSAttributedString+PVAdditions.h>

#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/UserDefaults.h>
#include <Platform/text/AttributedString.h>

#include <tests/PVCore/model/PVValuesTestSupport.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using platform::URL;
using platform::Value;

namespace {

// The path goes into both references, the media one the item is built on and the absolute one kept
// as its original. The item starts without a parent; inserting it into a slide's list is what
// gives it one.
std::shared_ptr<PVImageItem> imageItem(const std::shared_ptr<PVDocument>& document, const std::string& path) {
    auto item = PVImageItem::imageItemWithFileRef(PVFileRef::fileRefWithURL<PVMediaFileRef>(URL::fileURLWithPath(path)),
                                                  document, nullptr);
    item->setAtomic_originalFileRef(PVFileRef::fileRefWithURL<PVAbsoluteFileRef>(URL::fileURLWithPath(path)));
    return item;
}

// The name must begin with a slash, because it is appended straight to "/cache" to form the URL.
// The same name is then reported as the file's name in the document's cache folder, and the
// dictionary test reads it back as "cacheFilename".
std::shared_ptr<PVCacheFileRef> cacheRef(const std::shared_ptr<PVDocument>& document, const std::string& name) {
    auto fileRef = PVFileRef::fileRefWithURL<PVCacheFileRef>(URL::fileURLWithPath("/cache" + name));
    fileRef->didCopyFileToCacheFolderOfDocument(document, name);
    return fileRef;
}

// Fills the slide with values that mostly differ from a new slide's, so that a value lost on the
// way through a dictionary, archive or copy shows up. Other tests rely on the counts: two visual
// items, three keyframes and no audio item. The duration is left at its default of 5 seconds,
// which the lock test expects.
std::shared_ptr<PVSlide> fullSlide(const std::shared_ptr<PVDocument>& document) {
    auto slide = PVSlide::slideWithDocument(document, document);
    slide->insertObjectInVisualItemsAtIndex(imageItem(document, "/media/a.jpg"), 0);
    slide->insertObjectInVisualItemsAtIndex(imageItem(document, "/media/b.png"), 1);
    slide->transitionItem()->setType(PVTransitionTypeFade);
    slide->setChapter(PVChapter::chapterWithName("Intro", document, nullptr));
    slide->setBackgroundColor(PVColor::colorWithRed(0.1, 0.2, 0.3, 1));
    slide->setKeyframes({0.0, 0.5, 1.0});
    slide->setNotes(platform::text::AttributedString::make("Speak slowly"));
    slide->setName("Opening");
    // The slide's own uuid is part of both file names, so two full slides in one document name
    // different cache files.
    slide->setPreviewFile(cacheRef(document, "/PVSlide-preview-" + slide->uuid() + ".jpg"));
    slide->setThumbnailFile(cacheRef(document, "/PVSlide-thumbnail-" + slide->uuid() + ".jpg"));
    return slide;
}

TEST(PVSlide, NewSlideTakesTheRegisteredDefaultsAndAFloorOnTheDuration) {
    auto document = PVDocument::make();
    auto slide = PVSlide::slideWithDocument(document, document);
    ASSERT_NE(slide->transitionItem(), nullptr);
    EXPECT_EQ(slide->transitionItem()->parentElement(), slide);
    EXPECT_EQ(slide->keyframes(), (PVSlide::Keyframes{0.0, 1.0}));
    EXPECT_EQ(slide->continueType(), PVContinueTypeAfterDuration);
    EXPECT_TRUE(slide->isAnimated());
    EXPECT_DOUBLE_EQ(slide->duration(), 5.0);
    EXPECT_DOUBLE_EQ(slide->checkPointDelay(), -1.0);
    // A bare make leaves the transition empty. The transition comes from slideWithDocument, so
    // code that builds a slide by make has to expect null here.
    EXPECT_EQ(PVModelElement::make<PVSlide>(document, document)->transitionItem(), nullptr);

    // 0.1 lies under the floor, so the next slide gets 0.25. The default is shared state that
    // outlives this test, hence the removal of its key below; otherwise later tests that count on
    // 5 seconds would see the short duration.
    PVSlide::setDefaultDuration(0.1);
    EXPECT_DOUBLE_EQ(PVSlide::slideWithDocument(document, document)->duration(), 0.25);
    platform::UserDefaults::standard().removeObjectForKey("defaultDuration");
}

TEST(PVSlide, ValidationReplacesTheProposedValue) {
    struct Case {
        const char* key;
        double transition;  // incoming transition's duration; negative: a cut
        Value proposed;
        Value expected;
    };
    // The lower bound of a duration is the length of the incoming transition: 1.0 against a
    // transition of 2.0 becomes 2.0, while 3.0 passes unchanged. With a cut the bound is 0.25. A
    // transition of 0.2 gives a bound of 0.2, so the 0.25 is not applied on top of it. Continue
    // types 3 and 7 both turn into 2, and animation type 5 turns into 1.
    const Case cases[] = {
        {"duration", 2.0, Value(1.0), Value(2.0)},   {"duration", -1, Value(0.1), Value(0.25)},
        {"duration", 0.2, Value(0.1), Value(0.2)},   {"duration", 2.0, Value(3.0), Value(3.0)},
        {"continueType", 0, Value(3L), Value(2UL)},  {"continueType", 0, Value(7L), Value(2UL)},
        {"continueType", 0, Value(1L), Value(1UL)},  {"animationType", 0, Value(5L), Value(1UL)},
    };
    for (const auto& c : cases) {
        // Validation needs neither a document nor a parent, just the slide and its transition.
        auto slide = PVSlide::slideWithDocument(nullptr, nullptr);
        if (c.transition < 0) slide->transitionItem()->setType(PVTransitionTypeCut);
        else slide->transitionItem()->setDuration(c.transition);
        Value value = c.proposed;
        // The value is passed in and changed in place. The result is true even when the proposal
        // was replaced, so a caller has to look at the value afterwards and not at the result
        // alone.
        EXPECT_TRUE(slide->validateValue(value, c.key));
        // Comparing as doubles lets one table hold durations and signed or unsigned integers
        // without the number type deciding the outcome.
        EXPECT_EQ(value.doubleValue(), c.expected.doubleValue()) << c.key << " " << c.proposed.description();
    }
}

TEST(PVSlide, ReadingTheDictionaryForm) {
    pvtest::registerTestItemClasses();
    auto document = PVDocument::make();
    // A real item's dictionary with a chosen length, so the entry differs from a valid one in
    // nothing else.
    auto audioEntry = [](uint64_t length) {
        auto item = PVModelElement::make<PVAudioItem>();
        item->setLength(length);
        return item->plist();
    };
    // Takes a valid item's dictionary and changes just its class name; null removes the key
    // altogether. The reader's decision therefore rests on the class and not on some other missing
    // value.
    auto visualEntry = [](const char* className) {
        Value entry = PVModelElement::make<pvtest::SizedItem>()->plist();
        if (className) entry.set("class", std::string(className));
        else entry.asDictionary().erase("class");
        return entry;
    };
    struct Case {
        const char* name;
        std::function<void(Value&)> edit;
        std::function<void(const PVSlide&)> check;
    };
    // Reading does not fall back on a new slide's defaults: a missing duration gives 0 and not 5,
    // missing keyframes give an empty list and not 0 and 1. It does not validate either, since
    // continue type 3 stays here although validation would turn it into 2.
    const Case cases[] = {
        {"no duration reads 0", [](Value& p) { p.asDictionary().erase("duration"); },
         [](const PVSlide& s) { EXPECT_EQ(s.duration(), 0.0); }},
        {"no keyframes reads none", [](Value& p) { p.asDictionary().erase("keyframes"); },
         [](const PVSlide& s) { EXPECT_TRUE(s.keyframes().empty()); }},
        {"no animated flag reads NO", [](Value& p) { p.asDictionary().erase("animated"); },
         [](const PVSlide& s) { EXPECT_FALSE(s.isAnimated()); }},
        {"continue type 3 stays", [](Value& p) { p.set("continueType", 3L); },
         [](const PVSlide& s) { EXPECT_EQ(s.continueType(), PVContinueTypeAtAbsoluteTime); }},
        {"an audio item of length 0 is dropped",
         [&](Value& p) { p.set("audioItems", Value::array({audioEntry(2), audioEntry(0), audioEntry(1)})); },
         [](const PVSlide& s) {
             // A failed ASSERT in this lambda leaves only the lambda, so the loop goes on to the
             // next row. Lengths 2, 0 and 1 must come out as 2 and 1, with the gap closed.
             ASSERT_EQ(s.countOfAudioItems(), 2u);
             EXPECT_NE(std::dynamic_pointer_cast<PVAudioItem>(s.objectInAudioItemsAtIndex(0)), nullptr);
             EXPECT_EQ(s.objectInAudioItemsAtIndex(0)->length(), 2u);
             EXPECT_EQ(s.objectInAudioItemsAtIndex(1)->length(), 1u);
             EXPECT_EQ(s.objectInAudioItemsAtIndex(1)->parentElement().get(), &s);
         }},
        {"visual entries of other classes are skipped, order kept",
         [&](Value& p) {
             // Seven entries go in and two come out. Skipped are an entry with no class, the
             // unrelated NSObject, and PVAudioItem, which is a slide item but does not belong in
             // this list.
             p.set("visualItems", Value::array({visualEntry("PVColorItem"), visualEntry("pvtest::SizedItem"),
                                                visualEntry(nullptr), visualEntry("PVTransparentItem"),
                                                visualEntry("NSObject"), visualEntry("PVAudioItem"), visualEntry("PVTitleItem")}));
         },
         [](const PVSlide& s) {
             ASSERT_EQ(s.countOfVisualItems(), 2u);
             EXPECT_EQ(s.objectInVisualItemsAtIndex(0)->className(), "pvtest::SizedItem");
             EXPECT_EQ(s.objectInVisualItemsAtIndex(1)->className(), "PVTitleItem");
         }},
    };
    // The stand-in item class reads like a visual item class.
    PVVisualItem::registerItemClass<pvtest::SizedItem>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row edits the dictionary of a new slide, so no row sees the changes of another.
        Value plist = PVSlide::slideWithDocument(document, document)->plist();
        c.edit(plist);
        auto slide = PVModelElement::makeWithPlist<PVSlide>(plist, document, document);
        ASSERT_NE(slide, nullptr);
        c.check(*slide);
    }
}

TEST(PVSlide, AFullSlideReadsBackToAnEqualDictionaryAndArchive) {
    PVModelElement::resetKnownUUIDs();
    auto document = PVDocument::make();
    auto slide = fullSlide(document);
    const Value plist = slide->plist();
    EXPECT_EQ(plist.get("previewFile").get("cacheFilename").asString(), "/PVSlide-preview-" + slide->uuid() + ".jpg");

    auto read = PVModelElement::makeWithPlist<PVSlide>(plist, document, document);
    ASSERT_NE(read, nullptr);
    // Comparing the whole dictionary catches any key that is written but not read back. The parent
    // link is checked separately below, on the item itself.
    EXPECT_EQ(read->plist(), plist);
    EXPECT_EQ(read->objectInVisualItemsAtIndex(1)->parentElement(), read);
    EXPECT_EQ(read->chapter()->name(), "Intro");

    // The archive (deep copies go through it) keeps the same values under fresh uuids.
    const auto data = platform::KeyedArchiver::archivedDataWithRootValue(Value(slide));
    // The unarchiver is given the names of the classes it may create. If a slide starts to archive
    // an object of another class, that name has to be added here.
    auto allowed = platform::KeyedUnarchiver::propertyListClassesAnd({});
    for (const auto& name : platform::text::attributedStringArchiveClasses()) allowed.insert(name);
    for (const char* name : {"PVSlide", "PVImageItem", "PVColor", "PVChapter", "PVTransitionItem", "PVTransform",
                             "PVAnimationEnvelope", "PVOpacityEnvelope", "PVMask", "PVMediaFileRef",
                             "PVAbsoluteFileRef", "PVCacheFileRef", "VQHotkey"})
        allowed.insert(name);
    auto copy = platform::KeyedUnarchiver::unarchivedValueFromData(data, allowed).objectAs<PVSlide>();
    ASSERT_NE(copy, nullptr);
    // The opposite of the dictionary form, where an equal dictionary keeps the uuid: a copy from
    // the archive must be a distinct slide.
    EXPECT_NE(copy->uuid(), slide->uuid());
    EXPECT_EQ(copy->keyframes(), slide->keyframes());
    EXPECT_EQ(copy->notes()->string(), "Speak slowly");
    ASSERT_EQ(copy->countOfVisualItems(), 2u);
    EXPECT_EQ(copy->objectInVisualItemsAtIndex(0)->parentElement(), copy);
    EXPECT_EQ(copy->transitionItem()->type(), PVTransitionTypeFade);
    EXPECT_TRUE(copy->backgroundColor()->isEqualToColor(slide->backgroundColor().get()));
}

TEST(PVSlide, EveryListEditUndoneAndRedone) {
    struct Case {
        const char* name;
        std::function<void(PVSlide&)> edit;
    };
    auto document = pvtest::makeDocument(true, false);
    auto audio = [] { return PVModelElement::make<PVSlideElement>(); };
    // The indexes fit the slide built in the loop, with two visual items, one audio item and three
    // keyframes. For the keyframes 0, 0.5, 1 the three edits give 0, 0.25, 0.5, 1, then 0, 0.5,
    // and then 0, 0.75, 1. A change to fullSlide can push an index outside its list.
    const Case cases[] = {
        {"insert visual", [&](PVSlide& s) { s.insertObjectInVisualItemsAtIndex(imageItem(document, "/m/c.jpg"), 1); }},
        {"remove visual", [](PVSlide& s) { s.removeObjectFromVisualItemsAtIndex(0); }},
        {"replace visual", [&](PVSlide& s) { s.replaceObjectInVisualItemsAtIndex(1, imageItem(document, "/m/d.jpg")); }},
        {"insert audio", [&](PVSlide& s) { s.insertObjectInAudioItemsAtIndex(audio(), 0); }},
        {"remove audio", [](PVSlide& s) { s.removeObjectFromAudioItemsAtIndex(0); }},
        {"replace audio", [&](PVSlide& s) { s.replaceObjectInAudioItemsAtIndex(0, audio()); }},
        {"insert keyframe", [](PVSlide& s) { s.insertObjectInKeyframesAtIndex(0.25, 1); }},
        {"remove keyframe", [](PVSlide& s) { s.removeObjectFromKeyframesAtIndex(2); }},
        {"replace keyframe", [](PVSlide& s) { s.replaceObjectInKeyframesAtIndex(1, 0.75); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto slide = fullSlide(document);
        // fullSlide adds no audio item, and the rows that remove or replace one need an item at
        // index 0.
        slide->insertObjectInAudioItemsAtIndex(audio(), 0);
        slide->setTransient(true);
        // Cleared after the slide is set up, so that the single undo below takes back the edit and
        // not a step of the setup.
        document->undoManager()->removeAllActions();
        const Value before = slide->plist();
        c.edit(*slide);
        const Value after = slide->plist();
        // A refused edit would leave both dictionaries equal, and the undo and redo checks would
        // then pass without testing anything.
        ASSERT_NE(after, before);
        // One undo has to restore everything the edit touched, so an edit may not spread over
        // several undo steps.
        document->undoManager()->undo();
        EXPECT_EQ(slide->plist(), before);
        document->undoManager()->redo();
        EXPECT_EQ(slide->plist(), after);
    }
}

TEST(PVSlide, ListEditsAnnounceTheirIndexesAndRefuseOutsideTheList) {
    auto document = PVDocument::make();
    auto slide = fullSlide(document);
    // The observer writes into this local vector by reference, so it must be removed before the
    // vector goes out of scope.
    std::vector<std::pair<platform::KeyValueChangeKind, std::vector<size_t>>> changes;
    auto token = slide->addObserver("visualItems", {}, [&](const std::string&, platform::Object&,
                                                          const platform::KeyValueChange& change, void*) {
        changes.emplace_back(change.kind, change.indexes);
    });
    auto item = imageItem(document, "/m/e.jpg");
    // The list runs from a, b to a, b, e, and after the removal at 0 to b, e. The item's index is
    // thus 2 and then 1: it follows the list and is not fixed at insertion.
    slide->insertObjectInVisualItemsAtIndex(item, 2);
    EXPECT_EQ(item->parentElement(), slide);
    EXPECT_EQ(item->document(), document);
    EXPECT_EQ(slide->indexOfElement(*item), 2u);
    EXPECT_EQ(item->index(), 2u);
    slide->removeObjectFromVisualItemsAtIndex(0);
    EXPECT_EQ(item->index(), 1u);
    slide->insertObjectInVisualItemsAtIndex(imageItem(document, "/m/f.jpg"), 9);  // refused, logged
    slide->removeObjectFromVisualItemsAtIndex(9);
    EXPECT_EQ(slide->countOfVisualItems(), 2u);
    // Four edits were tried, but the two refused ones announce nothing. An observer can take every
    // announced index as a change that really happened.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0], std::make_pair(platform::KeyValueChangeKind::Insertion, std::vector<size_t>{2}));
    EXPECT_EQ(changes[1], std::make_pair(platform::KeyValueChangeKind::Removal, std::vector<size_t>{0}));
    slide->removeObserver(token);
    // Reading past the end is allowed and gives null for an item and 0.0 for a keyframe. As 0.0 is
    // also a valid keyframe, the count has to tell the two apart.
    EXPECT_EQ(slide->objectInVisualItemsAtIndex(5), nullptr);
    EXPECT_EQ(slide->objectInKeyframesAtIndex(5), 0.0);
}

TEST(PVSlide, LockAndEqualityRulesOfTheSetters) {
    auto document = pvtest::makeDocument(true, false);
    auto slide = fullSlide(document);
    slide->setLocked(true);
    // The lock stops the duration, which stays at 5, but not the chapter or the transition set
    // below.
    slide->setDuration(9.0);
    EXPECT_DOUBLE_EQ(slide->duration(), 5.0);
    auto chapter = PVChapter::chapterWithName("Later", nullptr, nullptr);
    auto transition = PVTransitionItem::transitionItemWithDocument(nullptr, nullptr);
    slide->setChapter(chapter);
    slide->setTransitionItem(transition);
    EXPECT_EQ(slide->chapter(), chapter);
    EXPECT_EQ(chapter->parentElement(), slide);
    EXPECT_EQ(slide->transitionItem(), transition);
    slide->setTransient(true);  // never refused
    EXPECT_TRUE(slide->isTransient());
    // Unlocked first, so that the unchanged undo stack below is due to equality and not to the
    // lock.
    slide->setLocked(false);

    // Replacing an item by itself records nothing and leaves `transient`.
    document->undoManager()->removeAllActions();
    slide->replaceObjectInVisualItemsAtIndex(0, slide->objectInVisualItemsAtIndex(0));
    EXPECT_FALSE(document->undoManager()->canUndo());
    EXPECT_TRUE(slide->isTransient());
    // An equal colour is no change; the old chapter leaves the tree.
    slide->setBackgroundColor(PVColor::colorWithRed(0.1, 0.2, 0.3005, 1));
    EXPECT_FALSE(document->undoManager()->canUndo());
    slide->setChapter(nullptr);
    EXPECT_EQ(chapter->parentElement(), nullptr);
    EXPECT_EQ(chapter->document(), nullptr);

    // By key: "duration" and "chapter", which transitions and chapters read.
    EXPECT_DOUBLE_EQ(slide->valueForKey("duration").doubleValue(), 5.0);
    slide->setChapter(chapter);
    EXPECT_EQ(slide->valueForKey("chapter").objectAs<PVChapter>(), chapter);
    // The slide is unlocked at this point, so it is the empty value itself that is ignored. The
    // duration does not fall to 0.
    slide->setValueForKey(Value(), "duration");  // nil is ignored
    EXPECT_DOUBLE_EQ(slide->duration(), 5.0);
}

TEST(PVSlide, TitlesReplaceTheFirstTitlesTokenOnly) {
    pvtest::registerTestItemClasses();
    auto slide = PVSlide::slideWithDocument(nullptr, nullptr);
    // Without notes the result is null, whereas the joined titles of a slide without title items
    // are an empty string and not null.
    EXPECT_EQ(slide->notesByReplacingTitlesTokens(), nullptr);
    EXPECT_EQ(slide->titlesByReplacingTokenStrings()->length(), 0u);
    for (const char* text : {"One", "Two"}) {
        auto title = PVTitleItem::titleItemWithText(platform::text::AttributedString::make(text), nullptr, nullptr);
        slide->insertObjectInVisualItemsAtIndex(title, slide->countOfVisualItems());
    }
    // Put in front of the titles to show that other kinds of item add neither text nor an empty
    // line.
    slide->insertObjectInVisualItemsAtIndex(PVModelElement::make<pvtest::SizedItem>(), 0);
    slide->setNotes(platform::text::AttributedString::make(" <TITLES> and <TITLES>\n"));
    // Each title brings its own line break, so the token becomes "One", break, "Two", break. Space
    // at both ends of the result is trimmed, which removes the leading blank and the final break;
    // the break after "Two" stays because text follows it.
    EXPECT_EQ(slide->notesByReplacingTitlesTokens()->string(), "One\nTwo\n and <TITLES>");
    slide->setNotes(platform::text::AttributedString::make("<TITEL>|<TITRES>"));
    // Each spelling of the token is replaced once, so two different spellings in one text are both
    // filled in. The second "Two" loses its break because it now ends the text.
    EXPECT_EQ(slide->notesByReplacingTitlesTokens()->string(), "One\nTwo\n|One\nTwo");
    EXPECT_EQ(slide->firstTitleItem()->className(), "PVTitleItem");
    EXPECT_EQ(slide->firstVisualItem(), nullptr);  // titles and other kinds are passed over
}

// Audio items ask their slide by key for its transition and find themselves by its indexes.
TEST(PVSlide, AudioItemsTakeTheirFadesFromTheirSlide) {
    auto document = PVDocument::make();
    auto first = PVSlide::slideWithDocument(document, document);
    auto second = PVSlide::slideWithDocument(document, document);
    // The slides need their order in the document, because the fade-out of the audio item is taken
    // from the slide that follows.
    document->setSlides({first, second});
    // The two transitions differ in type and length, so a value read from the wrong slide cannot
    // match: half of 2.0 gives 1.0, and the full length of the other gives 3.0.
    first->transitionItem()->setType(PVTransitionTypeFade);
    first->transitionItem()->setDuration(2.0);
    second->transitionItem()->setType(PVTransitionTypeDissolve);
    second->transitionItem()->setDuration(3.0);
    auto audio = PVModelElement::make<PVAudioItem>();
    audio->setFadeinAutomatic(true);
    audio->setFadeoutAutomatic(true);
    first->insertObjectInAudioItemsAtIndex(audio, 0);
    EXPECT_EQ(audio->firstSlideIndex(), 0u);
    EXPECT_DOUBLE_EQ(audio->effectiveFadeinOffset(), 1.0);   // half of the incoming Fade
    EXPECT_DOUBLE_EQ(audio->effectiveFadeoutDuration(), 3.0);  // all of the next slide's Dissolve
    EXPECT_EQ(first->firstAudioItem(), audio);
}

TEST(PVSlide, DescriptionLabelsTheContinueType) {
    auto slide = PVSlide::slideWithDocument(nullptr, nullptr);
    // The setter accepts 7 without validating it. The description then has no label for it and
    // leaves the place empty; the line break in the searched text proves that nothing follows the
    // equals sign.
    slide->setContinueType(7);
    const std::string text = slide->description();
    EXPECT_NE(text.find("PVSlide -1 ("), std::string::npos);
    EXPECT_NE(text.find("\tcontinueType = \n"), std::string::npos);
    EXPECT_NE(text.find("\tkeyframes = (0.000,1.000)\n"), std::string::npos);
    slide->setContinueType(PVContinueTypeAtMouseclick);
    EXPECT_NE(slide->description().find("\tcontinueType = At Mouseclick\n"), std::string::npos);
}

TEST(PVSlide, CopiesCarryValuesAndChildrenOfTheirOwn) {
    auto document = PVDocument::make();
    auto slide = fullSlide(document);
    // Set to something other than the default of -1, to show that a copy starts with the default
    // and does not take over this value.
    slide->setCheckPointDelay(2.5);
    auto copy = std::static_pointer_cast<PVSlide>(slide->copy());
    EXPECT_NE(copy->uuid(), slide->uuid());
    // The copy belongs to no document until it is added to one, although its items and its chapter
    // already have it as their parent.
    EXPECT_EQ(copy->document(), nullptr);
    EXPECT_DOUBLE_EQ(copy->checkPointDelay(), -1.0);
    EXPECT_EQ(copy->name(), "Opening");
    ASSERT_EQ(copy->countOfVisualItems(), 2u);
    EXPECT_NE(copy->objectInVisualItemsAtIndex(0), slide->objectInVisualItemsAtIndex(0));
    EXPECT_EQ(copy->objectInVisualItemsAtIndex(0)->parentElement(), copy);
    EXPECT_NE(copy->chapter(), slide->chapter());
    EXPECT_EQ(copy->chapter()->parentElement(), copy);
    // The copy has a new uuid but still names the cache file of the original, whose name contains
    // the original's uuid. The uuid in a file name therefore does not tell which slide uses the
    // file.
    EXPECT_EQ(copy->previewFile()->cacheFilename(), slide->previewFile()->cacheFilename());
}

}  // namespace
