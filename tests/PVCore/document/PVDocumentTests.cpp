/*
 * Exercises PVDocument through its public interface: the values of a new document, the links
 * between document and slides, access by key, blocks run before destruction and the loading group.
 * Much of it concerns threads: while one thread replaces the slides, an observer waits for another
 * that reads them, and expectFinishes watches the work with a message describing the deadlock.
 * Lifetimes are steered by inner scopes and by reset(), so it matters who holds the last reference
 * at each step. Starting values such as 99 cannot result from a correct run and show that a block
 * really ran.
 */
#include <PVCore/document/PVDocument.h>
#include <PVCore/model/PVModelElement.h>

#include <Platform/foundation/Bundle.h>
#include <Platform/foundation/Exception.h>
#include <Platform/foundation/Types.h>

#include <Platform/foundation/KeyValueChangeScope.h>

#include <tests/support/ExpectFinishes.h>
#include <tests/support/ScopedEnvironment.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using platform::Value;

namespace {

TEST(PVDocumentTest, NewDocumentDefaults) {
    pvtest::ScopedEnvironment environment;
    // The first entry counts, cut to its language: "de_CH:fr" must give "de".
    environment.set("LANGUAGE", "de_CH:fr");
    auto bundle = platform::Bundle::mainBundle();
    std::string oldVersion = bundle->version();
    // The document has to turn this text into the number 4321 while it is being made. The old
    // version is put back before the first assertion, because a failing ASSERT_TRUE leaves the
    // test at once and later tests would see the changed bundle.
    bundle->setVersion("4321");
    auto document = PVDocument::make();
    bundle->setVersion(oldVersion);

    ASSERT_TRUE(document);
    EXPECT_EQ(document->applicationVersion(), 4321);
    EXPECT_EQ(document->fileFormatVersion(), 3);
    EXPECT_EQ(document->languageCode(), "de");
    EXPECT_EQ(document->optionalData(), Value::dictionary());
    EXPECT_EQ(document->countOfSlides(), 0u);
    EXPECT_FALSE(document->allowsDataModelUndo());
    EXPECT_FALSE(document->allowsUpdatingDataModel());
    EXPECT_FALSE(document->atomic_hasMissingMediaFiles());
    EXPECT_EQ(document->fileIOQueue()->label(), "com.velq.pictorello.documentFileIO");
    EXPECT_EQ(document->fileIOQueue()->width(), 1u);
    EXPECT_EQ(document->displayName(), "Untitled");
}

TEST(PVDocumentTest, SlidesAccessorsAttachAndIndexByIdentity) {
    auto document = PVDocument::make();
    auto a = PVModelElement::make<PVModelElement>();
    auto b = PVModelElement::make<PVModelElement>();
    auto stranger = PVModelElement::make<PVModelElement>();
    stranger->cloneUIIDFrom(a);  // equal uuid, other object

    int slideChanges = 0;
    auto token = document->addObserver("slides", {}, [&](const std::string&, platform::Object&,
                                                        const platform::KeyValueChange&, void*) { ++slideChanges; });
    // Two slides set in one call are announced once, not once per slide.
    document->setSlides({a, b});
    EXPECT_EQ(slideChanges, 1);
    EXPECT_EQ(document->countOfSlides(), 2u);
    EXPECT_EQ(document->objectInSlidesAtIndex(0), a);
    EXPECT_EQ(document->objectInSlidesAtIndex(1), b);
    // An index equal to the count yields null rather than an exception.
    EXPECT_EQ(document->objectInSlidesAtIndex(2), nullptr);
    EXPECT_EQ(document->indexOfElement(*b), 1u);
    EXPECT_EQ(document->indexOfElement(*stranger), (unsigned long)platform::NotFound);
    EXPECT_EQ(a->document(), document);
    EXPECT_EQ(a->parentElement(), document);
    EXPECT_EQ(document->valueForKey("slides"), Value::array({Value(a), Value(b)}));

    // Setting by key does the same work as setSlides: one more announcement, a loses both of its
    // links, and b moves from index 1 to index 0.
    document->setValueForKey(Value::array({Value(b)}), "slides");
    EXPECT_EQ(slideChanges, 2);
    EXPECT_EQ(document->countOfSlides(), 1u);
    EXPECT_EQ(a->document(), nullptr);
    EXPECT_EQ(a->parentElement(), nullptr);
    EXPECT_EQ(b->index(), 0u);
    EXPECT_EQ(a->index(), (unsigned long)platform::NotFound);
    // An element of the wrong type is refused with an exception instead of being skipped.
    EXPECT_THROW(document->setValueForKey(Value::array({Value("not a slide")}), "slides"), platform::Exception);
    document->removeObserver(token);
}

// Holds a slide weakly under the key "slide", as an outside observer of the model would.
class SlideWatcher : public PVObject {
public:
    // The scope is declared before the guard and therefore destroyed after it. The lock is already
    // free when the change ends, so an observer that then reads "slide" through valueForKey can
    // take it.
    void setSlide(const std::shared_ptr<PVModelElement>& slide) {
        platform::KeyValueChangeScope change(*this, "slide");
        std::lock_guard guard(lock());
        slide_ = slide;
    }
    Value valueForKey(const std::string& key) const override {
        if (key == "slide") {
            // Once the slide has died, the weak pointer gives an empty one and the value wraps
            // null.
            std::lock_guard guard(lock());
            return Value(std::static_pointer_cast<platform::Object>(slide_.lock()));
        }
        return PVObject::valueForKey(key);
    }

private:
    // Weak on purpose: the tested document has to hold the last reference, so that dropping the
    // slide there really destroys it.
    std::weak_ptr<PVModelElement> slide_;
};

// A block on "slide.uuid" reads the document's slides on another thread while the document drops
// that slide: the slide's death ends the observation, which must neither happen under the slides
// lock nor wait for the running block.
TEST(PVDocumentTest, ReplacingSlidesWhileAnObserverBlockReadsThemDoesNotDeadlock) {
    auto document = PVDocument::make();
    auto slide = PVModelElement::make<PVModelElement>();
    document->setSlides({slide});
    auto watcher = platform::make<SlideWatcher>();
    watcher->setSlide(slide);
    // These two promises force the overlap: setSlides starts only after the observer block has
    // been entered, and the block goes on only once the slide is dying.
    std::promise<void> blockEntered, slideDying;
    slide->addWillDeallocBlock([&] { slideDying.set_value(); });  // runs before the removal block
    std::atomic<unsigned long> countSeen{99};
    watcher->addObserverForKeyPath("slide.uuid", [&] {
        blockEntered.set_value();
        slideDying.get_future().wait();
        countSeen = document->countOfSlides();
    });
    // With this reference gone, setSlides({}) below is what ends the slide's life.
    slide.reset();
    auto finished = std::async(std::launch::async, [&] {
        // Announces a change without making one, just to start the block. It needs a thread of its
        // own because the block stays inside until the slide dies.
        std::thread announcer([&] {
            watcher->willChangeValueForKey("slide");
            watcher->didChangeValueForKey("slide");
        });
        blockEntered.get_future().wait();
        document->setSlides({});
        announcer.join();
    });
    pvtest::expectFinishes(finished, "setSlides and an observer block reading the slides wait for each other");
    // Zero, not one: the empty list is already in place when the old slide is destroyed.
    EXPECT_EQ(countSeen, 0u);
    EXPECT_FALSE(watcher->isObservingKeyPath("slide.uuid"));
}

// Detaching a slide announces its "document" and "parentElement"; an observer may wait there for
// another thread that reads the slides.
TEST(PVDocumentTest, SlideLinkChangesAreAnnouncedOutsideTheSlidesLock) {
    auto document = PVDocument::make();
    auto slide = PVModelElement::make<PVModelElement>();
    document->setSlides({slide});
    std::vector<unsigned long> countsSeen;
    // The observer starts a reader on another thread and waits for its answer. Were the change
    // announced under the slides lock, the reader could not get in and neither thread would go on.
    auto token = slide->addObserver("parentElement", {}, [&](auto&, auto&, auto&, auto) {
        countsSeen.push_back(std::async(std::launch::async, [&] { return document->countOfSlides(); }).get());
    });
    auto finished = std::async(std::launch::async, [&] { document->setSlides({}); });
    pvtest::expectFinishes(finished, "an observer of a detached slide waited for a reader of the slides");
    // One entry of 0 means a single announcement, made after the list was emptied.
    EXPECT_EQ(countsSeen, std::vector<unsigned long>{0});
    slide->removeObserver(token);
}

TEST(PVDocumentTest, DestructionDetachesTheSlides) {
    // The slide outlives the document here, so its links must read as null afterwards rather than
    // point at a destroyed object.
    auto slide = PVModelElement::make<PVModelElement>();
    {
        auto document = PVDocument::make();
        document->setSlides({slide});
    }
    EXPECT_EQ(slide->document(), nullptr);
    EXPECT_EQ(slide->parentElement(), nullptr);
}

TEST(PVDocumentTest, WillDeallocBlocksRunOnceInOrderJustBeforeDestruction) {
    std::vector<int> calls;
    std::weak_ptr<PVDocument> weak;
    unsigned long slidesSeen = 99;
    {
        auto document = PVDocument::make();
        weak = document;
        auto slide = PVModelElement::make<PVModelElement>();
        document->setSlides({slide});
        // A raw pointer, because a block holding a shared one would keep the document alive and so
        // never run.
        PVDocument* raw = document.get();
        document->addWillDeallocBlock([&] { calls.push_back(1); });
        document->addWillDeallocBlock({});  // ignored
        document->addWillDeallocBlock([] { throw std::runtime_error("a failing block"); });  // logged
        document->addWillDeallocBlock([&, raw] {
            calls.push_back(2);
            slidesSeen = raw->countOfSlides();  // the document is still whole
        });
        EXPECT_TRUE(calls.empty());
    }
    EXPECT_TRUE(weak.expired());
    // The empty block and the throwing one between them neither stop the second call nor change
    // the order.
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    EXPECT_EQ(slidesSeen, 1u);
}

TEST(PVDocumentTest, AddingFromARunningWillDeallocBlockThrowsAndTheOtherBlocksStillRun) {
    int refused = 0;
    bool addedBlockRan = false;
    bool laterBlockRan = false;
    {
        auto document = PVDocument::make();
        PVDocument* raw = document.get();
        document->addWillDeallocBlock([&, raw] {
            // Enough additions to move a growing list under the running one.
            for (int i = 0; i < 64; ++i) {
                // Caught inside the loop, so that each of the 64 attempts is made and counted by
                // itself.
                try {
                    raw->addWillDeallocBlock([&] { addedBlockRan = true; });
                } catch (const platform::Exception& e) {
                    if (e.name() == platform::Exception::InternalInconsistency) ++refused;
                }
            }
        });
        document->addWillDeallocBlock([&] { laterBlockRan = true; });
    }
    EXPECT_EQ(refused, 64);
    EXPECT_FALSE(addedBlockRan);
    EXPECT_TRUE(laterBlockRan);
}

TEST(PVDocumentTest, LoadingGroupIsTheFileIOGroup) {
    auto document = PVDocument::make();
    // Fetched before anything is entered, so the checks below show that the loading calls act on
    // this same group.
    auto group = document->fileIOGroup();
    EXPECT_TRUE(group->isEmpty());
    document->enterDocumentLoadingGroup();
    document->enterDocumentLoadingGroup();
    EXPECT_FALSE(group->isEmpty());
    // Two entries need two exits, and these may come from another thread; wait() returns only
    // after the second.
    std::thread worker([&] {
        document->exitDocumentLoadingGroup();
        document->exitDocumentLoadingGroup();
    });
    group->wait();
    worker.join();
    EXPECT_TRUE(group->isEmpty());
}

TEST(PVDocumentTest, ValuesByKey) {
    auto document = PVDocument::make();
    document->setValueForKey(4040, "applicationVersion");
    document->setValueForKey(2, "fileFormatVersion");
    document->setValueForKey("fr", "languageCode");
    Value extra = Value::dictionary();
    extra.set("loadThreadSleep", 1000);
    document->setValueForKey(extra, "optionalData");
    EXPECT_EQ(document->applicationVersion(), 4040);
    // A key set with a plain int reads back equal to a long value.
    EXPECT_EQ(document->valueForKey("fileFormatVersion"), Value(2L));
    EXPECT_EQ(document->valueForKey("languageCode"), Value("fr"));
    EXPECT_EQ(document->optionalData(), extra);
}

}  // namespace
