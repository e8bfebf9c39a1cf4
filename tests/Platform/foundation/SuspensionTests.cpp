// Suspension of dispatch queues and operation queues: a block that has not started never starts
// while its queue is suspended, whether the queue was suspended before the block was submitted,
// while the block's claim waited in the target or the workers, or after the blocks before it had
// started. The claims are paused with the hand-off hook, so each interleaving is scripted.
#include <Platform/foundation/DispatchGroup.h>
#include <Platform/foundation/DispatchQueue.h>
#include <Platform/foundation/OperationQueue.h>
#include <tests/support/HandOffPause.h>
#include <tests/support/LogCapture.h>
#include <tests/support/ThreadSignals.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

using platform::DispatchGroup;
using platform::DispatchQueue;
using pvtest::Gate;
using pvtest::HandOffPause;
using pvtest::kPatience;

namespace {

// Counts what happened, from any thread, and lets the test wait for a count.
class Counter {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    bool waitFor(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return count_ >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// One kind of queue, seen the way the table needs it. The queue whose claims are paused is the one
// labelled `label`: the queue itself, or for a chain the queue that targets another.
struct QueueKind {
    const char* name;
    unsigned width;
    std::function<void(std::function<void()>)> submit;
    std::function<void()> suspend;
    std::function<void()> resume;
    std::string label;
};

QueueKind serialQueue() {
    auto queue = DispatchQueue::makeSerial("suspension.serial");
    return {"Serial", 1, [queue](auto block) { queue->async(std::move(block)); }, [queue] { queue->suspend(); },
            [queue] { queue->resume(); }, queue->label()};
}

QueueKind concurrentQueue() {
    auto queue = DispatchQueue::makeConcurrent("suspension.concurrent", 2);
    return {"Concurrent", 2, [queue](auto block) { queue->async(std::move(block)); }, [queue] { queue->suspend(); },
            [queue] { queue->resume(); }, queue->label()};
}

QueueKind operationQueue() {
    auto queue = platform::OperationQueue::make("suspension.operations", 2);
    return {"OperationQueue", 2, [queue](auto block) { queue->addOperation(std::move(block)); },
            [queue] { queue->setSuspended(true); }, [queue] { queue->setSuspended(false); }, queue->name()};
}

QueueKind targetChain() {
    auto target = DispatchQueue::makeSerial("suspension.target");
    auto queue = DispatchQueue::makeSerial("suspension.chained", target);
    return {"TargetChain", 1, [queue](auto block) { queue->async(std::move(block)); }, [queue] { queue->suspend(); },
            [queue] { queue->resume(); }, queue->label()};
}

enum class Moment { BeforeHandOff, DuringHandOff, AfterHandOff };

struct SuspensionCase {
    QueueKind (*make)();
    Moment moment;
};

void PrintTo(const SuspensionCase& c, std::ostream* out) {
    *out << c.make().name << (c.moment == Moment::BeforeHandOff   ? ", before hand-off"
                              : c.moment == Moment::DuringHandOff ? ", during hand-off"
                                                                  : ", after hand-off");
}

class QueueSuspension : public testing::TestWithParam<SuspensionCase> {};

TEST_P(QueueSuspension, NoBlockStartsWhileItsQueueIsSuspended) {
    QueueKind queue = GetParam().make();
    std::atomic<bool> suspended{false};
    std::atomic<int> startedWhileSuspended{0};
    Counter started, finished;
    Gate holding;  // the blocks that fill the queue stand here
    auto block = [&](bool holds) {
        return [&, holds] {
            if (suspended) ++startedWhileSuspended;
            started.add();
            if (holds) holding.wait();
            finished.add();
        };
    };
    auto suspend = [&] {
        queue.suspend();
        suspended = true;
    };
    auto resume = [&] {
        suspended = false;
        queue.resume();
    };

    int submitted = 0;
    switch (GetParam().moment) {
    case Moment::BeforeHandOff:
        suspend();
        queue.submit(block(false));
        ++submitted;
        break;
    case Moment::DuringHandOff: {
        HandOffPause pause(queue.label);
        queue.submit(block(false));
        ++submitted;
        ASSERT_TRUE(pause.waitUntilPaused());
        suspend();
        pause.release();
        ASSERT_TRUE(pause.waitUntilDeclined()) << "the claim took the block of a suspended queue";
        break;
    }
    case Moment::AfterHandOff:
        // The queue is full of started blocks and one more waits; it is suspended before they end.
        for (unsigned i = 0; i < queue.width; ++i) {
            queue.submit(block(true));
            ++submitted;
        }
        ASSERT_TRUE(started.waitFor(int(queue.width)));
        queue.submit(block(false));
        ++submitted;
        suspend();
        holding.open();
        ASSERT_TRUE(finished.waitFor(int(queue.width)));
        break;
    }
    EXPECT_EQ(started.count(), submitted - 1) << "a block started while its queue was suspended";
    resume();
    ASSERT_TRUE(finished.waitFor(submitted));
    EXPECT_EQ(startedWhileSuspended, 0);
}

std::vector<SuspensionCase> suspensionCases() {
    std::vector<SuspensionCase> cases;
    for (auto make : {&serialQueue, &concurrentQueue, &operationQueue, &targetChain})
        for (Moment moment : {Moment::BeforeHandOff, Moment::DuringHandOff, Moment::AfterHandOff})
            cases.push_back({make, moment});
    return cases;
}

std::string suspensionCaseName(const testing::TestParamInfo<SuspensionCase>& info) {
    static const char* const moments[] = {"Before", "During", "After"};
    return std::string(info.param.make().name) + moments[int(info.param.moment)] + "HandOff";
}

INSTANTIATE_TEST_SUITE_P(Kinds, QueueSuspension, testing::ValuesIn(suspensionCases()), suspensionCaseName);

// The claim of a queue waits in its suspended target; the queue is suspended, then the target
// resumed: the claim finds the queue suspended and the block waits for the queue's own resume.
TEST(QueueSuspensionChain, ResumingTheTargetDoesNotStartABlockOfASuspendedQueue) {
    auto target = DispatchQueue::makeSerial("suspension.held-target");
    target->suspend();
    auto queue = DispatchQueue::makeSerial("suspension.held-queue", target);
    HandOffPause declined(queue->label());
    declined.release();  // count only
    std::atomic<bool> ran{false};
    auto group = DispatchGroup::make();
    group->async(queue, [&] { ran = true; });
    queue->suspend();
    target->resume();
    ASSERT_TRUE(declined.waitUntilDeclined());
    EXPECT_FALSE(ran);
    queue->resume();
    ASSERT_TRUE(group->wait(10));
    EXPECT_TRUE(ran);
}

// A suspended target holds the claim of a queue that targets it; the claim must not keep the
// queue (which holds its target) alive, or dropping both would leak both.
TEST(QueueSuspensionChain, ASuspendedTargetAndItsQueueDieWhenDropped) {
    pvtest::LogCapture log;
    auto group = DispatchGroup::make();
    std::weak_ptr<DispatchQueue> weakTarget, weakQueue;
    {
        auto target = DispatchQueue::makeSerial("suspension.dropped-target");
        target->suspend();
        auto queue = DispatchQueue::makeSerial("suspension.dropped-queue", target);
        group->async(queue, [] { ADD_FAILURE() << "a dropped block ran"; });
        weakTarget = target;
        weakQueue = queue;
    }
    EXPECT_TRUE(weakQueue.expired());
    EXPECT_TRUE(weakTarget.expired());
    EXPECT_TRUE(group->isEmpty()) << "the dropped block left its group";
    EXPECT_EQ(log.count("\"suspension.dropped-queue\" released with blocks not started: 1 blocks dropped"), 1u);
}

}  // namespace
