// Key paths observed while other threads change them. A node class with two pause points, one just
// after its "child" is read by key-value coding and one in setChild between the will-change and the
// store, scripts the interleavings that matter; after each one the observation of
// "child.child.name" must follow the objects now on the path and report a change at every level
// exactly once. Bounded races without pauses check the same outcome.
#include <Platform/foundation/KeyValueChangeScope.h>
#include <Platform/foundation/Object.h>
#include <tests/support/PausePoint.h>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::make;
using platform::Object;
using platform::Value;
using pvtest::PausePoint;

class HookedNode : public Object {
public:
    explicit HookedNode(std::string label) : label_(std::move(label)) {}

    const std::string& label() const { return label_; }
    std::shared_ptr<HookedNode> child() const {
        std::lock_guard g(lock());
        return child_;
    }
    void setChild(std::shared_ptr<HookedNode> child) {
        platform::KeyValueChangeScope change(*this, "child");
        beforeStore.reach();
        std::lock_guard g(lock());
        child_ = std::move(child);
    }
    void setChildQuietly(std::shared_ptr<HookedNode> child) {
        std::lock_guard g(lock());
        child_ = std::move(child);
    }
    void setName(std::string name) {
        platform::KeyValueChangeScope change(*this, "name");
        std::lock_guard g(lock());
        name_ = std::move(name);
    }

    Value valueForKey(const std::string& key) const override {
        if (key == "child") {
            Value child(std::static_pointer_cast<Object>(this->child()));
            afterChildRead.reach();
            return child;
        }
        if (key == "name") {
            std::lock_guard g(lock());
            return name_;
        }
        return Object::valueForKey(key);
    }

    mutable PausePoint afterChildRead;
    PausePoint beforeStore;

private:
    const std::string label_;
    std::shared_ptr<HookedNode> child_;
    std::string name_;
};

std::shared_ptr<HookedNode> node(const std::string& label, std::shared_ptr<HookedNode> child = nullptr) {
    auto made = make<HookedNode>(label);
    made->setChildQuietly(std::move(child));
    return made;
}

// root -> a1 -> b1, with a2 -> b2 and b3 at hand; nodes made during a case are kept in `made`.
struct Graph {
    std::shared_ptr<HookedNode> b1 = node("b1"), b2 = node("b2"), b3 = node("b3");
    std::shared_ptr<HookedNode> a1 = node("a1", b1), a2 = node("a2", b2), a3 = node("a3", node("b4"));
    std::shared_ptr<HookedNode> root = node("root", a1);

    std::atomic<int> reports{0};
    platform::ObservationToken token;
    void observe() {
        token = root->addObserver("child.child.name", {}, [this](auto&, auto&, auto&, auto) { ++reports; });
    }
    std::vector<std::shared_ptr<HookedNode>> all() const { return {root, a1, a2, a3, b1, b2, b3, a3->child()}; }
};

// The path is root -> a -> b (the current objects): a change at every level is reported exactly
// once, and names set on every other node report nothing.
void expectFollowsCurrentObjects(Graph& graph) {
    auto a = graph.root->child();
    ASSERT_TRUE(a);
    auto b = a->child();
    ASSERT_TRUE(b);
    SCOPED_TRACE("path root -> " + a->label() + " -> " + b->label());
    auto reportsOf = [&](const std::function<void()>& change) {
        const int before = graph.reports;
        change();
        return graph.reports - before;
    };
    EXPECT_EQ(reportsOf([&] { b->setName("leaf"); }), 1) << "level 2";
    for (const auto& other : graph.all()) {
        if (other == graph.root || other == a || other == b) continue;
        EXPECT_EQ(reportsOf([&] { other->setName("off the path"); }), 0) << other->label() << " is off the path";
    }
    auto newLeaf = node("new leaf");
    EXPECT_EQ(reportsOf([&] { a->setChild(newLeaf); }), 1) << "level 1";
    EXPECT_EQ(reportsOf([&] { newLeaf->setName("new"); }), 1) << "the new leaf";
    EXPECT_EQ(reportsOf([&] { b->setName("replaced"); }), 0) << "the replaced leaf";
    auto newMiddle = node("new middle", node("its leaf"));
    EXPECT_EQ(reportsOf([&] { graph.root->setChild(newMiddle); }), 1) << "level 0";
    EXPECT_EQ(reportsOf([&] { newMiddle->child()->setName("x"); }), 1);
    EXPECT_TRUE(graph.root->removeObserver(graph.token)) << "the observation still stands";
}

struct Interleaving {
    const char* name;
    bool observeFirst;  // otherwise an action adds the observation
    // The step at which the paused thread stops.
    PausePoint& (*pausePoint)(Graph&);
    std::function<void(Graph&)> pausedThread;
    std::function<void(Graph&)> otherThread;
};

void PrintTo(const Interleaving& script, std::ostream* out) { *out << script.name; }

PausePoint& readOfRootChild(Graph& g) { return g.root->afterChildRead; }
PausePoint& readOfA1Child(Graph& g) { return g.a1->afterChildRead; }
PausePoint& readOfA2Child(Graph& g) { return g.a2->afterChildRead; }
PausePoint& storeIntoRoot(Graph& g) { return g.root->beforeStore; }
PausePoint& storeIntoA1(Graph& g) { return g.a1->beforeStore; }

const Interleaving kInterleavings[] = {
    // Level 1 is bound and read; its key changes before level 2 is installed.
    {"rebinding reads the new middle's child, which then changes", true, readOfA2Child,
     [](Graph& g) { g.root->setChild(g.a2); }, [](Graph& g) { g.a2->setChild(g.b3); }},
    // Level 0 is read by a new observation; the key changes before level 1 is installed.
    {"adding reads root.child, which then changes", false, readOfRootChild, [](Graph& g) { g.observe(); },
     [](Graph& g) { g.root->setChild(g.a2); }},
    {"adding reads a1.child, which then changes", false, readOfA1Child, [](Graph& g) { g.observe(); },
     [](Graph& g) { g.a1->setChild(g.b3); }},
    // A re-binding reads, and the same key is set again before it installs what it read.
    {"rebinding reads root.child, which is set again", true, readOfRootChild,
     [](Graph& g) { g.root->setChild(g.a2); }, [](Graph& g) { g.root->setChild(g.a3); }},
    // Two threads set the same key: the one that stores last wins, and the value it replaces (held
    // by nothing else) dies without ending the observation.
    {"two threads set root.child, one paused before its store", true, storeIntoRoot,
     [](Graph& g) { g.root->setChild(g.a2); },
     [](Graph& g) { g.root->setChild(node("dies when replaced", node("its leaf"))); }},
    // A will-change that began before the observation listened.
    {"adding while root.child is between will-change and store", false, storeIntoRoot,
     [](Graph& g) { g.root->setChild(g.a2); }, [](Graph& g) { g.observe(); }},
    // A change on an object that leaves the path meanwhile.
    {"a1.child is being set while root.child is replaced", true, storeIntoA1,
     [](Graph& g) { g.a1->setChild(g.b3); }, [](Graph& g) { g.root->setChild(g.a2); }},
    {"root.child is being replaced while a1.child is set", true, storeIntoRoot,
     [](Graph& g) { g.root->setChild(g.a2); }, [](Graph& g) { g.a1->setChild(g.b3); }},
};

class KeyValueObservingInterleaving : public testing::TestWithParam<Interleaving> {};

TEST_P(KeyValueObservingInterleaving, PathFollowsTheCurrentObjects) {
    const Interleaving& script = GetParam();
    Graph graph;
    if (script.observeFirst) graph.observe();
    PausePoint& pause = script.pausePoint(graph);
    pause.arm();
    std::thread paused([&] { script.pausedThread(graph); });
    ASSERT_TRUE(pause.waitUntilReached()) << "the paused thread never reached its step";
    std::thread([&] { script.otherThread(graph); }).join();
    pause.release();
    paused.join();
    expectFollowsCurrentObjects(graph);
}

INSTANTIATE_TEST_SUITE_P(Scripts, KeyValueObservingInterleaving, testing::ValuesIn(kInterleavings),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// The same thread announces a change and, inside it, adds an observation: that observation must
// not stay on the objects the change replaces.
TEST(KeyValueObservingInterleavingSameThread, ObservationAddedInsideAChangeFollowsItsOutcome) {
    Graph graph;
    graph.root->willChangeValueForKey("child");
    graph.observe();
    graph.root->setChildQuietly(graph.a2);
    graph.root->didChangeValueForKey("child");
    expectFollowsCurrentObjects(graph);
}

// The same while another key of the root changes around it, opened before or after "child" and
// closed in either order: an object counts each changing key on its own.
TEST(KeyValueObservingInterleavingSameThread, ObservationAddedInsideOneOfTwoChangesFollowsItsOutcome) {
    for (const bool nameFirst : {true, false}) {
        for (const bool nameClosesFirst : {true, false}) {
            SCOPED_TRACE(std::to_string(nameFirst) + std::to_string(nameClosesFirst));
            Graph graph;
            if (nameFirst) graph.root->willChangeValueForKey("name");
            graph.root->willChangeValueForKey("child");
            if (!nameFirst) graph.root->willChangeValueForKey("name");
            graph.observe();
            graph.root->setChildQuietly(graph.a2);
            if (nameClosesFirst) graph.root->didChangeValueForKey("name");
            graph.root->didChangeValueForKey("child");
            if (!nameClosesFirst) graph.root->didChangeValueForKey("name");
            expectFollowsCurrentObjects(graph);
        }
    }
}

// Two threads run one step each per trial, started together; every trial must end with the
// observation on the current objects.
template <class Setup, class First, class Second, class Check>
int failedTrials(int trials, Setup setup, First first, Second second, Check check) {
    std::barrier start(3), end(3);
    std::unique_ptr<Graph> graph;
    std::atomic<bool> stop{false};
    auto runner = [&](auto step) {
        return std::thread([&, step] {
            for (;;) {
                start.arrive_and_wait();
                if (stop) return;
                step(*graph);
                end.arrive_and_wait();
            }
        });
    };
    std::thread one = runner(first), two = runner(second);
    int failed = 0;
    for (int i = 0; i < trials; ++i) {
        graph = std::make_unique<Graph>();
        setup(*graph);
        start.arrive_and_wait();
        end.arrive_and_wait();
        if (!check(*graph)) ++failed;
    }
    stop = true;
    start.arrive_and_wait();
    one.join();
    two.join();
    return failed;
}

// The leaf now on the path reports its change once; the one it replaced reports nothing.
bool leafReportsOnce(Graph& graph, const std::shared_ptr<HookedNode>& stale) {
    auto leaf = graph.root->child() ? graph.root->child()->child() : nullptr;
    if (!leaf) return false;
    const int before = graph.reports;
    leaf->setName("now");
    if (stale && stale != leaf) stale->setName("stale");
    return graph.reports - before == 1;
}

constexpr int kTrials = 300;

TEST(KeyValueObservingRaces, ReplacingAMiddleWhileItsChildChanges) {
    EXPECT_EQ(failedTrials(
                  kTrials, [](Graph& g) { g.observe(); }, [](Graph& g) { g.root->setChild(g.a2); },
                  [](Graph& g) { g.a2->setChild(g.b3); }, [](Graph& g) { return leafReportsOnce(g, g.b2); }),
              0);
}

TEST(KeyValueObservingRaces, AddingWhileTheMiddleIsReplaced) {
    EXPECT_EQ(failedTrials(
                  kTrials, [](Graph&) {}, [](Graph& g) { g.observe(); }, [](Graph& g) { g.root->setChild(g.a2); },
                  [](Graph& g) { return leafReportsOnce(g, g.b1); }),
              0);
}

TEST(KeyValueObservingRaces, TwoThreadsSettingTheSameKey) {
    auto setFreshMiddle = [](Graph& g) { g.root->setChild(node("fresh", node("fresh leaf"))); };
    EXPECT_EQ(failedTrials(
                  kTrials, [](Graph& g) { g.observe(); }, setFreshMiddle, setFreshMiddle,
                  [](Graph& g) { return leafReportsOnce(g, nullptr) && g.root->removeObserver(g.token); }),
              0);
}

}  // namespace
