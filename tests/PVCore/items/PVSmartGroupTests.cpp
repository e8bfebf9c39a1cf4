// Smart groups: the process-wide map fed by copies and archives and trimmed by destruction (also
// inside a serial-queue block), the rewriting of member lists, the members found in the document and
// the carrying of a master's content.
#include "SlideTestSupport.h"

#include <Platform/foundation/DispatchSemaphore.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>

#include <tests/PVCore/model/PVValuesTestSupport.h>
#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using platform::Value;
using pvtest::SizedItem;
using Map = std::map<std::string, std::string>;

namespace {

// Returns a snapshot taken on the serial queue. The dispatch is synchronous, so the block has
// filled the local before the function returns it, and capturing by reference is sound. Entries
// added or removed later do not show in the copy.
Map mapNow() {
    Map copy;
    PVBackgroundQueue::dispatchSyncSerialVIP([&] { copy = smartGroupMap(); });
    return copy;
}

class SmartGroups : public testing::Test {
protected:
    SmartGroups() {
        pvtest::registerTestItemClasses();
        PVVisualItem::convertSmartGroupUUIDsInSlides({});  // empties the map
    }
    // Entries recorded by one test would otherwise still be there for the next one in the same
    // process.
    ~SmartGroups() override { PVVisualItem::convertSmartGroupUUIDsInSlides({}); }
};

// A member that records the masters it was given.
class RecordingItem : public SizedItem {
public:
    // Keeps a strong reference to each master in call order, so a test can check how often the
    // hook ran and with whom.
    bool updateContentWithMasterVisualItem(const std::shared_ptr<PVVisualItem>& master, bool adjust) override {
        masters.push_back(master);
        adjusted = adjust;
        return true;
    }
    std::vector<std::shared_ptr<PVVisualItem>> masters;
    bool adjusted = false;
};

TEST_F(SmartGroups, TheMapTakesTheLatestCopyAndLosesOneEntryPerRemoval) {
    // A pair with an empty source or an empty copy is not recorded.
    PVVisualItem::addToSmartGroupMap_srcUUID("A", "");
    PVVisualItem::addToSmartGroupMap_srcUUID("", "B");
    EXPECT_TRUE(mapNow().empty());
    // The source is the key and the copy the value. The second call for A replaces X with B, so
    // three calls leave two entries.
    PVVisualItem::addToSmartGroupMap_srcUUID("A", "X");
    PVVisualItem::addToSmartGroupMap_srcUUID("A", "B");
    PVVisualItem::addToSmartGroupMap_srcUUID("B", "C");
    EXPECT_EQ(mapNow(), (Map{{"A", "B"}, {"B", "C"}}));
    // The search goes by value, not by key: B -> C stays although its key is B.
    PVVisualItem::smartGroupMapRemoveUUID("B");  // the first entry naming B, in key order: A -> B
    EXPECT_EQ(mapNow(), (Map{{"B", "C"}}));
    PVVisualItem::smartGroupMapRemoveUUID("");
    EXPECT_EQ(mapNow().size(), 1u);
}

TEST_F(SmartGroups, CopiesAndArchivesRecordTheirSourceAndDestructionLeaves) {
    auto item = PVModelElement::make<SizedItem>();
    // The item lists itself, which gives the copy and the archive a member list to carry.
    item->setSmartGroupUUIDs(PVVisualItem::UUIDList{item->uuid()});
    // Copying hands the list over unchanged, still naming the source; only a conversion rewrites
    // it.
    auto copy = std::static_pointer_cast<SizedItem>(item->copy());
    EXPECT_EQ(copy->smartGroupUUIDs(), item->smartGroupUUIDs());
    EXPECT_EQ(mapNow(), (Map{{item->uuid(), copy->uuid()}}));

    // The decoded item gets a uuid of its own, yet is recorded under the uuid of the item that was
    // archived.
    const auto data = platform::KeyedArchiver::archivedDataWithRootValue(Value(item));
    auto allowed = platform::KeyedUnarchiver::propertyListClassesAnd(
        {"pvtest::SizedItem", "PVColor", "PVTransform", "PVAnimationEnvelope", "PVOpacityEnvelope", "PVMask"});
    auto unarchived = platform::KeyedUnarchiver::unarchivedValueFromData(data, allowed).objectAs<SizedItem>();
    ASSERT_NE(unarchived, nullptr);
    EXPECT_EQ(unarchived->smartGroupUUIDs(), item->smartGroupUUIDs());
    EXPECT_EQ(mapNow().at(item->uuid()), unarchived->uuid());  // the latest copy wins

    // Read before the reset, since the object is gone when the last line compares the two uuids.
    const std::string gone = unarchived->uuid();
    // The archive's entry had replaced the copy's under the same key, so removing it empties the
    // map although the copy is still alive.
    unarchived.reset();
    EXPECT_TRUE(mapNow().empty());
    EXPECT_NE(gone, copy->uuid());
}

TEST_F(SmartGroups, AnItemDestroyedInASerialQueueBlockLeavesTheMapAndReturns) {
    auto item = PVModelElement::make<SizedItem>();
    auto copy = item->copy();
    ASSERT_EQ(mapNow().size(), 1u);
    auto done = std::make_shared<platform::DispatchSemaphore>(0);
    // The block owns the item through a moved capture, and must be mutable to release it. The
    // semaphore is shared, so it outlives the wait even if that times out first.
    PVBackgroundQueue::dispatchAsyncSerial([copy = std::move(copy), done]() mutable {
        // Destruction has to take the entry out of the map while already running on the serial
        // queue. A synchronous dispatch to that same queue would never return, and the timed wait
        // below turns such a hang into a failure.
        copy.reset();  // the last reference goes on the serial queue
        done->signal();
    });
    copy.reset();
    ASSERT_TRUE(done->wait(10.0));
    EXPECT_TRUE(mapNow().empty());
}

TEST_F(SmartGroups, ConvertingMemberListsToTheCopies) {
    auto document = pvtest::makeDocument(true, false);
    auto slide = PVSlide::slideWithDocument(document, document);
    auto a = PVModelElement::make<SizedItem>();
    auto b = PVModelElement::make<SizedItem>();
    // The middle entry has no copy, so three uuids go in and two come out.
    const PVVisualItem::UUIDList group{a->uuid(), "not-copied", b->uuid()};
    a->setSmartGroupUUIDs(group);
    auto copyA = std::static_pointer_cast<SizedItem>(a->copy());
    // The copy of b is needed for its map entry; b itself has no member list.
    auto copyB = std::static_pointer_cast<SizedItem>(b->copy());
    auto withoutList = PVModelElement::make<SizedItem>();
    auto withEmptyList = PVModelElement::make<SizedItem>();
    withEmptyList->setSmartGroupUUIDs(PVVisualItem::UUIDList{});
    for (const auto& item : std::vector<std::shared_ptr<PVVisualItem>>{copyA, copyB, withoutList, withEmptyList})
        slide->insertObjectInVisualItemsAtIndex(item, slide->countOfVisualItems());

    // Drops the undo steps of the insertions, so that the one undo below can only reverse the
    // conversion.
    document->undoManager()->removeAllActions();
    pvtest::LogCapture log;
    PVVisualItem::convertSmartGroupUUIDsInSlides({slide});
    EXPECT_EQ(copyA->smartGroupUUIDs(), (PVVisualItem::UUIDList{copyA->uuid(), copyB->uuid()}));
    EXPECT_TRUE(log.contains("ERROR didn't get correct number of UUIDs after conversion (3 vs 2)"));
    EXPECT_FALSE(withoutList->smartGroupUUIDs());
    EXPECT_EQ(withEmptyList->smartGroupUUIDs(), PVVisualItem::UUIDList{});
    // A conversion uses up the map, so a later one cannot apply the same pairs again.
    EXPECT_TRUE(mapNow().empty());
    // Undo brings back the whole list, including the uuid that had no copy.
    document->undoManager()->undo();
    EXPECT_EQ(copyA->smartGroupUUIDs(), group);
}

TEST_F(SmartGroups, MembersTakeTheMastersContentButTheMasterDoesNot) {
    auto document = PVDocument::make();
    auto slide = PVSlide::slideWithDocument(document, document);
    document->setSlides({slide});
    std::vector<std::shared_ptr<RecordingItem>> members;
    for (int i = 0; i < 3; ++i) members.push_back(PVModelElement::make<RecordingItem>());
    auto plain = PVModelElement::make<SizedItem>();  // a kind whose hook does nothing
    // The list's order differs on purpose from the order on the slide, so the result shows which
    // of the two is followed.
    const PVVisualItem::UUIDList group{members[2]->uuid(), members[0]->uuid(), plain->uuid(), members[1]->uuid()};
    for (const auto& member : members) {
        member->setSmartGroupUUIDs(group);
        slide->insertObjectInVisualItemsAtIndex(member, slide->countOfVisualItems());
    }
    // Index 1 makes the slide's order members 0, plain, members 1, members 2. The plain item has
    // no list itself and is found because the others name it.
    slide->insertObjectInVisualItemsAtIndex(plain, 1);

    const auto found = members[1]->smartGroupVisualItems();
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 4u);  // in the document's order: back to front
    EXPECT_EQ((*found)[0], members[0]);
    EXPECT_EQ((*found)[1], plain);

    // The item the call is made on is a member like the rest and is updated too; only the master
    // is left out.
    const auto updated = members[1]->updateSmartGroupContentWithMasterVisualItem(members[0]);
    ASSERT_TRUE(updated);
    EXPECT_TRUE(members[0]->masters.empty());
    ASSERT_EQ(members[1]->masters.size(), 1u);
    EXPECT_EQ(members[1]->masters[0], members[0]);
    EXPECT_TRUE(members[1]->adjusted);
    EXPECT_EQ(members[2]->masters.size(), 1u);
    EXPECT_FALSE(plain->updateContentWithMasterVisualItem(members[0], true));

    // Outside a document: an empty list with a member list, none without one.
    auto loose = PVModelElement::make<SizedItem>();
    EXPECT_FALSE(loose->smartGroupVisualItems());
    loose->setSmartGroupUUIDs(group);
    // The list names items that sit on a slide, but this item belongs to no document to look them
    // up in.
    ASSERT_TRUE(loose->smartGroupVisualItems());
    EXPECT_TRUE(loose->smartGroupVisualItems()->empty());
}

}  // namespace
