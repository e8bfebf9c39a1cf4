/*
 * Exercises model elements, through the base class and a test subclass, along the paths that
 * create and change them. Elements come from make, a dictionary, an archive or copy, and only the
 * dictionary path keeps a stored UUID and enters it in a process-wide set, which the fixture
 * empties before each test. The setter tests follow a change through the lock test, undo recording
 * and a delayed update that climbs from the element to its parents. That update runs on a manual
 * clock, so time passes only when a test advances it. The rest covers descriptions, key-value
 * access and observation through the tree links.
 */
#include "PVTestElement.h"

#include <PVCore/document/PVDocument.h>
#include <PVCore/model/PVBackgroundQueue.h>
#include <PVCore/model/PVModelElement.h>

#include <Platform/foundation/Clock.h>
#include <Platform/foundation/Exception.h>
#include <Platform/foundation/CoalescedCalls.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/RunLoop.h>
#include <Platform/foundation/UUID.h>

#include <VQFoundation/VQLog.h>

#include <tests/support/LogCapture.h>
#include <tests/support/ManualMainClock.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <sstream>

using platform::Value;

namespace {

// Collects log lines with the model domain at level 2 (its warnings) while it lives.
class ModelLog : public pvtest::LogCapture {
public:
    // The base class is constructed first, so capturing has begun before the level rises. The
    // destructor body runs before the base is destroyed, so the level is back at 0 while the
    // capture still stands.
    ModelLog() { VQLogSetDomainLevel(kVQLogDomainModel, 2); }
    ~ModelLog() { VQLogSetDomainLevel(kVQLogDomainModel, 0); }
};

// Two pieces of process-wide state matter here: the classes registered for archiving, which are
// set up once, and the known UUIDs, which have to be empty at the start of each test for the exact
// counts and sets to hold.
class PVModelElementTest : public ::testing::Test {
protected:
    // An archive names its classes, and PVTestElement has to be registered before one that
    // contains it can be read.
    static void SetUpTestSuite() { PVModelElement::registerCodingClass<PVTestElement>(); }
    void SetUp() override { PVModelElement::resetKnownUUIDs(); }

    static Value dictionaryWithUUID(Value uuid) {
        Value plist = Value::dictionary();
        plist.set("version", 2);
        // A null argument leaves the key out altogether, which is the missing case. Other values
        // are stored as they are, even if they are no string.
        if (!uuid.isNull()) plist.set("uuid", std::move(uuid));
        return plist;
    }
};

const char* const kStoredUUID = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";

TEST_F(PVModelElementTest, StoredUUIDIsTakenOnceAfterEachReset) {
    ModelLog log;
    auto first = PVModelElement::makeWithPlist<PVModelElement>(dictionaryWithUUID(kStoredUUID), nullptr, nullptr);
    // The first element has taken the UUID, so the second gets a fresh one and a warning is
    // logged. Reading itself still succeeds.
    auto second = PVModelElement::makeWithPlist<PVModelElement>(dictionaryWithUUID(kStoredUUID), nullptr, nullptr);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->uuid(), kStoredUUID);
    EXPECT_NE(second->uuid(), kStoredUUID);
    EXPECT_TRUE(platform::isUUIDString(second->uuid()));
    EXPECT_EQ(log.count("Warning: replaced duplicate uuid of PVModelElement"), 1u);
    // The replacement is entered in the set too, so it cannot be taken again by a later element.
    EXPECT_EQ(PVModelElement::knownUUIDs(), (std::set<std::string>{kStoredUUID, second->uuid()}));

    PVModelElement::resetKnownUUIDs();
    EXPECT_TRUE(PVModelElement::knownUUIDs().empty());
    // After the reset the same UUID is accepted again, although the first element is still alive
    // and has it. The set records what was read since the last reset, not which elements exist.
    // The warning count stays at 1.
    auto third = PVModelElement::makeWithPlist<PVModelElement>(dictionaryWithUUID(kStoredUUID), nullptr, nullptr);
    EXPECT_EQ(third->uuid(), kStoredUUID);
    EXPECT_EQ(log.count("Warning"), 1u);
}

TEST_F(PVModelElementTest, UUIDsAreMetByValueHoweverMany) {
    ModelLog log;
    // A long show's worth, so the set grows; each is taken once.
    std::vector<std::string> stored;
    for (int i = 0; i < 5000; ++i) {
        stored.push_back(platform::makeUUIDString());
        // The element dies at the end of each pass, but its UUID stays known, as the repeats below
        // show.
        auto element = PVModelElement::makeWithPlist<PVModelElement>(dictionaryWithUUID(stored.back()), nullptr, nullptr);
        ASSERT_EQ(element->uuid(), stored.back());
    }
    // Zeros in the right layout are a well-formed UUID and are taken like the others, without a
    // warning.
    stored.push_back("00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(PVModelElement::makeWithPlist<PVModelElement>(dictionaryWithUUID(stored.back()), nullptr, nullptr)->uuid(),
              stored.back());
    EXPECT_EQ(log.count("Warning"), 0u);
    // Met again, in either letter case: replaced.
    std::string lower = stored[2500];
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return char(std::tolower(c)); });
    // The third entry is the UUID of zeros. For the lower-case one, the inequality alone would
    // also hold if it had merely been changed to upper case; the warning count of 3 shows that it
    // was recognised as a duplicate.
    for (const std::string& again : {stored[2500], lower, stored.back()}) {
        auto element = PVModelElement::makeWithPlist<PVModelElement>(dictionaryWithUUID(again), nullptr, nullptr);
        EXPECT_NE(element->uuid(), again);
    }
    EXPECT_EQ(log.count("Warning: replaced duplicate uuid"), 3u);
    // 5000 generated UUIDs and the one of zeros make 5001. The three replacements bring the set to
    // 5004.
    EXPECT_EQ(PVModelElement::knownUUIDs().size(), stored.size() + 3);
    EXPECT_EQ(PVModelElement::knownUUIDs().count(stored[4999]), 1u);
}

TEST_F(PVModelElementTest, MissingOrMalformedUUIDIsReplacedAndLogged) {
    struct Case {
        const char* name;
        Value stored;
        const char* warning;
    };
    // An absent UUID has a warning of its own; the other cases share one. The case with misplaced
    // hyphens still has 36 characters, in groups of 9, 3, 4, 4 and 12, so a test of length alone
    // would pass it.
    const Case cases[] = {
        {"missing", Value(), "Warning: uuid was nil of PVModelElement"},
        {"empty", "", "Warning: replaced malformed uuid"},
        {"path", "../../Library/Preferences", "Warning: replaced malformed uuid"},
        {"uuid with a path", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D/../x", "Warning: replaced malformed uuid"},
        {"36 characters, not hexadecimal", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4G", "Warning: replaced malformed uuid"},
        {"no digit in the first group", "0A1B2C3X-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "Warning: replaced malformed uuid"},
        {"hyphens misplaced", "0A1B2C3D4-E5F-4A6B-8C7D-9E0F1A2B3C4D", "Warning: replaced malformed uuid"},
        {"a number", 42, "Warning: replaced malformed uuid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new log for each case starts the counts at zero. The second count makes sure that the
        // expected warning is the only one.
        ModelLog log;
        auto element = PVModelElement::makeWithPlist<PVModelElement>(dictionaryWithUUID(c.stored), nullptr, nullptr);
        ASSERT_TRUE(element);
        EXPECT_TRUE(platform::isUUIDString(element->uuid()));
        EXPECT_EQ(log.count(c.warning), 1u);
        EXPECT_EQ(log.count("Warning"), 1u);
        EXPECT_EQ(PVModelElement::knownUUIDs().count(element->uuid()), 1u);
    }
}

TEST_F(PVModelElementTest, ConcurrentReadersTakeAStoredUUIDOnce) {
    constexpr int kThreads = 4;
    // The vector has its full size before the threads start, and each thread writes only its own
    // slot, so the slots need no lock.
    std::vector<std::shared_ptr<PVModelElement>> elements(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&elements, i] {
            elements[i] = PVModelElement::makeWithPlist<PVModelElement>(dictionaryWithUUID(kStoredUUID), nullptr, nullptr);
        });
    }
    // Joining comes before reading the slots, since it makes the threads' writes visible here.
    for (auto& thread : threads) thread.join();
    std::set<std::string> uuids;
    int stored = 0;
    for (auto& element : elements) {
        uuids.insert(element->uuid());
        // The comparison counts as 0 or 1. Exactly one thread may win the stored UUID; the other
        // three must have distinct replacements, giving four known UUIDs in all.
        stored += element->uuid() == kStoredUUID;
    }
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(uuids.size(), size_t(kThreads));
    EXPECT_EQ(PVModelElement::knownUUIDs(), uuids);
}

TEST_F(PVModelElementTest, ReadingInsideASerialQueueBlockDoesNotWaitForItself) {
    std::promise<std::string> read;
    // A block on a serial queue that waited for another block on the same queue would wait for
    // ever. Reading has to finish from inside such a block.
    PVBackgroundQueue::dispatchAsyncSerial([&read] {
        auto element = PVModelElement::makeWithPlist<PVModelElement>(dictionaryWithUUID(kStoredUUID), nullptr, nullptr);
        read.set_value(element->uuid());
    });
    // The block may already have run by now. The promise keeps the value until the future asks for
    // it.
    auto future = read.get_future();
    // The time limit turns a deadlock into a failed test instead of a run that hangs.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(future.get(), kStoredUUID);
}

TEST_F(PVModelElementTest, NewCopiedAndUnarchivedElementsAreNotKnown) {
    auto element = PVModelElement::make<PVModelElement>();
    auto copy = element->copy();
    auto archive = platform::KeyedArchiver::archivedValueWithRootValue(Value(element));
    auto unarchived = platform::KeyedUnarchiver::unarchivedValue(
        archive, platform::KeyedUnarchiver::propertyListClassesAnd({"PVModelElement"}));
    // Checked first, because the empty set would prove nothing if unarchiving had failed.
    ASSERT_TRUE(unarchived.isObject());
    EXPECT_TRUE(PVModelElement::knownUUIDs().empty());
}

TEST_F(PVModelElementTest, DictionaryKeysOfTheBase) {
    struct Case {
        const char* name;
        Value plist;
        int64_t version;
        bool locked;
    };
    Value full = Value::dictionary();
    full.set("version", 7);
    full.set("locked", true);
    full.set("uuid", kStoredUUID);
    // Both keys are set here, in contrast to the empty dictionary, where they are absent and the
    // defaults apply.
    auto withKeys = [](Value version, Value locked) {
        Value plist = Value::dictionary();
        plist.set("version", std::move(version));
        plist.set("locked", std::move(locked));
        return plist;
    };
    // An absent version reads as 1 and an absent lock as false. Other kinds are converted where
    // they can be: 3.9 is cut to 3, "12" becomes 12, true becomes 1, "YES" becomes true and 0.0
    // becomes false.
    const Case cases[] = {
        {"empty dictionary", Value::dictionary(), 1, false},
        {"all keys", full, 7, true},
        {"a real and an integer", withKeys(3.9, 1), 3, true},
        {"numeric strings", withKeys("12", "YES"), 12, true},
        {"a bool version and a zero", withKeys(true, 0.0), 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PVModelElement::resetKnownUUIDs();
        auto element = PVModelElement::makeWithPlist<PVModelElement>(c.plist, nullptr, nullptr);
        ASSERT_TRUE(element);
        EXPECT_EQ(element->version(), c.version);
        EXPECT_EQ(element->isLocked(), c.locked);
        // The dictionary written back holds the converted values, an integer and a bool, and not
        // the kinds that were read: 3.9 comes back as 3.
        EXPECT_EQ(element->plist().get("version"), Value(c.version));
        EXPECT_EQ(element->plist().get("locked"), Value(c.locked));
        EXPECT_EQ(element->plist().get("uuid"), Value(element->uuid()));
    }
}

// A value of a kind that cannot be read is a reading error of the document, never a silent 0 or NO.
TEST_F(PVModelElementTest, WrongKindsThrowInsteadOfReadingZero) {
    // None of these kinds converts to a number or a bool. An absent key is different: it gives the
    // default and does not throw.
    const Value wrongKinds[] = {Value::array({1}), Value::dictionary(), Value(platform::Data{1}),
                                Value(platform::Date{0})};
    for (const char* key : {"version", "locked"}) {
        for (const Value& wrong : wrongKinds) {
            SCOPED_TRACE(std::string(key) + " as " + Value::kindName(wrong.kind()));
            Value plist = Value::dictionary();
            plist.set(key, wrong);
            EXPECT_THROW(PVModelElement::makeWithPlist<PVModelElement>(plist, nullptr, nullptr), platform::Exception);
        }
    }
    // The element's form itself must be a dictionary. Nil does not stand for an empty one here,
    // although an empty dictionary is accepted.
    for (const Value& notADictionary : {Value(), Value("text"), Value::array()}) {
        SCOPED_TRACE(Value::kindName(notADictionary.kind()));
        EXPECT_THROW(PVModelElement::makeWithPlist<PVModelElement>(notADictionary, nullptr, nullptr),
                     platform::Exception);
    }
}

TEST_F(PVModelElementTest, ReadingSetsTheParentButNotTheDocument) {
    auto document = PVDocument::make();
    auto parent = PVModelElement::make<PVTestElement>(document, document);
    auto element = PVModelElement::makeWithPlist<PVModelElement>(Value::dictionary(), document, parent);
    EXPECT_EQ(element->parentElement(), parent);
    // The document passed to the reader is not stored on the element, whereas make() does store
    // it. Whoever puts the element into a document has to set that link.
    EXPECT_EQ(element->document(), nullptr);
}

TEST_F(PVModelElementTest, ListsReadEveryEntryAndRefuseWhatIsNoListOfDictionaries) {
    Value plists = Value::array({dictionaryWithUUID(Value()), dictionaryWithUUID(Value())});
    auto elements = PVModelElement::modelElementsWithPlists<PVTestElement>(plists, nullptr, nullptr);
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0]->version(), 2);

    // A nil list counts as an empty one, so an absent key needs no special handling by the caller.
    EXPECT_TRUE(PVModelElement::modelElementsWithPlists<PVTestElement>(Value(), nullptr, nullptr).empty());
    // The last value has one good entry and one bad one. A single bad entry refuses the whole
    // list; there is no partial result.
    for (const Value& bad : {Value("x"), Value::dictionary(), Value::array({dictionaryWithUUID(Value()), "text"})}) {
        SCOPED_TRACE(Value::kindName(bad.kind()));
        EXPECT_THROW(PVModelElement::modelElementsWithPlists<PVTestElement>(bad, nullptr, nullptr),
                     platform::Exception);
    }

    // Null elements are skipped and leave no gap, so the third argument ends up at index 1.
    auto back = PVModelElement::plistsWithModelElements({elements[0], nullptr, elements[1]});
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.at(1).get("uuid"), Value(elements[1]->uuid()));
}

// An element of the test class with a child, both with non-default values.
std::shared_ptr<PVTestElement> makeTree() {
    auto root = PVModelElement::make<PVTestElement>();
    root->setVersion(4);
    // The lock is set before the amount on purpose or not, the order does no harm:
    // setAtomic_amount stores its value on a locked element, where setAmount would be refused.
    root->setAtomic_locked(true);
    root->setAtomic_amount(0.25);
    auto child = PVModelElement::make<PVTestElement>();
    child->setAtomic_amount(0.75);
    child->setVersion(9);
    // setChild also makes the root the child's parent.
    root->setChild(child);
    return root;
}

// The dictionary form keeps identity: root and child come back with their own UUIDs. Compare the
// archive form below, which gives new ones.
TEST_F(PVModelElementTest, SubclassRoundTripsThroughItsDictionaryForm) {
    auto root = makeTree();
    Value plist = root->plist();
    PVModelElement::resetKnownUUIDs();
    auto read = PVModelElement::makeWithPlist<PVTestElement>(plist, nullptr, nullptr);
    ASSERT_TRUE(read && read->child());
    EXPECT_EQ(read->uuid(), root->uuid());
    EXPECT_EQ(read->version(), 4);
    EXPECT_TRUE(read->isLocked());
    EXPECT_EQ(read->amount(), 0.25);
    EXPECT_EQ(read->child()->uuid(), root->child()->uuid());
    EXPECT_EQ(read->child()->amount(), 0.75);
    EXPECT_EQ(read->child()->parentElement(), read);
    // Writing the read element again gives an equal dictionary, so nothing is lost or added on the
    // way.
    EXPECT_EQ(read->plist(), plist);
}

TEST_F(PVModelElementTest, SubclassRoundTripsThroughTheArchiveWithFreshUUIDs) {
    auto root = makeTree();
    auto data = platform::KeyedArchiver::archivedDataWithRootValue(Value(root));
    auto value = platform::KeyedUnarchiver::unarchivedValueFromData(
        data, platform::KeyedUnarchiver::propertyListClassesAnd({"PVTestElement"}));
    auto read = value.objectAs<PVTestElement>();
    ASSERT_TRUE(read && read->child());
    // Archiving is a way to duplicate elements, so what comes out must not share a UUID with what
    // went in, and this holds for the child as well.
    EXPECT_NE(read->uuid(), root->uuid());
    EXPECT_TRUE(platform::isUUIDString(read->uuid()));
    EXPECT_EQ(read->version(), 4);
    EXPECT_TRUE(read->isLocked());
    EXPECT_EQ(read->amount(), 0.25);
    EXPECT_EQ(read->parentElement(), nullptr);
    EXPECT_EQ(read->child()->parentElement(), read);  // the parent comes from the archive
    EXPECT_NE(read->child()->uuid(), root->child()->uuid());
    EXPECT_EQ(read->child()->version(), 9);
    EXPECT_EQ(read->child()->amount(), 0.75);
}

TEST_F(PVModelElementTest, ArchiveOfAnUnregisteredOrDisallowedClassIsRefused) {
    auto root = makeTree();
    auto data = platform::KeyedArchiver::archivedDataWithRootValue(Value(root));
    // The class is registered by the fixture. It is refused because the list passed here does not
    // name it, so registration alone is not enough.
    EXPECT_THROW(platform::KeyedUnarchiver::unarchivedValueFromData(data, platform::KeyedUnarchiver::propertyListClasses()),
                 platform::Exception);
}

TEST_F(PVModelElementTest, CopyHasAFreshUUIDAndNoLinks) {
    auto document = PVDocument::make();
    auto root = makeTree();
    // Both links are set so that their absence on the copy means something.
    root->setDocument(document);
    root->setParentElement(document);
    // copy() has to return an object of the same class as its source. The cast would give null if
    // only the base part were copied.
    auto copy = std::dynamic_pointer_cast<PVTestElement>(root->copy());
    ASSERT_TRUE(copy && copy->child());
    EXPECT_NE(copy->uuid(), root->uuid());
    EXPECT_TRUE(platform::isUUIDString(copy->uuid()));
    EXPECT_EQ(copy->document(), nullptr);
    EXPECT_EQ(copy->parentElement(), nullptr);
    EXPECT_EQ(copy->version(), 4);
    EXPECT_TRUE(copy->isLocked());
    EXPECT_EQ(copy->amount(), 0.25);
    // The child is copied as well, with its own UUID and the new root as parent, so editing the
    // copy leaves the source tree alone.
    EXPECT_NE(copy->child(), root->child());
    EXPECT_NE(copy->child()->uuid(), root->child()->uuid());
    EXPECT_EQ(copy->child()->parentElement(), copy);
    EXPECT_EQ(copy->child()->amount(), 0.75);
    EXPECT_EQ(PVModelElement::make<PVModelElement>()->copy()->className(), "PVModelElement");
}

TEST_F(PVModelElementTest, CloneUUIDFrom) {
    auto a = PVModelElement::make<PVModelElement>();
    auto b = PVModelElement::make<PVModelElement>();
    b->cloneUIIDFrom(a);
    EXPECT_EQ(b->uuid(), a->uuid());
    // A null source leaves the UUID as it was.
    b->cloneUIIDFrom(nullptr);
    EXPECT_EQ(b->uuid(), a->uuid());
}

TEST_F(PVModelElementTest, UndoIsRecordedOnlyWhileTheDocumentAllowsIt) {
    struct Case {
        const char* name;
        bool withDocument;
        bool allowsUndo;
        bool recorded;
    };
    const Case cases[] = {
        {"allowed", true, true, true},
        {"not allowed", true, false, false},
        {"no document", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = PVDocument::make();
        document->setAllowsDataModelUndo(c.allowsUndo);
        // Without a document of its own, the element still has the document as parent. Nothing is
        // recorded in that case, so it is the element's own document link that counts for undo.
        auto element = PVModelElement::make<PVTestElement>(c.withDocument ? document : nullptr, document);
        // The explicit group joins both setters, so a single undo() takes back both.
        document->undoManager()->beginUndoGrouping();
        // The amount comes before the lock, because setAmount on a locked element does nothing.
        element->setAmount(0.9);
        element->setLocked(true);
        document->undoManager()->endUndoGrouping();
        EXPECT_EQ(element->amount(), 0.9);
        EXPECT_TRUE(element->isLocked());
        EXPECT_EQ(document->undoManager()->canUndo(), c.recorded);
        if (c.recorded) {
            document->undoManager()->undo();
            // 0.5 is the amount a new PVTestElement starts with.
            EXPECT_EQ(element->amount(), 0.5);
            EXPECT_FALSE(element->isLocked());
            document->undoManager()->redo();
            EXPECT_EQ(element->amount(), 0.9);
            EXPECT_TRUE(element->isLocked());
        }
    }
}

TEST_F(PVModelElementTest, LockedTreeLooksAtTheDirectParentOnly) {
    struct Case {
        const char* name;
        bool grandparent, parent, own;
        bool inLockedTree;
    };
    // An element counts as locked by its own flag or by that of its parent. A locked grandparent
    // has no effect as long as the parent is unlocked.
    const Case cases[] = {
        {"nothing locked", false, false, false, false},
        {"own flag", false, false, true, true},
        {"parent locked", false, true, false, true},
        {"grandparent alone", true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto grandparent = PVModelElement::make<PVTestElement>();
        auto parent = PVModelElement::make<PVTestElement>(nullptr, grandparent);
        auto element = PVModelElement::make<PVTestElement>(nullptr, parent);
        grandparent->setLocked(c.grandparent);
        parent->setLocked(c.parent);
        element->setLocked(c.own);
        EXPECT_EQ(element->isInLockedTree(), c.inLockedTree);
        element->setAmount(0.1);
        // A refused setter is silent: the amount simply stays at its initial 0.5.
        EXPECT_EQ(element->amount(), c.inLockedTree ? 0.5 : 0.1);
    }
}

// A document holding a parent that holds an element, on the manual main clock.
struct UpdateTree {
    // The document exists before this body runs, through its member initialiser, so its permission
    // can be set before the elements are made.
    explicit UpdateTree(bool allowsUpdating) {
        document->setAllowsUpdatingDataModel(allowsUpdating);
        parent = PVModelElement::make<PVTestElement>(document, document);
        element = PVModelElement::make<PVTestElement>(document, parent);
    }
    // Members are destroyed in reverse order, so as the first one the clock outlives the elements
    // that may still have an update waiting on it.
    pvtest::ManualMainClock clock;
    std::shared_ptr<PVDocument> document = PVDocument::make();
    std::shared_ptr<PVTestElement> parent;
    std::shared_ptr<PVTestElement> element;
};

// The three setters fall at 0, 0.4 and 0.8 s. The delay counts from the first of them and is not
// restarted: with a restart the update would be due at 1.8 s, yet it has run by 1.1 s.
TEST_F(PVModelElementTest, SettersWithinTheLongDelayGiveOneUpdateWalk) {
    UpdateTree tree(true);
    tree.element->setAmount(0.1);
    tree.clock.advance(0.4);
    tree.element->setAmount(0.2);
    tree.clock.advance(0.4);
    tree.element->setAmount(0.3);
    EXPECT_EQ(tree.element->updateCount(), 0);
    tree.clock.advance(0.3);  // 1.1 s after the first request
    EXPECT_EQ(tree.element->updateCount(), 1);
    // The walk goes up from the changed element, so the parent is updated once as well.
    EXPECT_EQ(tree.parent->updateCount(), 1);
    // The second and third requests were merged into the first and leave nothing behind to run
    // later.
    tree.clock.advance(2.0);
    EXPECT_EQ(tree.element->updateCount(), 1);
    EXPECT_EQ(tree.parent->updateCount(), 1);
}

TEST_F(PVModelElementTest, NothingIsQueuedWhileUpdatesAreNotAllowed) {
    UpdateTree tree(false);
    // An element without a document is treated like one whose document does not allow updates.
    auto detached = PVModelElement::make<PVTestElement>();
    tree.element->setAmount(0.1);
    detached->setAmount(0.1);
    EXPECT_FALSE(platform::hasPendingDelayedSelector(*tree.element, "setNeedsUpdate"));
    EXPECT_FALSE(platform::hasPendingDelayedSelector(*detached, "setNeedsUpdate"));
    // The permission is tested in setNeedsUpdate too, so calling it directly, without the delay,
    // does not get round it.
    tree.element->setNeedsUpdate();
    tree.clock.advance(2.0);
    EXPECT_EQ(tree.element->updateCount(), 0);
    EXPECT_EQ(tree.parent->updateCount(), 0);
}

TEST_F(PVModelElementTest, UpdateWalkStopsWhereADocumentRefuses) {
    UpdateTree tree(true);
    // A document that has not been told to allow updates refuses them.
    auto refusing = PVDocument::make();
    tree.parent->setDocument(refusing);
    // Called directly, the walk runs at once; the clock is not advanced here.
    tree.element->setNeedsUpdate();
    EXPECT_EQ(tree.element->updateCount(), 1);
    EXPECT_EQ(tree.parent->updateCount(), 0);  // each level tests its own document
}

TEST_F(PVModelElementTest, DestroyedElementLeavesNoPendingUpdate) {
    UpdateTree tree(true);
    tree.element->setAmount(0.1);
    // The parent was not given this element as a child, so the reset destroys it. Its pending
    // request has to go with it, or the clock would later run an update on a dead object and the
    // parent's count would rise.
    tree.element.reset();
    tree.clock.advance(2.0);
    EXPECT_EQ(tree.parent->updateCount(), 0);
}

TEST_F(PVModelElementTest, IndexIndentAndDescription) {
    auto document = PVDocument::make();
    auto slide = PVModelElement::make<PVTestElement>(document, document);
    auto other = PVModelElement::make<PVModelElement>(document, document);
    // Index 1 below comes from this order: slide stands second among the slides.
    document->setSlides({other, slide});
    auto child = PVModelElement::make<PVTestElement>();
    slide->setChild(child);
    auto loose = PVModelElement::make<PVTestElement>();

    // An element without a parent has no list to stand in, so its index is NotFound.
    EXPECT_EQ(loose->index(), (unsigned long)platform::NotFound);
    EXPECT_EQ(slide->index(), 1u);
    EXPECT_EQ(child->index(), 0u);
    // A parent link is not enough for an index: child does not hold this element, so the search
    // finds nothing.
    EXPECT_EQ(PVModelElement::make<PVModelElement>(nullptr, child)->index(), (unsigned long)platform::NotFound);

    // An element directly in a document is indented by one tab, the same as one without a parent.
    // Each further level adds a tab.
    EXPECT_EQ(loose->indentString(), "\t");
    EXPECT_EQ(slide->indentString(), "\t");
    EXPECT_EQ(child->indentString(), "\t\t");

    child->setAtomic_amount(1);
    // The class name stands at the element's own indent and its contents one tab deeper, which
    // nests the child's text inside. The setter without announcement is enough, as the text is
    // built when it is asked for.
    EXPECT_EQ(slide->description(),
              "\tPVTestElement:\n\t\tamount = 0.500000\n"
              "\t\tPVTestElement:\n\t\t\tamount = 1.000000\n");
    // The base class contributes no text of its own.
    EXPECT_EQ(other->description(), "");
}

TEST_F(PVModelElementTest, KeyValueCodingOfTheBaseKeys) {
    auto element = PVModelElement::make<PVModelElement>();
    EXPECT_EQ(element->valueForKey("version"), Value(int64_t(1)));
    EXPECT_EQ(element->valueForKey("uuid"), Value(element->uuid()));
    EXPECT_EQ(element->valueForKey("locked"), Value(false));
    EXPECT_EQ(element->valueForKey("index").integerValue(), platform::NotFound);

    int lockedChanges = 0;
    auto token = element->addObserver("locked", {}, [&](const std::string&, platform::Object&, const platform::KeyValueChange&, void*) { ++lockedChanges; });
    element->setValueForKey(true, "locked");
    // Nil is not turned into false: the flag set just before stays true, but observers are told
    // all the same, which makes two announcements.
    element->setValueForKey(Value(), "locked");  // nil: announced, nothing stored
    element->setValueForKey(3, "version");
    EXPECT_TRUE(element->isLocked());
    EXPECT_EQ(lockedChanges, 2);
    EXPECT_EQ(element->version(), 3);
    // The index is worked out from the parent's list, so it can be read by key but not set. An
    // unknown key throws even when it is only read.
    EXPECT_THROW(element->setValueForKey(2, "index"), platform::Exception);
    EXPECT_THROW(element->valueForKey("noSuchKey"), platform::Exception);
    // The observer holds a reference to the local counter, so it has to go first.
    element->removeObserver(token);
}

}  // namespace

namespace {

// Observations whose key paths go up the tree through "document" and "parentElement" follow a
// change of either link and end when the document goes.
TEST_F(PVModelElementTest, KeyPathsThroughTheTreeLinks) {
    auto document = PVDocument::make();
    auto parent = PVModelElement::make<PVTestElement>(document, document);
    auto element = PVModelElement::make<PVTestElement>(document, parent);
    EXPECT_EQ(element->valueForKey("document").asObject(), document);
    EXPECT_EQ(element->valueForKey("parentElement").asObject(), parent);
    // The links can be read by key and observed, but they can be changed only through their
    // setters.
    EXPECT_THROW(element->setValueForKey(Value(document), "document"), platform::Exception);

    int versionChanges = 0;
    int amountChanges = 0;
    element->addObserverForKeyPath("document.applicationVersion", [&] { ++versionChanges; });
    element->addObserverForKeyPath("parentElement.amount", [&] { ++amountChanges; });
    document->setApplicationVersion(4040);
    // setAtomic_amount stores without announcing, so of these two changes only setAmount reaches
    // the observer and the count is 1.
    parent->setAtomic_amount(2);
    parent->setAmount(3);
    EXPECT_EQ(versionChanges, 1);
    EXPECT_EQ(amountChanges, 1);

    auto otherParent = PVModelElement::make<PVTestElement>(document, document);
    // Changing the link counts as a change of the whole path, and the observation moves to the new
    // parent. The old parent's later change is therefore not heard: 1 before, 1 for the link and 1
    // for the new parent make 3.
    element->setParentElement(otherParent);
    parent->setAmount(4);
    otherParent->setAmount(5);
    EXPECT_EQ(amountChanges, 3) << "the link's change, then the new parent's";

    // The elements do not keep their document alive, so this destroys it. The observation through
    // it ends by itself, while the one through the parent, which still exists, goes on.
    document.reset();
    EXPECT_FALSE(element->isObservingKeyPath("document.applicationVersion"));
    EXPECT_TRUE(element->isObservingKeyPath("parentElement.amount"));
}

}  // namespace
