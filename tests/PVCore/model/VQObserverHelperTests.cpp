// VQObserverHelper: registration records, process-wide suspension and replay of held-back messages.
#include <PVCore/model/VQObserverHelper.h>

#include <PVCore/document/PVDocument.h>

#include <tests/PVCore/model/ModelTestSupport.h>

#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using pvtest::Node;

namespace {

// An observing object that holds its change messages back while observing is suspended, as the
// registrar's users do, and records those it handles.
class Recorder : public PVObject {
public:
    // One handled message, copied out of the call so that a test can check it afterwards. The
    // object is held as a bare pointer and serves only for comparing identity.
    struct Message {
        std::string keyPath;
        platform::Object* object;
        bool hasChange;
        void* context;
        // Is -1 when the message came without a change; hasChange tells that apart from a real new
        // value of -1.
        long value;
    };

    // Set by Fixture after construction, because the helper is made from the recorder. It must be
    // in place before a message arrives during suspension, since the queueing branch uses it
    // unchecked.
    std::shared_ptr<VQObserverHelper> helper;
    std::vector<Message> handled;

    // Live and replayed messages both come through here. A replayed one arrives when the last
    // resume has ended the suspension, so it takes the second branch and is recorded instead of
    // being queued again.
    void observeValueForKeyPath(const std::string& keyPath, platform::Object* object,
                                const platform::KeyValueChange* change, void* context) override {
        if (VQObserverHelper::isSuspended()) {
            helper->queueObserveValueForKeyPath(keyPath, object, change, context);
            return;
        }
        handled.push_back({keyPath, object, change != nullptr, context,
                           change ? change->newValue.integerValue() : -1});
    }
};

// Ties a recorder to its helper for one test. The destructor body runs before the members go, so
// cleanup still finds both; tests that call cleanup themselves make this a second call.
struct Fixture {
    std::shared_ptr<Recorder> recorder = platform::make<Recorder>();
    Fixture() { recorder->helper = VQObserverHelper::make(recorder); }
    ~Fixture() { recorder->helper->cleanup(); }
};

// Only the addresses matter: they tell two observations of the same object and key path apart.
int contextA;
int contextB;

TEST(VQObserverHelper, ResumeWithoutSuspendLogsOnceAndStaysNotSuspended) {
    pvtest::LogCapture log;
    ASSERT_FALSE(VQObserverHelper::isSuspended());
    VQObserverHelper::resume();
    EXPECT_EQ(log.count("resume was called too often (did not match suspend)..."), 1u);
    EXPECT_FALSE(VQObserverHelper::isSuspended());
    // The count did not go below 0: one suspend suspends again, one resume ends it.
    VQObserverHelper::suspend();
    // Had the unmatched resume taken the count to -1, this suspend would only have brought it back
    // to 0 and observing would not be suspended.
    EXPECT_TRUE(VQObserverHelper::isSuspended());
    VQObserverHelper::resume();
    EXPECT_FALSE(VQObserverHelper::isSuspended());
    EXPECT_EQ(log.count("resume was called too often"), 1u);
}

TEST(VQObserverHelper, QueuedMessagesReplayInOrderOnTheLastResume) {
    Fixture f;
    auto a = Node::make();
    auto b = Node::make();
    // The change must carry the new value, because the recorder reads it from there and not from
    // the object.
    platform::ObservingOptions withNew;
    withNew.newValue = true;
    f.recorder->helper->observeKeyPath("value", a, &contextA, withNew);
    f.recorder->helper->observeKeyPath("value", b, &contextB, withNew);

    // Two suspends need two resumes: the first resume below leaves the count at 1 and must replay
    // nothing.
    VQObserverHelper::suspend();
    VQObserverHelper::suspend();
    // The changes alternate between the objects and touch one of them twice, which shows that
    // order holds across objects and that messages for the same key path are not merged.
    a->setValue(1);
    b->setValue(2);
    a->setValue(3);
    EXPECT_TRUE(f.recorder->handled.empty());
    EXPECT_EQ(f.recorder->helper->countOfQueuedMessages(), 3u);
    VQObserverHelper::resume();
    EXPECT_TRUE(f.recorder->handled.empty()) << "still suspended once";
    VQObserverHelper::resume();

    ASSERT_EQ(f.recorder->handled.size(), 3u);
    // The first message still says 1 although the object holds 3 by the time of the replay: a
    // message keeps the value of its own change.
    const std::vector<std::pair<platform::Object*, long>> expected{{a.get(), 1}, {b.get(), 2}, {a.get(), 3}};
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& m = f.recorder->handled[i];
        EXPECT_EQ(m.keyPath, "value");
        EXPECT_EQ(m.object, expected[i].first) << i;
        EXPECT_EQ(m.value, expected[i].second) << i;
        EXPECT_TRUE(m.hasChange);
        EXPECT_EQ(m.context, m.object == a.get() ? static_cast<void*>(&contextA) : static_cast<void*>(&contextB));
    }
    EXPECT_EQ(f.recorder->helper->countOfQueuedMessages(), 0u);
}

TEST(VQObserverHelper, MessageWithoutChangeReplaysWithoutChange) {
    Fixture f;
    auto a = Node::make();
    VQObserverHelper::suspend();
    // Queued directly, with no observation registered, so the replay does not depend on a matching
    // record.
    f.recorder->helper->queueObserveValueForKeyPath("value", a.get(), nullptr, &contextA);
    VQObserverHelper::resume();
    ASSERT_EQ(f.recorder->handled.size(), 1u);
    EXPECT_FALSE(f.recorder->handled[0].hasChange);
    EXPECT_EQ(f.recorder->handled[0].object, a.get());
}

TEST(VQObserverHelper, RemovalEndsTheNamedObservationsOnly) {
    Fixture f;
    auto a = Node::make();
    auto b = Node::make();
    auto& helper = *f.recorder->helper;
    // The same object and key path may be observed twice; each call makes its own record. Of the
    // six calls here four count, as the empty key path and the null object add none.
    helper.observeKeyPath("value", a, &contextA);
    helper.observeKeyPath("value", a, &contextB);
    helper.observeKeyPath("child", a, nullptr);
    helper.observeKeyPath("value", b, nullptr);
    helper.observeKeyPath("", b, nullptr);       // nothing
    helper.observeKeyPath("value", nullptr, nullptr);  // nothing
    ASSERT_EQ(helper.countOfObservations(), 4u);

    helper.removeObservedKeyPath("value", a.get());  // the first of the two
    a->setValue(1);
    ASSERT_EQ(f.recorder->handled.size(), 1u);
    EXPECT_EQ(f.recorder->handled[0].context, &contextB);

    // Ends what is left on this object, the second "value" record and the "child" one. The null
    // call changes nothing, so the other object's record stays and the count ends at 1.
    helper.removeObserversForObject(a.get());
    helper.removeObserversForObject(nullptr);
    a->setValue(2);
    a->setChild(Node::make());
    b->setValue(3);
    ASSERT_EQ(f.recorder->handled.size(), 2u);
    EXPECT_EQ(f.recorder->handled[1].object, b.get());
    EXPECT_EQ(helper.countOfObservations(), 1u);

    helper.cleanupKVO();
    b->setValue(4);
    EXPECT_EQ(f.recorder->handled.size(), 2u);
    EXPECT_EQ(helper.countOfObservations(), 0u);
}

TEST(VQObserverHelper, DestroyingAnObservedObjectDropsItsRecords) {
    Fixture f;
    auto a = Node::make();
    auto b = Node::make();
    auto document = PVDocument::make();  // documents keep will-dealloc blocks too
    f.recorder->helper->observeKeyPath("value", a, nullptr);
    f.recorder->helper->observeKeyPath("value", b, nullptr);
    f.recorder->helper->observeKeyPath("applicationVersion", document, nullptr);
    // The test's pointer is the only other owner, so the count falling from 3 to 1 also shows that
    // a record does not keep its object alive.
    a.reset();
    document.reset();
    EXPECT_EQ(f.recorder->helper->countOfObservations(), 1u);
}

// Ending an observation drops the messages it queued; those of another observation of the same
// object and key path stay.
TEST(VQObserverHelper, RemovalDropsTheQueuedMessagesOfTheEndedObservations) {
    Fixture f;
    auto a = Node::make();
    auto& helper = *f.recorder->helper;
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas capture nothing and get the helper and the node
        // as arguments.
        void (*remove)(VQObserverHelper&, Node&);
        size_t replayed;  // of the two queued messages, one per context
    };
    const Case cases[] = {
        {"by object", [](VQObserverHelper& h, Node& n) { h.removeObserversForObject(&n); }, 0},
        {"by key path, the first record", [](VQObserverHelper& h, Node& n) { h.removeObservedKeyPath("value", &n); },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.recorder->handled.clear();
        helper.observeKeyPath("value", a, &contextA);
        helper.observeKeyPath("value", a, &contextB);
        VQObserverHelper::suspend();
        // Adding 1 gives every round a new value, as the node is shared by the cases. The one
        // change reaches both observations and queues two messages.
        a->setValue(a->value() + 1);
        ASSERT_EQ(helper.countOfQueuedMessages(), 2u);
        // The removal falls between queueing and replay, the only time at which there are messages
        // to drop.
        c.remove(helper, *a);
        VQObserverHelper::resume();
        ASSERT_EQ(f.recorder->handled.size(), c.replayed);
        if (c.replayed) {
            EXPECT_EQ(f.recorder->handled[0].context, &contextB) << "the kept observation's message";
        }
        // A record kept by one case would otherwise queue a third message in a case that follows
        // it.
        helper.cleanupKVO();
    }
}

// Each record puts one removal block on its object and takes it back when it ends.
TEST(VQObserverHelper, RemovalBlocksGoWithTheirRecords) {
    Fixture f;
    auto a = Node::make();
    auto& helper = *f.recorder->helper;
    for (int i = 0; i < 1000; ++i) {
        helper.observeKeyPath("value", a, nullptr);
        helper.observeKeyPath("child", a, nullptr);
        // Odd rounds remove by key path and even rounds by object, so both ways have to take the
        // blocks back. A block left behind by either would add up over the 1000 rounds.
        if (i % 2) {
            helper.removeObservedKeyPath("value", a.get());
            helper.removeObservedKeyPath("child", a.get());
        } else {
            helper.removeObserversForObject(a.get());
        }
    }
    EXPECT_EQ(a->willDeallocBlockCount(), 0u);
    helper.observeKeyPath("value", a, nullptr);
    EXPECT_EQ(a->willDeallocBlockCount(), 1u);
    helper.cleanupKVO();
    EXPECT_EQ(a->willDeallocBlockCount(), 0u);
}

// After cleanup nothing is queued any more, so nothing piles up nor keeps its object alive.
TEST(VQObserverHelper, NothingIsQueuedAfterCleanup) {
    Fixture f;
    auto& helper = *f.recorder->helper;
    helper.cleanup();
    auto a = Node::make();
    std::weak_ptr<Node> weak = a;
    for (int i = 0; i < 1000; ++i) {
        // Suspended in each round, so that the message is turned away because of the cleanup and
        // not because observing is running.
        VQObserverHelper::suspend();
        helper.queueObserveValueForKeyPath("value", a.get(), nullptr, &contextA);
        VQObserverHelper::resume();
    }
    EXPECT_EQ(helper.countOfQueuedMessages(), 0u);
    helper._executeQueuedMessages();
    EXPECT_TRUE(f.recorder->handled.empty());
    // This was the last strong reference outside the helper; a queued message holding the node
    // would keep the weak pointer from expiring.
    a.reset();
    EXPECT_TRUE(weak.expired());
}

TEST(VQObserverHelper, CleanupStopsReplayAndDropsTheQueue) {
    Fixture f;
    auto a = Node::make();
    f.recorder->helper->observeKeyPath("value", a, nullptr);
    VQObserverHelper::suspend();
    a->setValue(1);
    // Cleanup comes while one message is waiting. The resume then has nothing to replay, and the
    // later change to 2 finds no observation, so neither value reaches the recorder.
    f.recorder->helper->cleanup();
    VQObserverHelper::resume();
    a->setValue(2);
    EXPECT_TRUE(f.recorder->handled.empty());
}

}  // namespace
