// PVAudioMarker: reading with missing keys, the selection flag through archive, copy and
// dictionary, undo of its setters, ordering and description.
#include <PVCore/items/PVAudioMarker.h>

#include "ItemsTestSupport.h"

#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>

#include <gtest/gtest.h>

using platform::Dictionary;
using platform::Value;

namespace {

// A missing "active" key means true, while time and tag fall back to 0. An integer time is
// accepted, so 1L reads as 1.0.
TEST(PVAudioMarker, ReadingFillsMissingKeys) {
    struct Case {
        Dictionary plist;
        double time;
        bool active;
        int64_t tag;
        std::optional<std::string> name;
    } cases[] = {
        {{}, 0.0, true, 0, std::nullopt},
        {{{"time", 2.5}, {"active", false}, {"tag", 7L}, {"name", "Verse"}}, 2.5, false, 7, "Verse"},
        {{{"time", 1L}, {"name", 3L}}, 1.0, true, 0, std::nullopt},  // a name that is no string is none
    };
    for (const auto& c : cases) {
        auto marker = PVModelElement::makeWithPlist<PVAudioMarker>(Value(c.plist), nullptr, nullptr);
        ASSERT_TRUE(marker);
        EXPECT_DOUBLE_EQ(marker->time(), c.time);
        EXPECT_EQ(marker->active(), c.active);
        EXPECT_EQ(marker->tag(), c.tag);
        EXPECT_EQ(marker->name(), c.name);
        // Writing the marker and reading it again must give the same time and name. This includes
        // the markers without a name, which must not come back with an empty one.
        auto back = PVModelElement::makeWithPlist<PVAudioMarker>(marker->plist(), nullptr, nullptr);
        EXPECT_EQ(back->plist().get("time"), marker->plist().get("time"));
        EXPECT_EQ(back->name(), marker->name());
    }
}

TEST(PVAudioMarker, SelectionSurvivesArchiveAndCopyButNotTheDictionary) {
    auto marker = PVAudioMarker::audioMarkerWithDocument(nullptr, nullptr);
    // Selection has to be false here, since a marker read from a dictionary is selected by default
    // and true would prove nothing.
    marker->setSelected(false);
    marker->setAtomic_time(1.5);
    marker->setAtomic_name("Bridge");
    EXPECT_FALSE(std::static_pointer_cast<PVAudioMarker>(marker->copy())->selected());

    const Value archive = platform::KeyedArchiver::archivedValueWithRootValue(Value(marker));
    auto decoded = platform::KeyedUnarchiver::unarchivedValue(
                       archive, platform::KeyedUnarchiver::propertyListClassesAnd({"PVAudioMarker"}))
                       .objectAs<PVAudioMarker>();
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->selected());
    EXPECT_DOUBLE_EQ(decoded->time(), 1.5);
    EXPECT_EQ(decoded->name(), "Bridge");
    // The archive does not carry the identifier over: the decoded marker gets a new one.
    EXPECT_NE(decoded->uuid(), marker->uuid());

    EXPECT_TRUE(PVModelElement::makeWithPlist<PVAudioMarker>(marker->plist(), nullptr, nullptr)->selected());
}

TEST(PVAudioMarker, SettersRecordUndoOnlyForChanges) {
    auto document = pvtest::documentWithSlides(0);
    auto undo = document->undoManager();
    auto marker = PVAudioMarker::audioMarkerWithDocument(document, nullptr);

    marker->setTime(2.0);
    // Clearing the history first means that canUndo speaks for the next call alone. The same step
    // comes before the other checks below.
    undo->removeAllActions();
    marker->setTime(2.0);
    EXPECT_FALSE(undo->canUndo());

    // This value needs more than 32 bits, so the undo record would lose it if it stored the old
    // tag in a narrower integer.
    marker->setTag(int64_t(1) << 40);
    undo->removeAllActions();
    marker->setTag(3);
    undo->undo();
    EXPECT_EQ(marker->tag(), int64_t(1) << 40);

    // A first name is recorded even over none; the same name again is not.
    undo->removeAllActions();
    marker->setName("A");
    EXPECT_TRUE(undo->canUndo());
    undo->removeAllActions();
    marker->setName("A");
    EXPECT_FALSE(undo->canUndo());
    undo->removeAllActions();
    // A null set by key becomes time 0.0 and goes through undo like a normal change, which brings
    // back the 2.0 from the start.
    marker->setValueForKey(Value(), "time");
    EXPECT_DOUBLE_EQ(marker->time(), 0.0);
    undo->undo();
    EXPECT_DOUBLE_EQ(marker->time(), 2.0);
}

// Markers are ordered by time alone: two different markers at 2.0 compare as 0. The description
// gives the time with three decimals and a space, then the name in brackets if there is one. The
// space stays when there is no name, and the item's own description shows it too.
TEST(PVAudioMarker, CompareAndDescription) {
    auto a = PVAudioMarker::audioMarkerWithDocument(nullptr, nullptr);
    auto b = PVAudioMarker::audioMarkerWithDocument(nullptr, nullptr);
    a->setAtomic_time(2.0);
    b->setAtomic_time(3.5);
    EXPECT_EQ(a->compare(*b), -1);
    EXPECT_EQ(b->compare(*a), 1);
    b->setAtomic_time(2.0);
    EXPECT_EQ(a->compare(*b), 0);

    a->setAtomic_time(1.25);
    EXPECT_EQ(a->description(), "1.250 ");
    a->setAtomic_name("Chorus");
    EXPECT_EQ(a->description(), "1.250 (Chorus)");
    EXPECT_DOUBLE_EQ(a->doubleValue(), 1.25);
}

}  // namespace
