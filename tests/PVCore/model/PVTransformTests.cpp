// PVSimpleTransform and PVTransform: the zoom floor (NaN included), enclosing bounds, locked
// transforms and their copies, exact comparisons, the dictionary and archive forms with their
// repairs of non-finite values, and "x"/"y" observed through "position".
#include "PVValuesTestSupport.h"

#include <PVCore/model/PVSimpleTransform.h>
#include <PVCore/model/PVTransform.h>

#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>

#include <tests/support/ManualMainClock.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using platform::Dictionary;
using platform::Point;
using platform::Value;
using pvtest::PVHolderElement;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Compares exactly, as the tests pass numbers that should come back unchanged. Taking the base
// class by reference lets it check both kinds of transform.
void expectValues(const PVSimpleTransform& t, Point position, double zoom, double rotation) {
    EXPECT_EQ(t.position(), position);
    EXPECT_EQ(t.zoom(), zoom);
    EXPECT_EQ(t.rotation(), rotation);
}

TEST(PVTransform, ZoomIsKeptAtTheFloorNaNIncluded) {
    struct Case {
        double zoom, stored;
    };
    // NaN makes an ordered comparison false, so a test of the form zoom < 1e-6 would let it
    // through; the NaN row catches that. Infinity lies above the floor and is stored as given.
    const Case cases[] = {{0, 1e-6}, {-3, 1e-6}, {kNaN, 1e-6}, {1e-7, 1e-6}, {2.5, 2.5}, {kInf, kInf}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        auto transform = PVModelElement::make<PVTransform>();
        transform->setZoom(c.zoom);
        EXPECT_EQ(transform->zoom(), c.stored);
        EXPECT_EQ(PVTransform::transformWithPosition({}, c.zoom, 0)->zoom(), c.stored);
    }
    // The plain value stores what it is given.
    EXPECT_EQ(PVSimpleTransform::transformWithPosition({}, -3, 0)->zoom(), -3);
}

// The new zoom is clamped before it is compared with the stored one. 0 and -1 both become 1e-6,
// which equals what is stored, so neither call records anything; comparing the raw 0 with 1e-6
// would register a change.
TEST(PVTransform, ZoomAtTheFloorIgnoresAnotherValueBelowIt) {
    auto document = pvtest::makeDocument(true, false);
    auto transform = PVModelElement::make<PVTransform>(document, nullptr);
    transform->setZoom(0);
    // Going from the initial zoom of 1 to 1e-6 was a real change; without clearing it canUndo
    // would be true whatever the next two calls did.
    document->undoManager()->removeAllActions();
    transform->setZoom(0);
    transform->setZoom(-1);
    EXPECT_FALSE(document->undoManager()->canUndo());
}

TEST(PVTransform, EnclosingBounds) {
    struct Case {
        const char* name;
        Point position;
        double zoom, rotation;
        platform::Rect bounds;
    };
    // The position is the centre of the box. In the first row zoom 2 makes 100 x 50 into 200 x
    // 100, the quarter turn swaps the sides to 100 x 200, and centring on (10, 0) puts the origin
    // at 10 - 50 = -40 and 0 - 100 = -100.
    const Case cases[] = {
        {"zoom 2, quarter turn", {10, 0}, 2, 90, platform::Rect::make(-40, -100, 100, 200)},
        {"no turn", {0, 0}, 1, 0, platform::Rect::make(-50, -25, 100, 50)},
        {"half turn", {5, 5}, 1, 180, platform::Rect::make(-45, -20, 100, 50)},
        // cos 45 = sin 45 = s: the corners reach (50 + 25) s in each direction.
        {"eighth turn", {0, 0}, 1, 45,
         platform::Rect::make(-75 * M_SQRT1_2, -75 * M_SQRT1_2, 150 * M_SQRT1_2, 150 * M_SQRT1_2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto transform = PVTransform::transformWithPosition(c.position, c.zoom, c.rotation);
        platform::Rect r = transform->enclosingBoundsWithSize({100, 50});
        // The cosine of 90 degrees and the sine of 180 come out as tiny non-zero numbers in
        // floating point, so the bounds are compared within 1e-9 rather than exactly.
        EXPECT_NEAR(r.origin.x, c.bounds.origin.x, 1e-9);
        EXPECT_NEAR(r.origin.y, c.bounds.origin.y, 1e-9);
        EXPECT_NEAR(r.size.width, c.bounds.size.width, 1e-9);
        EXPECT_NEAR(r.size.height, c.bounds.size.height, 1e-9);
    }
}

TEST(PVTransform, ValuesAndExactComparisons) {
    auto transform = PVSimpleTransform::transformWithPosition({3, 4}, 1.5, 30);
    EXPECT_EQ(transform->values(), (PVTransformValues{3, 4, 1.5, 1.5, 30}));
    auto same = PVTransform::transformWithTransform(*transform);
    EXPECT_TRUE(same->isEqualToTransform(*transform));
    // 1e-12 is far larger than the spacing of doubles near 3, so the two numbers differ; a
    // comparison with a tolerance would call them equal and hide the change.
    auto nudged = PVSimpleTransform::transformWithPosition({3 + 1e-12, 4}, 1.5, 30);
    EXPECT_FALSE(nudged->isEqualToTransform(*transform));
    EXPECT_FALSE(nudged->isEqualToX(3));
    EXPECT_TRUE(nudged->isEqualToY(4));
    EXPECT_TRUE(transform->isEqualToPosition({3, 4}));
    EXPECT_FALSE(transform->isEqualToZoom(1.5000001));
    EXPECT_TRUE(transform->isEqualToRotation(30));
    EXPECT_EQ(transform->description(), "position=(3.000,4.000) zoom=1.500 rotation=30.000");
}

TEST(PVTransform, SettersRecordUndoAndAskForAnUpdate) {
    pvtest::ManualMainClock clock;
    auto document = pvtest::makeDocument(true, true);
    auto holder = PVModelElement::make<PVHolderElement>(document, document);
    auto transform = PVModelElement::make<PVTransform>(document, holder);

    transform->setX(5);
    transform->setY(6);
    transform->setZoom(2);
    transform->setRotation(45);
    transform->setRotation(45);  // equal: not recorded
    expectValues(*transform, {5, 6}, 2, 45);
    // Once the clock has moved on, the four changes have led to one update of the holder and not
    // four.
    clock.advance(1.1);
    EXPECT_EQ(holder->updateCount(), 1);

    auto& undo = *document->undoManager();
    undo.undo();  // the four changes form one group
    expectValues(*transform, {0, 0}, 1, 0);
    undo.redo();
    expectValues(*transform, {5, 6}, 2, 45);
}

TEST(PVTransform, LockedTreeRefusesSettersButCopiesKeepTheValues) {
    struct Case {
        const char* name;
        bool parentLocked, ownLocked;
    };
    const Case cases[] = {{"own flag", false, true}, {"parent locked", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto holder = PVModelElement::make<PVHolderElement>();
        auto transform = PVTransform::transformWithPosition({1, 2}, 3, 4);
        transform->setParentElement(holder);
        // The setters look at the parent's flag as well as the transform's own, so either one is
        // enough to refuse the change.
        holder->setAtomic_locked(c.parentLocked);
        transform->setAtomic_locked(c.ownLocked);
        transform->setPosition({9, 9});
        transform->setX(9);
        transform->setY(9);
        transform->setZoom(9);
        transform->setRotation(9);
        expectValues(*transform, {1, 2}, 3, 4);

        auto copy = std::static_pointer_cast<PVTransform>(transform->copy());
        // In the first row the copy ends up locked and still holds the values, so copying must not
        // send them through setters that the lock refuses.
        expectValues(*copy, {1, 2}, 3, 4);
        // The copy takes over the transform's own flag but not the parent's lock: in the second
        // row it reports unlocked.
        EXPECT_EQ(copy->isLocked(), c.ownLocked);
        EXPECT_NE(copy->uuid(), transform->uuid());
    }
}

TEST(PVTransform, CopyOfAPlainTransformBelowTheFloorIsClampedOnlyForPVTransform) {
    auto plain = PVSimpleTransform::transformWithPosition({1, 1}, 0, 0);
    EXPECT_EQ(std::static_pointer_cast<PVSimpleTransform>(plain->copy())->zoom(), 0);
    EXPECT_EQ(PVTransform::transformWithTransform(*plain)->zoom(), 1e-6);
}

template <class T>
void expectDictionaryRoundTrip() {
    // Forgets UUIDs seen by earlier tests, because the last check needs the UUID in the dictionary
    // to be kept when it is read.
    PVModelElement::resetKnownUUIDs();
    auto transform = T::transformWithPosition({0.1, -2.5e-7}, 1.25, -30);
    Value plist = transform->plist();
    // The position is written as text with enough digits to give back the same doubles, which the
    // exact comparison after reading depends on.
    EXPECT_EQ(plist.get("position"), Value("{0.1, -2.5e-07}"));
    EXPECT_EQ(plist.get("zoom"), Value(1.25));
    EXPECT_EQ(plist.get("rotation"), Value(-30.0));
    auto read = PVModelElement::makeWithPlist<T>(plist, nullptr, nullptr);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->isEqualToTransform(*transform));
    EXPECT_EQ(read->uuid(), transform->uuid());
}

TEST(PVTransform, DictionaryFormRoundTrips) {
    expectDictionaryRoundTrip<PVSimpleTransform>();
    expectDictionaryRoundTrip<PVTransform>();
}

TEST(PVTransform, DictionaryReadingStoresAsReadAndRepairsNonFiniteValues) {
    struct Case {
        const char* name;
        Value plist;
        Point position;
        double zoom, rotation;
    };
    // Reading does not apply the floor that setZoom applies: a missing zoom reads as 0 and -2
    // stays -2. Numbers that are not finite are replaced, by 0 for a coordinate or the rotation
    // and by 1 for the zoom. Each coordinate is repaired alone, so {-inf, 3} becomes {0, 3}.
    const Case cases[] = {
        {"no keys: zoom 0 as stored", Value::dictionary(), {0, 0}, 0, 0},
        {"zoom below the floor kept", Dictionary{{"zoom", -2.0}}, {0, 0}, -2, 0},
        {"non-finite values",
         Dictionary{{"position", "{-inf, 3}"}, {"zoom", kNaN}, {"rotation", kInf}},
         {0, 3},
         1,
         0},
        {"infinite zoom", Dictionary{{"position", "{1, 2}"}, {"zoom", -kInf}, {"rotation", 7.0}}, {1, 2}, 1, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = PVModelElement::makeWithPlist<PVTransform>(c.plist, nullptr, nullptr);
        ASSERT_TRUE(read);
        expectValues(*read, c.position, c.zoom, c.rotation);
    }
}

TEST(PVTransform, ArchiveRoundTripsAndFallsBackToPosxPosy) {
    auto holder = PVModelElement::make<PVHolderElement>();
    auto transform = PVTransform::transformWithPosition({7.5, -8}, 0.5, 12);
    transform->setParentElement(holder);
    Value archive = platform::KeyedArchiver::archivedValueWithRootValue(Value(transform));
    const auto allowed = platform::KeyedUnarchiver::propertyListClassesAnd({"PVTransform"});
    auto decoded = platform::KeyedUnarchiver::unarchivedValue(archive, allowed).objectAs<PVTransform>();
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isEqualToTransform(*transform));
    // A decoded archive gets a fresh UUID, while the dictionary form above keeps the written one.
    EXPECT_NE(decoded->uuid(), transform->uuid());
    EXPECT_EQ(decoded->parentElement(), nullptr);  // the holder was not in the archive

    // Each class decodes as itself.
    auto plain = PVSimpleTransform::transformWithPosition({1, 2}, 0, 3);
    auto decodedPlain =
        platform::KeyedUnarchiver::unarchivedValue(platform::KeyedArchiver::archivedValueWithRootValue(Value(plain)),
                                                   platform::KeyedUnarchiver::propertyListClassesAnd({"PVSimpleTransform"}))
            .objectAs<PVSimpleTransform>();
    ASSERT_TRUE(decodedPlain);
    EXPECT_EQ(decodedPlain->className(), "PVSimpleTransform");
    EXPECT_TRUE(decodedPlain->isEqualToTransform(*plain));

    // Without the "position" string, "posx" and "posy" give the position.
    for (Value& entry : archive["$objects"].asArray()) {
        // Works on the archive's object table in place. The key "posx" picks out the encoded
        // transform, so other dictionaries in the table stay as they are.
        if (entry.isDictionary() && entry.contains("posx")) entry.asDictionary().erase("position");
    }
    decoded = platform::KeyedUnarchiver::unarchivedValue(archive, allowed).objectAs<PVTransform>();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->position(), (Point{7.5, -8}));
}

TEST(PVTransform, XAndYObserversHearPositionChanges) {
    auto transform = PVModelElement::make<PVSimpleTransform>();
    int xChanges = 0, yChanges = 0;
    transform->addObserverForKeyPath("x", [&] { ++xChanges; });
    transform->addObserverForKeyPath("y", [&] { ++yChanges; });
    transform->setPosition({1, 2});
    transform->setX(3);
    // Both coordinates live in "position", so setX(3) also notifies the observer of "y", although
    // y stays 2. Each counter gets one from setPosition and one from setX.
    EXPECT_EQ(xChanges, 2);
    EXPECT_EQ(yChanges, 2);
    EXPECT_EQ(transform->valueForKey("y"), Value(2.0));
    EXPECT_EQ(transform->valueForKey("position"), Value("{3, 2}"));
}

TEST(PVTransform, KeyValueCodingWithNilStoresDefaultsWithoutUndo) {
    auto document = pvtest::makeDocument(true, false);
    auto transform = PVModelElement::make<PVTransform>(document, nullptr);
    transform->setAtomic_locked(true);  // nil values are stored directly, without the lock test
    // The qualified calls run the base class's setters, which ignore the lock and record no undo,
    // so the values are away from their defaults before nil arrives.
    transform->PVSimpleTransform::setPosition({4, 5});
    transform->PVSimpleTransform::setZoom(3);
    transform->PVSimpleTransform::setRotation(9);
    for (const char* key : {"position", "zoom", "rotation"}) transform->setValueForKey(Value(), key);
    // Nil gives a zoom of 1, not the 0 that a missing dictionary key gives.
    expectValues(*transform, {0, 0}, 1, 0);
    EXPECT_FALSE(document->undoManager()->canUndo());
}

}  // namespace
