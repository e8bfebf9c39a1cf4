// PVSimpleMask and PVMask: defaults, nil by key, the undoable setters with their one announcement
// and 1.0-s update, the forms (a missing "transforms" giving identity first and last transforms),
// the description, exchanging and averaging transforms, the undoable transform list with refused
// indexes, and the comparisons.
#include "PVValuesTestSupport.h"

#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/model/PVMask.h>
#include <PVCore/model/PVSimpleMask.h>

#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>

#include <tests/support/LogCapture.h>
#include <tests/support/ManualMainClock.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using platform::Dictionary;
using platform::Point;
using platform::URL;
using platform::Value;
using pvtest::PVHolderElement;

namespace {

// The ASSERT leaves only this helper, so the calling test goes on after a null transform. The
// numbers are compared exactly, without a tolerance, so use expected values that a double holds
// exactly.
void expectTransform(const std::shared_ptr<PVTransform>& t, Point position, double zoom, double rotation) {
    ASSERT_TRUE(t);
    EXPECT_EQ(t->position(), position);
    EXPECT_EQ(t->zoom(), zoom);
    EXPECT_EQ(t->rotation(), rotation);
}

std::shared_ptr<PVMediaFileRef> fileRef(const std::string& path) {
    return PVFileRef::fileRefWithURL<PVMediaFileRef>(URL::fileURLWithPath(path));
}

TEST(PVMask, NewMaskDefaults) {
    auto mask = PVModelElement::make<PVMask>();
    EXPECT_EQ(mask->type(), PVMaskTypeNone);
    EXPECT_EQ(mask->size(), (platform::Size{0, 0}));
    EXPECT_EQ(mask->feather(), 0);
    EXPECT_EQ(mask->opacity(), 0);
    EXPECT_FALSE(mask->inverted());
    EXPECT_FALSE(mask->editing());
    EXPECT_EQ(mask->file(), nullptr);
    ASSERT_EQ(mask->countOfTransforms(), 2u);
    EXPECT_EQ(mask->firstTransform(), mask->objectInTransformsAtIndex(0));
    EXPECT_EQ(mask->lastTransform(), mask->objectInTransformsAtIndex(1));
    expectTransform(mask->firstTransform(), {0, 0}, 1, 0);
    expectTransform(mask->lastTransform(), {0, 0}, 1, 0);
    // The default transforms have no parent, unlike those read from a dictionary or inserted into
    // the list, which point back to their mask.
    EXPECT_EQ(mask->firstTransform()->parentElement(), nullptr);
    EXPECT_EQ(mask->objectInTransformsAtIndex(2), nullptr);
}

// Nil reads as the number 0 for each of these keys. For the type that means PVMaskTypeRect, which
// differs from the PVMaskTypeNone of a new mask.
TEST(PVMask, NilByKeyGivesARectangleAndZeros) {
    auto mask = PVSimpleMask::maskWithType<PVMask>(PVMaskTypeOval, {10, 20}, 3);
    mask->setOpacity(0.5);
    mask->setInverted(true);
    for (const char* key : {"type", "width", "height", "feather", "opacity", "inverted"})
        mask->setValueForKey(Value(), key);
    EXPECT_EQ(mask->type(), PVMaskTypeRect);
    EXPECT_EQ(mask->size(), (platform::Size{0, 0}));
    EXPECT_EQ(mask->feather(), 0);
    EXPECT_EQ(mask->opacity(), 0);
    EXPECT_FALSE(mask->inverted());
}

TEST(PVMask, SettersRecordUndoAnnounceOnceAndUpdateAfterOneSecond) {
    // Declared before the document and the elements, so the clock is in place before they schedule
    // anything and is destroyed after them.
    pvtest::ManualMainClock clock;
    auto document = pvtest::makeDocument(true, true);
    auto holder = PVModelElement::make<PVHolderElement>(document, document);
    auto mask = PVModelElement::make<PVMask>(document, holder);
    int announcements = 0;
    auto token = mask->addObserver("width", {}, [&](const std::string&, platform::Object&,
                                                    const platform::KeyValueChange&, void*) { ++announcements; });

    // Setting the value a mask already has leaves no trace: nothing to undo, no announcement, and
    // no update even after two seconds.
    mask->setWidth(0);  // the current width
    EXPECT_FALSE(document->undoManager()->canUndo());
    clock.advance(2);
    EXPECT_EQ(holder->updateCount(), 0);

    mask->setLocked(true);  // no lock test
    mask->setWidth(200);
    EXPECT_EQ(mask->width(), 200);
    EXPECT_EQ(announcements, 1);
    // The update is due exactly 1.0 s after the setter: nothing has run at 0.9 s, and the further
    // 0.1 s brings the single update of the holder.
    clock.advance(0.9);
    EXPECT_EQ(holder->updateCount(), 0);
    clock.advance(0.1);
    EXPECT_EQ(holder->updateCount(), 1);

    // Undo announces the width once more as it puts back 0, which takes the count from 1 to 2.
    document->undoManager()->undo();
    EXPECT_EQ(mask->width(), 0);
    EXPECT_EQ(announcements, 2);

    // A file is compared by path; a mask without a file takes any value.
    mask->setFile(fileRef("/masks/star.png"));
    const auto file = mask->file();
    // This reference has the path of the one already set, so the mask keeps the object it holds.
    mask->setFile(fileRef("/masks/star.png"));
    EXPECT_EQ(mask->file(), file);
    // The observer writes to a local counter by reference, so it is taken off before that counter
    // goes out of scope.
    mask->removeObserver(token);
}

TEST(PVMask, DictionaryFormAndMissingTransforms) {
    // Reading a dictionary enters its UUIDs in a set shared by the whole process. Emptying it
    // keeps elements read by earlier tests from counting as duplicates here.
    PVModelElement::resetKnownUUIDs();
    auto mask = PVSimpleMask::maskWithType<PVMask>(PVMaskTypeRect, {200, 100}, 5);
    mask->setEditing(true);
    Value plist = mask->plist();
    // A mask without a file writes no "file" key. The editing flag is left out even when it is
    // true, so a mask that is read back is not being edited.
    EXPECT_FALSE(plist.contains("file"));
    EXPECT_FALSE(plist.contains("editing"));
    EXPECT_EQ(plist.get("transforms").size(), 2u);

    auto document = PVDocument::make();
    mask->setFile(fileRef("/masks/star.png"));
    mask->firstTransform()->setPosition({7, 8});
    auto read = PVModelElement::makeWithPlist<PVMask>(mask->plist(), document, nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->type(), PVMaskTypeRect);
    EXPECT_EQ(read->size(), (platform::Size{200, 100}));
    EXPECT_EQ(read->feather(), 5);
    EXPECT_FALSE(read->editing());
    EXPECT_EQ(read->file()->path(), "/masks/star.png");
    // Reading has to link the parts to the new mask: both the file and the transforms name it as
    // their parent.
    EXPECT_EQ(read->file()->parentElement(), read);
    EXPECT_EQ(read->firstTransform()->parentElement(), read);
    expectTransform(read->firstTransform(), {7, 8}, 1, 0);

    // Missing keys read 0, NO and no transforms; first and last are then identity transforms.
    auto empty = PVModelElement::makeWithPlist<PVMask>(Dictionary{{"type", 2}}, nullptr, nullptr);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->type(), PVMaskTypeOval);
    // The list itself stays empty. The first, last and half-time transforms are supplied when
    // asked for, so callers need no null check for them.
    EXPECT_EQ(empty->countOfTransforms(), 0u);
    expectTransform(empty->firstTransform(), {0, 0}, 1, 0);
    expectTransform(empty->lastTransform(), {0, 0}, 1, 0);
    expectTransform(empty->halfTimeTransform(), {0, 0}, 1, 0);

    // The archive holds the mask together with its transforms and its file, so the list of allowed
    // classes has to name the three of them.
    const Value archive = platform::KeyedArchiver::archivedValueWithRootValue(Value(read));
    auto decoded = platform::KeyedUnarchiver::unarchivedValue(
                       archive, platform::KeyedUnarchiver::propertyListClassesAnd({"PVMask", "PVTransform", "PVMediaFileRef"}))
                       .objectAs<PVMask>();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), read->size());
    EXPECT_EQ(decoded->file()->path(), "/masks/star.png");
    ASSERT_EQ(decoded->countOfTransforms(), 2u);
    expectTransform(decoded->firstTransform(), {7, 8}, 1, 0);
}

TEST(PVMask, Description) {
    struct Case {
        PVMaskType type;
        double feather, opacity;
        bool inverted;
        const char* text;
    };
    // Feather is cut to a whole number, 5.7 giving 5, and held to the largest int, so 1e300 gives
    // 2147483647. Opacity is shown in percent, 0.25 as 25 and -0.5 as -50. A file mask shows the
    // file's name as its type, and a type outside the known ones shows None.
    const Case cases[] = {
        {PVMaskTypeRect, 5.7, 0.25, true, "type=Rect size={200, 100} feather=5 opacity=25 inverted"},
        {PVMaskTypeOval, 0, 1, false, "type=Oval size={200, 100} feather=0 opacity=100"},
        {PVMaskTypeFile, 1e300, -0.5, false, "type=star.png size={200, 100} feather=2147483647 opacity=-50"},
        {PVMaskType(7), 0, 0, false, "type=None size={200, 100} feather=0 opacity=0"},
    };
    for (const Case& c : cases) {
        auto mask = PVSimpleMask::maskWithType<PVSimpleMask>(c.type, {200, 100}, c.feather);
        mask->setOpacity(c.opacity);
        mask->setInverted(c.inverted);
        // Each mask gets the file, which shows that its name appears for the file type alone.
        mask->setFile(fileRef("/masks/star.png"));
        EXPECT_EQ(mask->description(), c.text);
    }
}

TEST(PVMask, ExchangingAndAveragingTransforms) {
    auto mask = PVModelElement::make<PVMask>();
    const auto first = mask->firstTransform();
    const auto last = mask->lastTransform();
    last->setPosition({100, 50});
    last->setZoom(2);
    last->setRotation(90);
    // Each component is the mean of the two ends: position (0+100)/2 and (0+50)/2, zoom (1+2)/2,
    // rotation (0+90)/2.
    expectTransform(mask->halfTimeTransform(), {50, 25}, 1.5, 45);

    // The exchange swaps the values and leaves the objects in their places. A pointer to the first
    // transform stays the first transform but now reads what the last one held.
    mask->exchangeTransformAtIndex(0, 1);
    EXPECT_EQ(mask->firstTransform(), first);
    expectTransform(first, {100, 50}, 2, 90);
    expectTransform(last, {0, 0}, 1, 0);
    mask->exchangeTransformAtIndex(0, 1);
    expectTransform(first, {0, 0}, 1, 0);

    pvtest::LogCapture log;
    // Index 0 is valid and 2 is not. The pair is refused as a whole, so the first transform keeps
    // its values, and the refusal is logged.
    mask->exchangeTransformAtIndex(0, 2);
    expectTransform(first, {0, 0}, 1, 0);
    EXPECT_TRUE(log.contains("index 2 is outside the 2 transforms; refused"));
}

TEST(PVMask, TransformListEditsAreUndoableAndRefuseIndexesOutside) {
    auto document = pvtest::makeDocument(true, false);
    auto mask = PVModelElement::make<PVMask>(document, nullptr);
    std::vector<platform::KeyValueChangeKind> changes;
    auto token = mask->addObserver("transforms", {}, [&](const std::string&, platform::Object&,
                                                         const platform::KeyValueChange& change, void*) {
        changes.push_back(change.kind);
    });
    auto middle = PVTransform::transformWithPosition({5, 5}, 1, 0);
    // Inserting adopts the transform: it receives the mask as parent and the mask's document.
    mask->insertObject(middle, 1);
    ASSERT_EQ(mask->countOfTransforms(), 3u);
    EXPECT_EQ(mask->objectInTransformsAtIndex(1), middle);
    EXPECT_EQ(middle->parentElement(), mask);
    EXPECT_EQ(middle->document(), document);

    auto equal = PVTransform::transformWithPosition({5, 5}, 1, 0);
    // Because the values match, the old object stays in the list and no change is announced, which
    // is why only one Replacement is expected below.
    mask->replaceObjectInTransformsAtIndex(1, equal);  // equal values: nothing
    EXPECT_EQ(mask->objectInTransformsAtIndex(1), middle);
    auto other = PVTransform::transformWithPosition({9, 9}, 1, 0);
    // A transform that is replaced or removed loses its parent, so it no longer points to a mask
    // that does not list it.
    mask->replaceObjectInTransformsAtIndex(1, other);
    EXPECT_EQ(middle->parentElement(), nullptr);
    mask->removeObjectFromTransformsAtIndex(1);
    EXPECT_EQ(other->parentElement(), nullptr);
    EXPECT_EQ(mask->countOfTransforms(), 2u);
    EXPECT_EQ(changes, (std::vector<platform::KeyValueChangeKind>{platform::KeyValueChangeKind::Insertion,
                                                                   platform::KeyValueChangeKind::Replacement,
                                                                   platform::KeyValueChangeKind::Removal}));

    pvtest::LogCapture log;
    // The list has two entries here. Index 2 would still be valid for an insertion, at the end, so
    // it takes 3 to be refused; for removal and replacement 2 is already outside.
    mask->insertObject(other, 3);
    mask->removeObjectFromTransformsAtIndex(2);
    mask->replaceObjectInTransformsAtIndex(2, other);
    EXPECT_EQ(mask->countOfTransforms(), 2u);
    EXPECT_EQ(log.count("refused"), 3u);

    document->undoManager()->undo();  // the three edits were one group
    ASSERT_EQ(mask->countOfTransforms(), 2u);
    // Undo reverses the insertion, the replacement and the removal one by one and announces each,
    // adding three changes to the first three.
    EXPECT_EQ(changes.size(), 6u);
    mask->removeObserver(token);
}

TEST(PVMask, MasksMadeFromMasksShareTheirObjectsAndCompareByIdentity) {
    EXPECT_EQ(PVSimpleMask::maskWithMask<PVMask>(nullptr), nullptr);
    auto mask = PVSimpleMask::maskWithType<PVMask>(PVMaskTypeFile, {4, 3}, 1);
    mask->setFile(fileRef("/masks/star.png"));
    mask->setEditing(true);
    // The new mask takes over the very file and transform objects, and the editing flag as well. A
    // change to a shared transform therefore shows in both masks.
    auto shared = PVSimpleMask::maskWithMask<PVMask>(mask);
    EXPECT_EQ(shared->file(), mask->file());
    EXPECT_EQ(shared->firstTransform(), mask->firstTransform());
    EXPECT_TRUE(shared->editing());
    EXPECT_TRUE(mask->isEqualToMask(shared.get()));
    mask->insertObject(PVTransform::transformWithPosition({1, 1}, 1, 0), 2);  // past the shorter list
    // One list now has three transforms and the other two. The comparison covers the first two
    // pairs, so the masks still count as equal.
    EXPECT_TRUE(mask->isEqualToMask(shared.get()));

    // Unlike maskWithMask, copy() makes new file and transform objects and links them to the copy.
    // Since transforms are compared by identity, the copy is not equal to its source.
    auto copy = std::static_pointer_cast<PVMask>(mask->copy());
    EXPECT_NE(copy->file(), mask->file());
    EXPECT_EQ(copy->file()->parentElement(), copy);
    EXPECT_EQ(copy->firstTransform()->parentElement(), copy);
    EXPECT_FALSE(mask->isEqualToMask(copy.get()));  // new transform objects

    auto withoutFile = PVModelElement::make<PVMask>();
    // Equality needs a file on the mask, so a mask without one is not even equal to itself.
    EXPECT_FALSE(withoutFile->isEqualToMask(withoutFile.get()));
    EXPECT_FALSE(mask->isEqualToMask(nullptr));
    EXPECT_TRUE(mask->isEqualToSize({4, 3}));
    EXPECT_TRUE(mask->isEqualToFeather(1));
    EXPECT_FALSE(mask->isEqualToOpacity(0.001));
}

}  // namespace
