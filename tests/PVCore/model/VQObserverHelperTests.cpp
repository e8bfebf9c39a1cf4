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
    struct Message {
        std::string keyPath;
        platform::Object* object;
        bool hasChange;
        void* context;
        long value;
    };

    std::shared_ptr<VQObserverHelper> helper;
    std::vector<Message> handled;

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

struct Fixture {
    std::shared_ptr<Recorder> recorder = platform::make<Recorder>();
    Fixture() { recorder->helper = VQObserverHelper::make(recorder); }
    ~Fixture() { recorder->helper->cleanup(); }
};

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
    EXPECT_TRUE(VQObserverHelper::isSuspended());
    VQObserverHelper::resume();
    EXPECT_FALSE(VQObserverHelper::isSuspended());
    EXPECT_EQ(log.count("resume was called too often"), 1u);
}

TEST(VQObserverHelper, QueuedMessagesReplayInOrderOnTheLastResume) {
    Fixture f;
    auto a = Node::make();
    auto b = Node::make();
    platform::ObservingOptions withNew;
    withNew.newValue = true;
    f.recorder->helper->observeKeyPath("value", a, &contextA, withNew);
    f.recorder->helper->observeKeyPath("value", b, &contextB, withNew);

    VQObserverHelper::suspend();
    VQObserverHelper::suspend();
    a->setValue(1);
    b->setValue(2);
    a->setValue(3);
    EXPECT_TRUE(f.recorder->handled.empty());
    EXPECT_EQ(f.recorder->helper->countOfQueuedMessages(), 3u);
    VQObserverHelper::resume();
    EXPECT_TRUE(f.recorder->handled.empty()) << "still suspended once";
    VQObserverHelper::resume();

    ASSERT_EQ(f.recorder->handled.size(), 3u);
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
    a.reset();
    document.reset();
    EXPECT_EQ(f.recorder->helper->countOfObservations(), 1u);
}

TEST(VQObserverHelper, CleanupStopsReplayAndDropsTheQueue) {
    Fixture f;
    auto a = Node::make();
    f.recorder->helper->observeKeyPath("value", a, nullptr);
    VQObserverHelper::suspend();
    a->setValue(1);
    f.recorder->helper->cleanup();
    VQObserverHelper::resume();
    a->setValue(2);
    EXPECT_TRUE(f.recorder->handled.empty());
}

}  // namespace
