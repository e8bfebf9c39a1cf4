// PVColor: tolerance equality, platform colours, the data form (also read by Python's plistlib),
// dictionary and archive forms, undoable setters in a locked tree, and one coalesced update of the
// holder for a burst of changes.
#include "PVValuesTestSupport.h"

#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVTransform.h>

#include <Platform/foundation/CoalescedCalls.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/PropertyList.h>

#include <tests/support/LogCapture.h>
#include <tests/support/ManualMainClock.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

using platform::Color;
using platform::Data;
using platform::Dictionary;
using platform::Value;
using pvtest::PVHolderElement;

namespace {

// NaN compares false with everything, itself included, so a tolerance test written as "difference
// is small" fails for it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The comparison is exact on purpose: the class's own equality has a tolerance and would hide
// small losses in a round trip.
void expectComponents(const PVColor& color, double r, double g, double b, double a) {
    EXPECT_EQ(color.red(), r);
    EXPECT_EQ(color.green(), g);
    EXPECT_EQ(color.blue(), b);
    EXPECT_EQ(color.alpha(), a);
}

TEST(PVColor, EqualityWithinOneThousandthPerComponent) {
    struct Case {
        const char* name;
        double r, g, b, a;
        bool equal;
    };
    // The values lie close to the limit of 0.001 on both sides: 0.5009 is off by 0.0009 and
    // passes, an alpha of 0.9989 is off by 0.0011 and fails. One component out of range is enough
    // to make the colours unequal.
    const Case cases[] = {
        {"same", 0.5, 0.5, 0.5, 1, true},
        {"within the tolerance both ways", 0.5009, 0.4991, 0.5, 1, true},
        {"red off by 0.002", 0.502, 0.5, 0.5, 1, false},
        {"blue off by 0.0015", 0.5, 0.5, 0.5015, 1, false},
        {"alpha off by 0.0011", 0.5, 0.5, 0.5, 0.9989, false},
        {"a NaN component", 0.5, kNaN, 0.5, 1, false},
    };
    auto grey = PVColor::colorWithRed(0.5, 0.5, 0.5, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto other = PVColor::colorWithRed(c.r, c.g, c.b, c.a);
        // Equality is asked in both directions and through isEqual as well, as the three have to
        // agree, also for NaN.
        EXPECT_EQ(grey->isEqualToColor(other.get()), c.equal);
        EXPECT_EQ(other->isEqualToColor(grey.get()), c.equal);
        EXPECT_EQ(grey->isEqual(other.get()), c.equal);
    }
}

TEST(PVColor, NoColourComparesAgainstZerosAndOtherObjectsAreUnequal) {
    // A null colour counts as (0, 0, 0, 0). Blue at 0.0005 is within the tolerance of that, while
    // an alpha of 1 in the next line is not.
    EXPECT_TRUE(PVColor::colorWithRed(0, 0, 0.0005, 0)->isEqualToColor(nullptr));
    EXPECT_FALSE(PVColor::colorWithRed(0, 0, 0, 1)->isEqualToColor(nullptr));  // opaque black
    auto color = PVColor::colorWithRed(0, 0, 0, 0);
    // Another model element serves as the object of a foreign class.
    auto transform = PVTransform::transformWithPosition({}, 1, 0);
    EXPECT_FALSE(color->isEqual(transform.get()));
    // isEqual treats null as unequal even for this all-zero colour, which isEqualToColor would
    // match with null.
    EXPECT_FALSE(color->isEqual(nullptr));
}

TEST(PVColor, PlatformColoursConvertToRgb) {
    // Grey has one component, which is spread over red, green and blue; its alpha is kept.
    auto color = PVColor::colorWithColor(Color::gray(0.25, 0.5));
    expectComponents(*color, 0.25, 0.25, 0.25, 0.5);
    // The tolerance applies after the conversion to RGB, so a grey and a nearly grey RGB colour
    // can match.
    EXPECT_TRUE(color->isEqualToPlatformColor(Color::rgb(0.2505, 0.25, 0.2495, 0.5)));
    EXPECT_TRUE(color->isEqualToPlatformColor(Color::gray(0.2509, 0.5)));
    EXPECT_FALSE(color->isEqualToPlatformColor(Color::gray(0.26, 0.5)));
    EXPECT_EQ(color->color(), Color::rgb(0.25, 0.25, 0.25, 0.5));
}

TEST(PVColor, PlatformColourWithoutRgbFormLeavesTheColourAndIsLogged) {
    pvtest::LogCapture log;
    auto color = PVColor::colorWithRed(0.1, 0.2, 0.3, 0.4);
    // A NaN component rules out an RGB form. The setter then changes nothing and logs once, so no
    // half-converted colour is left behind.
    color->setColor(Color::rgb(kNaN, 0, 0));
    expectComponents(*color, 0.1, 0.2, 0.3, 0.4);
    EXPECT_EQ(log.count("has no RGB form"), 1u);
    // A platform colour that can't be converted equals nothing, even when its other components
    // match.
    EXPECT_FALSE(PVColor::colorWithRed(0, 0, 0, 1)->isEqualToPlatformColor(Color::rgb(0, 0, 0, kNaN)));
    // The factory starts from a default colour, so a failed conversion leaves opaque black.
    expectComponents(*PVColor::colorWithColor(Color::gray(INFINITY)), 0, 0, 0, 1);
}

TEST(PVColor, DataFormRoundTripsAndKeepsMissingKeysAtZero) {
    auto color = PVColor::colorWithRed(0.1, 0.2, 0.3, 0.4);
    // The components come back bit for bit, as expectComponents allows no tolerance.
    expectComponents(*PVColor::colorWithData(color->data()), 0.1, 0.2, 0.3, 0.4);
    // No data at all gives the default opaque black. Data with a missing key, as below, is
    // different: the missing component becomes 0.
    expectComponents(*PVColor::colorWithData(std::nullopt), 0, 0, 0, 1);

    // Alpha is left out, so the colour read is fully transparent instead of keeping the default
    // alpha of 1.
    Data withoutAlpha = platform::KeyedArchiver::archivedDataWithRootValue(
        Dictionary{{"red", 1.0}, {"green", 0.5}, {"blue", 0.25}});
    expectComponents(*PVColor::colorWithData(withoutAlpha), 1, 0.5, 0.25, 0);

    // Decoded archives are kept: archives met in turn still give their own components.
    for (int round = 0; round < 2; ++round) {
        expectComponents(*PVColor::colorWithData(color->data()), 0.1, 0.2, 0.3, 0.4);
        expectComponents(*PVColor::colorWithData(withoutAlpha), 1, 0.5, 0.25, 0);
    }
}

TEST(PVColor, DataThatIsNoColourArchiveLeavesTheColourAndIsLogged) {
    struct Case {
        const char* name;
        Data data;
    };
    // The cases fail at successive stages: no bytes, bytes that don't parse, a property list that
    // isn't a keyed archive, and a proper archive whose root is not a dictionary.
    const Case cases[] = {
        {"empty", {}},
        {"not a property list", {'j', 'u', 'n', 'k'}},
        {"a plain property list",
         platform::PropertyList::write(Dictionary{{"red", 1.0}}, platform::PropertyListFormat::Binary)},
        {"an archive of an array", platform::KeyedArchiver::archivedDataWithRootValue(Value::array({1.0}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps the count at one message per failed read.
        pvtest::LogCapture log;
        auto color = PVColor::colorWithRed(0.1, 0.2, 0.3, 0.4);
        // The colour has distinct components beforehand, so a partial write or a reset to the
        // default would be noticed.
        color->setData(c.data);
        expectComponents(*color, 0.1, 0.2, 0.3, 0.4);
        EXPECT_EQ(log.count("the colour stays (0.100,0.200,0.300,0.400)"), 1u);
    }
}

TEST(PVColor, PythonReadsTheDataForm) {
    pvtest::TemporaryDirectory dir;
    auto write = [&](const std::string& name, const Data& bytes) {
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    // The second file holds the same four components as a plain property list, and the script's
    // exit status tells whether the archive matches it.
    write("archive", PVColor::colorWithRed(0.1, 0.25, 1, 0.5)->data());
    write("expected",
          platform::PropertyList::write(Dictionary{{"red", 0.1}, {"green", 0.25}, {"blue", 1.0}, {"alpha", 0.5}},
                                        platform::PropertyListFormat::Binary));
    const std::string command = "python3 '" + (pvtest::sourceDir() / "tests/support/keyed_archive_interop.py").string() +
                                "' check '" + (dir / "archive").string() + "' '" + (dir / "expected").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(PVColor, DictionaryFormReadsEveryKeyAndMissingOnesAsZero) {
    // Known UUIDs are static state shared by all elements. They are cleared first because the test
    // expects the colour read back to keep the UUID that was written.
    PVModelElement::resetKnownUUIDs();
    auto color = PVColor::colorWithRed(0.1, 0.2, 0.3, 0.4);
    Value plist = color->plist();
    EXPECT_EQ(plist.get("red"), Value(0.1));
    EXPECT_EQ(plist.get("alpha"), Value(0.4));
    auto read = PVModelElement::makeWithPlist<PVColor>(plist, nullptr, nullptr);
    ASSERT_TRUE(read);
    expectComponents(*read, 0.1, 0.2, 0.3, 0.4);
    EXPECT_EQ(read->uuid(), color->uuid());

    // Transparent black, not the default opaque black.
    auto empty = PVModelElement::makeWithPlist<PVColor>(Value::dictionary(), nullptr, nullptr);
    ASSERT_TRUE(empty);
    expectComponents(*empty, 0, 0, 0, 0);
}

TEST(PVColor, ArchiveAndCopyKeepComponentsWithAFreshUuid) {
    auto color = PVColor::colorWithRed(0.1, 0.2, 0.3, 0.4);
    // The lock is set before archiving and copying to see that it travels with the components.
    color->setLocked(true);
    Data bytes = platform::KeyedArchiver::archivedDataWithRootValue(Value(color));
    auto decoded = platform::KeyedUnarchiver::unarchivedValueFromData(
                       bytes, platform::KeyedUnarchiver::propertyListClassesAnd({"PVColor"}))
                       .objectAs<PVColor>();
    auto copy = std::static_pointer_cast<PVColor>(color->copy());
    // Both ways must give a new UUID, unlike the dictionary form, which restores the written one.
    for (const auto& other : {decoded, copy}) {
        ASSERT_TRUE(other);
        expectComponents(*other, 0.1, 0.2, 0.3, 0.4);
        EXPECT_TRUE(other->isLocked());
        EXPECT_NE(other->uuid(), color->uuid());
    }
}

TEST(PVColor, SettersRecordUndoAndAnnounce) {
    auto document = pvtest::makeDocument(true, false);
    auto holder = PVModelElement::make<PVHolderElement>(document, document);
    // The colour has a document for its undo manager and an element above it, as in a real tree.
    auto color = PVModelElement::make<PVColor>(document, holder);
    int announced = 0;
    color->addObserverForKeyPath("green", [&] { ++announced; });

    color->setGreen(0.5);
    // Setting an equal value returns without an undo step or a notice, so the one undo below goes
    // straight back to 0.
    color->setGreen(0.5);  // equal: nothing more
    EXPECT_EQ(announced, 1);
    document->undoManager()->undo();
    EXPECT_EQ(color->green(), 0);
    document->undoManager()->redo();
    EXPECT_EQ(color->green(), 0.5);
    // One notice each for the set, the undo and the redo: 1 + 1 + 1 = 3.
    EXPECT_EQ(announced, 3);
}

TEST(PVColor, SettersAreRefusedInALockedTree) {
    struct Case {
        const char* name;
        bool holderLocked, colorLocked, refused;
    };
    const Case cases[] = {
        {"unlocked", false, false, false},
        {"holder locked", true, false, true},
        {"own flag", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = pvtest::makeDocument(true, false);
        auto holder = PVModelElement::make<PVHolderElement>(document, document);
        auto color = PVModelElement::make<PVColor>(document, holder);
        // The flags are set through this setter without an undo step; otherwise canUndo() would be
        // true in the refused cases.
        holder->setAtomic_locked(c.holderLocked);
        color->setAtomic_locked(c.colorLocked);
        // All four setters are called, as each has to make the lock check itself.
        color->setRed(0.1);
        color->setGreen(0.2);
        color->setBlue(0.3);
        color->setAlpha(0.4);
        // A lock on the colour or on its holder is enough to refuse the change, which leaves the
        // default opaque black.
        if (c.refused) expectComponents(*color, 0, 0, 0, 1);
        else expectComponents(*color, 0.1, 0.2, 0.3, 0.4);
        // A refused change must not reach the undo stack either, or undo would offer a step that
        // did nothing.
        EXPECT_EQ(document->undoManager()->canUndo(), !c.refused);
    }
}

TEST(PVColor, ABurstOfChangesGivesOneUpdateOfTheHolder) {
    // Time moves only by advance(), so the delayed update runs at a known moment without waiting.
    pvtest::ManualMainClock clock;
    auto document = pvtest::makeDocument(false, true);
    auto holder = PVModelElement::make<PVHolderElement>(document, document);
    auto color = PVModelElement::make<PVColor>(document, holder);

    // Changes come at 0, 0.3 and 0.6 s. Nothing has run by 0.6 s, one update has run by 1.1 s, and
    // two more seconds bring no other, so the three changes share one call.
    color->setRed(0.1);
    clock.advance(0.3);
    color->setGreen(0.2);
    clock.advance(0.3);
    color->setBlue(0.3);
    EXPECT_FALSE(platform::hasPendingDelayedSelector(*color, "setNeedsUpdate"));  // the holder's, not ours
    EXPECT_EQ(holder->updateCount(), 0);
    clock.advance(0.5);  // 1.1 s after the first change
    EXPECT_EQ(holder->updateCount(), 1);
    clock.advance(2);
    EXPECT_EQ(holder->updateCount(), 1);

    // No update without an element parent, or while the document refuses updates.
    auto loose = PVModelElement::make<PVColor>(document, document);
    loose->setRed(0.5);
    // This must come before the next change, as the setting is looked at when a change asks for an
    // update.
    document->setAllowsUpdatingDataModel(false);
    color->setRed(0.5);
    // Looking for pending calls shows that nothing was queued, which is stronger than seeing no
    // update yet.
    EXPECT_FALSE(platform::hasPendingDelayedSelector(*document, "setNeedsUpdate"));
    EXPECT_FALSE(platform::hasPendingDelayedSelector(*holder, "setNeedsUpdate"));
}

TEST(PVColor, KeyValueCodingWithNilSetsZeroWithoutUndo) {
    auto document = pvtest::makeDocument(true, false);
    auto color = PVModelElement::make<PVColor>(document, nullptr);
    // Writing by key goes through the ordinary setter and therefore records undo.
    color->setValueForKey(0.25, "blue");
    EXPECT_EQ(color->valueForKey("blue"), Value(0.25));
    document->undoManager()->undo();  // the write by key was undoable
    EXPECT_EQ(color->blue(), 0);

    // A null value sets the component to 0, here taking alpha from its default 1. The earlier step
    // has been undone, so canUndo() being false means this write recorded none.
    color->setValueForKey(Value(), "alpha");
    EXPECT_EQ(color->alpha(), 0);
    EXPECT_FALSE(document->undoManager()->canUndo());
    EXPECT_EQ(color->description(), "(0.000,0.000,0.000,0.000)");
}

}  // namespace
