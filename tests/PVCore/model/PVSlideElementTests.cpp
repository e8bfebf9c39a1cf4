// PVSlideElement: the setters' equality, lock and undo rules, the document told of the media file
// identifier, the request tickets of asynchronous property loads (the serial queue held back by a
// semaphore block), and the dictionary, archive and copy forms.
#include "PVValuesTestSupport.h"

#include <PVCore/document/PVAbsoluteFileRef.h>
#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/model/PVBackgroundQueue.h>
#include <PVCore/model/PVSlideElement.h>

#include <Platform/foundation/DispatchSemaphore.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>

#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

using platform::Dictionary;
using platform::URL;
using platform::Value;

namespace {

// A media element that loads asynchronous properties and counts its loads.
class LoadingElement : public PVSlideElement {
public:
    // The flag is set after the base call, so a default that the base assigns there cannot
    // overwrite it.
    void initDataFields() override {
        PVSlideElement::initDataFields();
        setShouldLoadAsyncProperties(true);
    }
    // The load is counted after the base has done its part. The counter is atomic because the load
    // runs on the background queue while the test thread reads it.
    void loadAsyncPropertiesForDocument(const std::shared_ptr<PVDocument>& document) override {
        PVSlideElement::loadAsyncPropertiesForDocument(document);
        ++loads;
    }
    // This string reaches the document together with the identifier, which is why the recorded
    // calls read "begin a text" and "end a text".
    std::string mediaType() const override { return "text"; }
    std::atomic<int> loads{0};

protected:
    std::shared_ptr<PVModelElement> newInstance() const override { return platform::make<LoadingElement>(); }
};

// A document that records what it is told about media files.
class RecordingDocument : public PVDocument {
public:
    // Neither override calls the base: a call leaves one line of text in order of arrival, so a
    // test can compare the whole sequence, including the order of an end and the begin that
    // follows it.
    void beginUsingMediaFileWithIdentifier(const std::string& identifier, const std::string& mediaType) override {
        calls.push_back("begin " + identifier + " " + mediaType);
    }
    void endUsingMediaFileWithIdentifier(const std::string& identifier, const std::string& mediaType) override {
        calls.push_back("end " + identifier + " " + mediaType);
    }
    std::vector<std::string> calls;
};

std::shared_ptr<PVMediaFileRef> mediaRef(const std::string& path) {
    return PVFileRef::fileRefWithURL<PVMediaFileRef>(URL::fileURLWithPath(path));
}

// Holds the serial background queue until released, so requests queue up behind it.
class SerialQueueHold {
public:
    // The block captures its own shared pointer to the semaphore, not this object, so the
    // semaphore outlives the hold if the block is still waiting when the hold is destroyed.
    // Requests sent to the serial queue after this one cannot start until the block returns.
    SerialQueueHold() {
        PVBackgroundQueue::dispatchAsyncSerial([release = release_] { release->wait(); });
    }
    // Releasing here keeps the queue from staying blocked when a test leaves early. The tests
    // declare the hold after the element and the document, so it is destroyed before them.
    ~SerialQueueHold() { release(); }
    void release() {
        // A test may release early and the destructor then calls this again; the flag makes the
        // second call do nothing, so the semaphore is signalled once.
        if (released_) return;
        released_ = true;
        release_->signal();
    }

private:
    // The count starts at 0, so the wait blocks until the signal. If the signal comes first, the
    // count becomes 1 and the wait passes at once.
    std::shared_ptr<platform::DispatchSemaphore> release_ = std::make_shared<platform::DispatchSemaphore>(0);
    bool released_ = false;
};

TEST(PVSlideElement, FileRefSetterIgnoresTheSamePathAndReloadsOtherwise) {
    auto document = pvtest::makeDocument(true, false);
    auto element = PVModelElement::make<LoadingElement>(document, document);
    element->setFileRef(mediaRef("/media/a.mov"));
    // Setting the first reference has already requested a load. Waiting for it here fixes the
    // ticket count at 1 before the comparisons below.
    element->waitForAsyncProperties();
    // The undo stack is emptied so that canUndo() further down answers for the second setter call
    // alone.
    document->undoManager()->removeAllActions();
    const auto first = element->fileRef();
    EXPECT_EQ(first->document(), document);
    EXPECT_EQ(first->parentElement(), element);
    EXPECT_EQ(element->asyncPropertiesRequestCount(), 1u);

    // This is a separate reference with an equal path. The element keeps the object it had,
    // records no undo and takes no new ticket, so the equality rule goes by path and not by
    // pointer.
    element->setFileRef(mediaRef("/media/a.mov"));
    EXPECT_EQ(element->fileRef(), first);
    EXPECT_FALSE(document->undoManager()->canUndo());
    EXPECT_EQ(element->asyncPropertiesRequestCount(), 1u);

    // A different path takes ticket 2 and loads again. The replaced reference loses its document
    // and parent, yet the undo step keeps it alive and puts back the same object, not an equal
    // one.
    element->setFileRef(mediaRef("/media/b.mov"));
    element->waitForAsyncProperties();
    EXPECT_EQ(element->asyncPropertiesRequestCount(), 2u);
    EXPECT_EQ(element->loads, 2);
    EXPECT_EQ(first->document(), nullptr);
    EXPECT_EQ(first->parentElement(), nullptr);
    document->undoManager()->undo();
    EXPECT_EQ(element->fileRef(), first);

    // Without a reference any value is stored, none included.
    auto bare = PVModelElement::make<PVSlideElement>(document, document);
    document->undoManager()->removeAllActions();
    // Null replaces null here and an undo step is still recorded: the same-path shortcut applies
    // only when the element already holds a reference.
    bare->setFileRef(nullptr);
    EXPECT_TRUE(document->undoManager()->canUndo());
}

TEST(PVSlideElement, PlaceholderIsRefusedWhenLockedAndUndoRestoresTheFlagNotTheCount) {
    auto document = pvtest::makeDocument(true, false);
    auto element = PVModelElement::make<PVSlideElement>(document, document);
    // A count other than 0 is needed first, because accepting the placeholder flag resets the
    // count. Still reading 3 after the refused call shows that the lock check comes before the
    // reset.
    element->setPlaceholderReplaceCount(3);
    element->setLocked(true);
    element->setPlaceholder(true);
    EXPECT_FALSE(element->isPlaceholder());
    EXPECT_EQ(element->placeholderReplaceCount(), 3u);

    element->setLocked(false);
    document->undoManager()->removeAllActions();
    // The count goes from 3 to 0 here as a side effect of the flag, and the next setter makes it
    // 2. Undo takes the 2 back to 0 and clears the flag, but the 3 is not restored because the
    // reset recorded no undo of its own.
    element->setPlaceholder(true);
    EXPECT_TRUE(element->isPlaceholder());
    EXPECT_EQ(element->placeholderReplaceCount(), 0u);
    element->setPlaceholderReplaceCount(2);
    document->undoManager()->undo();  // one group: both changes
    EXPECT_FALSE(element->isPlaceholder());
    EXPECT_EQ(element->placeholderReplaceCount(), 0u);
}

TEST(PVSlideElement, NilByKeyValueCoding) {
    // The fields are given values first, so that a null which was ignored would show. The length
    // needs none, since a new element already has 1 and the null must turn it into 0.
    auto element = PVModelElement::make<PVSlideElement>();
    element->setFileRef(mediaRef("/media/a.mov"));
    element->setPlaceholder(true);
    element->setMediaFileIdentifier("id");
    for (const char* key : {kPVFileRefKey, kPVLengthKey, kPVPlaceholderKey, kPVMediaFileIdentifierKey})
        element->setValueForKey(Value(), key);
    EXPECT_EQ(element->fileRef(), nullptr);
    EXPECT_EQ(element->length(), 0u);  // not the default 1
    EXPECT_FALSE(element->isPlaceholder());
    EXPECT_FALSE(element->mediaFileIdentifier());
}

TEST(PVSlideElement, TheDocumentIsToldOfTheMediaFileIdentifier) {
    auto document = PVDocument::make<RecordingDocument>();
    auto other = PVDocument::make<RecordingDocument>();
    {
        auto element = PVModelElement::make<LoadingElement>(document, document);
        // The first call begins the use of "a", the equal one is silent, and the change to "b"
        // ends "a" before it begins "b".
        element->setMediaFileIdentifier("a");
        element->setMediaFileIdentifier("a");
        element->setMediaFileIdentifier("b");
        EXPECT_EQ(document->calls, (std::vector<std::string>{"begin a text", "end a text", "begin b text"}));

        document->calls.clear();
        element->setDocument(other);  // a move between documents tells neither
        EXPECT_TRUE(document->calls.empty());
        EXPECT_TRUE(other->calls.empty());
        // Going to no document ends the use in the document being left, and coming from none
        // begins it in the one being joined. Only the direct move above, where both are present,
        // is silent.
        element->setDocument(nullptr);
        element->setDocument(document);
        EXPECT_EQ(other->calls, (std::vector<std::string>{"end b text"}));
        EXPECT_EQ(document->calls, (std::vector<std::string>{"begin b text"}));
        // The record is cleared just before the element goes out of scope, so whatever is found
        // afterwards came from its destruction. The document is declared outside the block and is
        // still alive to be told.
        document->calls.clear();
    }
    // Destruction ends the use, with the subclass's media type.
    EXPECT_EQ(document->calls, (std::vector<std::string>{"end b text"}));
}

TEST(PVSlideElement, UnforcedRequestsShareATicketAndBothLoad) {
    auto document = PVDocument::make();
    auto element = PVModelElement::make<LoadingElement>(document, document);
    SerialQueueHold hold;
    // Both requests are queued behind the hold and carry ticket 1. Since no newer ticket is
    // issued, neither is out of date when it runs, giving two receipts and two loads.
    element->reloadAsyncPropertiesForDocument(document, false);
    element->reloadAsyncPropertiesForDocument(document, false);
    EXPECT_EQ(element->asyncPropertiesRequestCount(), 1u);
    // The file group already counts the requests while they are queued, before any of them has
    // begun to load.
    EXPECT_FALSE(document->fileIOGroup()->isEmpty());
    EXPECT_FALSE(element->didLoadAsyncProperties());
    // The hold must go before the wait, because the queue is serial and the requests cannot run
    // while its block is still waiting.
    hold.release();
    element->waitForAsyncProperties();
    EXPECT_EQ(element->asyncPropertiesReceiveCount(), 2u);
    EXPECT_EQ(element->loads, 2);
    EXPECT_TRUE(document->fileIOGroup()->isEmpty());
}

TEST(PVSlideElement, AForcedRequestMakesOlderOnesSkipTheirLoad) {
    auto document = PVDocument::make();
    auto element = PVModelElement::make<LoadingElement>(document, document);
    SerialQueueHold hold;
    // The two requests take tickets 1 and 2. When the first runs, the latest ticket is already 2,
    // so it skips its load but is still counted as received: two receipts, one load.
    element->reloadAsyncPropertiesForDocument(document, true);
    element->reloadAsyncPropertiesForDocument(document, true);
    EXPECT_EQ(element->asyncPropertiesRequestCount(), 2u);
    hold.release();
    element->waitForAsyncProperties();
    EXPECT_EQ(element->asyncPropertiesReceiveCount(), 2u);
    EXPECT_EQ(element->loads, 1);
}

TEST(PVSlideElement, WaitingRequestsAForcedLoadOnlyWhenNoneWasEverRequested) {
    auto document = PVDocument::make();
    auto fresh = PVModelElement::make<LoadingElement>(document, document);
    // The request count is still 0, so the wait itself asks for a load and returns once it has
    // been received.
    fresh->waitForAsyncProperties();
    EXPECT_EQ(fresh->asyncPropertiesRequestCount(), 1u);
    EXPECT_EQ(fresh->asyncPropertiesReceiveCount(), 1u);
    EXPECT_EQ(fresh->loads, 1);

    // Read from a document saved after its properties loaded: nothing to wait for.
    Value plist = fresh->plist();
    // The dictionary carries the request count of 1 and the loaded state, so the new element
    // starts as one whose properties are already there.
    auto read = PVModelElement::makeWithPlist<LoadingElement>(plist, document, document);
    ASSERT_TRUE(read);
    // Attaching the document starts no load of its own, as the unchanged request count at the end
    // shows.
    read->setDocument(document);
    EXPECT_TRUE(read->didLoadAsyncProperties());
    SerialQueueHold hold;  // a queued load would not finish before the wait returns
    read->waitForAsyncProperties();
    EXPECT_EQ(read->loads, 0);
    EXPECT_EQ(read->asyncPropertiesRequestCount(), 1u);

    // Without a document a wait does nothing.
    auto detached = PVModelElement::make<LoadingElement>();
    detached->waitForAsyncProperties();
    EXPECT_EQ(detached->asyncPropertiesRequestCount(), 0u);
}

TEST(PVSlideElement, DictionaryArchiveAndCopyForms) {
    PVModelElement::resetKnownUUIDs();
    auto document = PVDocument::make<RecordingDocument>();
    document->setFileURL(URL::fileURLWithPath("/shows/Show.pvs"));
    auto element = PVModelElement::make<PVSlideElement>(document, document);
    element->setFileRef(mediaRef("/media/a.mov"));
    element->setOriginalFileRef(PVFileRef::fileRefWithURL<PVAbsoluteFileRef>(URL::fileURLWithPath("/import/a.mov")));
    element->setLength(3);
    element->setDiscardable(true);
    element->setPlaceholderReplaceCount(4);
    element->setMediaFileIdentifier("media-1");
    // Setting the identifier has told the document of a begin. That is cleared here, so the checks
    // below see only what reading, decoding and copying cause.
    document->calls.clear();

    const Value plist = element->plist();
    EXPECT_EQ(plist.get("fileRef").get("className"), Value("PVMediaFileRef"));
    EXPECT_EQ(plist.get("originalFileRef").get("absolutePath"), Value("/import/a.mov"));
    EXPECT_EQ(plist.get("length"), Value(3u));
    auto read = PVModelElement::makeWithPlist<PVSlideElement>(plist, document, document);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->fileRef()->path(), "/media/a.mov");
    EXPECT_EQ(read->fileRef()->parentElement(), read);
    EXPECT_EQ(read->originalFileRef()->path(), "/import/a.mov");
    EXPECT_EQ(read->length(), 3u);
    EXPECT_TRUE(read->isDiscardable());
    EXPECT_EQ(read->placeholderReplaceCount(), 4u);
    EXPECT_EQ(read->mediaFileIdentifier(), std::optional<std::string>("media-1"));
    EXPECT_TRUE(document->calls.empty());  // the later setDocument begins the use

    // Missing numbers read 0; a file dictionary that gives no reference is stored as none.
    pvtest::LogCapture log;
    // A new element has length 1, so the 0 shows that a missing key is read as a number and does
    // not leave the default in place.
    auto sparse = PVModelElement::makeWithPlist<PVSlideElement>(
        Dictionary{{"fileRef", Dictionary{{"relativePath", "../x"}}}}, document, document);
    EXPECT_EQ(sparse->length(), 0u);
    EXPECT_EQ(sparse->fileRef(), nullptr);

    const Value archive = platform::KeyedArchiver::archivedValueWithRootValue(Value(element));
    // The decoder admits plain values and the classes named here. Both reference classes must be
    // listed beside the element's own, because the archive contains an object of each.
    auto decoded = platform::KeyedUnarchiver::unarchivedValue(
                       archive, platform::KeyedUnarchiver::propertyListClassesAnd(
                                    {"PVSlideElement", "PVMediaFileRef", "PVAbsoluteFileRef"}))
                       .objectAs<PVSlideElement>();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->fileRef()->path(), "/media/a.mov");
    EXPECT_EQ(decoded->originalFileRef()->path(), "/import/a.mov");
    EXPECT_EQ(decoded->length(), 3u);
    EXPECT_EQ(decoded->mediaFileIdentifier(), std::optional<std::string>("media-1"));

    // The copy gets its own reference object with an equal path and no document. Having no
    // document itself, it begins no use of the identifier it shares with the source.
    auto copy = std::static_pointer_cast<PVSlideElement>(element->copy());
    EXPECT_NE(copy->fileRef(), element->fileRef());
    EXPECT_EQ(copy->fileRef()->path(), "/media/a.mov");
    EXPECT_EQ(copy->fileRef()->document(), nullptr);
    EXPECT_EQ(copy->placeholderReplaceCount(), 4u);
    EXPECT_EQ(copy->mediaFileIdentifier(), element->mediaFileIdentifier());
    EXPECT_TRUE(document->calls.empty());
}

}  // namespace
