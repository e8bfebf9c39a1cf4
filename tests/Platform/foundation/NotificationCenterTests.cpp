// Notification centre: name and sender filtering, order, removal (also from callbacks and other
// threads), re-entrant posts, and concurrent use.
#include <Platform/foundation/NotificationCenter.h>

#include <Platform/foundation/Object.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using platform::Dictionary;
using platform::Notification;
using platform::NotificationCenter;
using platform::Value;

namespace {

// An empty name matches any notification and a null sender filter matches any sender; where both
// are given, both must match.
TEST(NotificationCenterTest, FiltersByNameAndSender) {
    NotificationCenter center;
    auto document = std::make_shared<platform::Object>();
    auto otherDocument = std::make_shared<platform::Object>();
    std::map<std::string, int> calls;
    // The label is copied into the callback because it is a parameter that ends with this call;
    // the map outlives the callbacks and is shared by reference.
    auto count = [&](std::string label) { return [&calls, label](const Notification&) { ++calls[label]; }; };
    center.addObserverForName("", Value(), count("everything"));
    center.addObserverForName("PVEnginePassedCheckpointNotification", Value(), count("checkpoint"));
    center.addObserverForName("PVEnginePassedCheckpointNotification", 3, count("checkpoint3"));
    center.addObserverForName("PVEnginePassedAudiomarkerNotification", Value(document), count("marker-doc"));
    center.addObserverForName("", Value("sender"), count("string-sender"));

    center.postNotificationName("PVEnginePassedCheckpointNotification", 3L);  // long 3 equals int 3
    center.postNotificationName("PVEnginePassedCheckpointNotification", 4);
    center.postNotificationName("PVEnginePassedCheckpointNotification", 3.0);  // a real is another value
    center.postNotificationName("PVEnginePassedAudiomarkerNotification", Value(document));
    center.postNotificationName("PVEnginePassedAudiomarkerNotification", Value(otherDocument));
    // A post without a sender still reaches "everything", but not the observer that asked for a
    // certain document.
    center.postNotificationName("PVEnginePassedAudiomarkerNotification");
    center.postNotificationName("PVDisplaysDidChange", "sender");

    // All seven posts arrive here. Three carry the checkpoint name (3L, 4 and 3.0), and of these
    // only 3L equals the int filter 3.
    EXPECT_EQ(calls["everything"], 7);
    EXPECT_EQ(calls["checkpoint"], 3);
    EXPECT_EQ(calls["checkpoint3"], 1);
    EXPECT_EQ(calls["marker-doc"], 1);
    EXPECT_EQ(calls["string-sender"], 1);
}

TEST(NotificationCenterTest, DeliversInOrderWithObjectAndUserInfo) {
    NotificationCenter center;
    std::vector<int> order;
    Notification seen;
    for (int i = 0; i < 3; ++i)
        center.addObserverForName("n", Value(), [&, i](const Notification& n) {
            // The index is captured by value, since the loop variable has moved on by the time of
            // the post. The copy in "seen" is overwritten by each call and ends as the last one's.
            order.push_back(i);
            seen = n;
        });
    center.postNotificationName("n", 9, Dictionary{{"key", "value"}});
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(seen.name, "n");
    EXPECT_EQ(seen.object, Value(9));
    EXPECT_EQ(Value(seen.userInfo), Value(Dictionary{{"key", "value"}}));
}

// The filter has to remember its sender without owning it. Once that sender is gone the filter
// must match nothing: falling back to a null filter would let the newcomer's post through.
TEST(NotificationCenterTest, SenderFilterDoesNotKeepTheSenderAlive) {
    NotificationCenter center;
    int calls = 0;
    auto sender = std::make_shared<platform::Object>();
    std::weak_ptr<platform::Object> weak = sender;
    center.addObserverForName("n", Value(sender), [&](const Notification&) { ++calls; });
    sender.reset();
    // The test's own pointer was the only other owner, so this fails if the centre holds a strong
    // reference.
    EXPECT_TRUE(weak.expired());
    // A new object, perhaps at the same address, is another sender.
    auto newcomer = std::make_shared<platform::Object>();
    center.postNotificationName("n", Value(newcomer));
    EXPECT_EQ(calls, 0);
}

TEST(NotificationCenterTest, RemovedObserverIsNotCalled) {
    NotificationCenter center;
    int a = 0, b = 0;
    auto tokenA = center.addObserverForName("n", Value(), [&](const Notification&) { ++a; });
    center.addObserverForName("n", Value(), [&](const Notification&) { ++b; });
    // Real tokens are never expected to be 0, which leaves 0 free as a "no observer" start value.
    EXPECT_NE(tokenA, 0u);
    center.removeObserver(tokenA);
    center.removeObserver(tokenA);  // again: nothing
    center.removeObserver(12345);   // unknown: nothing
    center.postNotificationName("n");
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
}

TEST(NotificationCenterTest, CallbacksMayRemovePostAndAddWithoutDeadlock) {
    NotificationCenter center;
    std::vector<std::string> log;
    NotificationCenter::ObserverToken self = 0, later = 0;
    // The callback captures the tokens by reference because its own is known only after this call
    // returns, and "later" is assigned further down. Both are set before the first post.
    self = center.addObserverForName("first", Value(), [&](const Notification&) {
        log.push_back("self");
        // Removal waits for a running call on another thread, but here the call is the caller's
        // own, and waiting for it would never end.
        center.removeObserver(self);   // itself, from inside its own call
        center.removeObserver(later);  // one not yet called in this post
        // The nested post is delivered before this line returns, so "second" is logged during the
        // first post.
        center.postNotificationName("second");
        center.addObserverForName("first", Value(), [&](const Notification&) { log.push_back("added"); });
    });
    later = center.addObserverForName("first", Value(), [&](const Notification&) { log.push_back("later"); });
    center.addObserverForName("second", Value(), [&](const Notification&) { log.push_back("second"); });

    center.postNotificationName("first");
    // Neither "later", removed before its turn, nor "added", registered during the post, takes
    // part in the post under way. The next post reaches "added" alone.
    EXPECT_EQ(log, (std::vector<std::string>{"self", "second"}));
    center.postNotificationName("first");
    EXPECT_EQ(log, (std::vector<std::string>{"self", "second", "added"}));
}

// The callback is held open on the poster thread while another thread removes its observer.
// Removal may return only after the callback has ended, so that its captures can then be
// destroyed.
TEST(NotificationCenterTest, RemovalWaitsForACallRunningOnAnotherThread) {
    NotificationCenter center;
    std::mutex m;
    std::condition_variable cv;
    bool inCallback = false, release = false;
    // Atomic because the remover sets it without holding the mutex, while the callback reads it.
    std::atomic<bool> removeReturned{false};
    bool returnedWhileRunning = true;
    auto token = center.addObserverForName("n", Value(), [&](const Notification&) {
        std::unique_lock lock(m);
        inCallback = true;
        cv.notify_all();
        // Waiting gives up the mutex, which lets the main thread see inCallback and later set
        // release.
        cv.wait(lock, [&] { return release; });
        // Read while the callback is still running: true here means that removal did not wait.
        returnedWhileRunning = removeReturned.load();
    });
    std::thread poster([&] { center.postNotificationName("n"); });
    {
        // Removal must start only once the callback is known to be running; otherwise the observer
        // could be gone before the post and the callback never entered.
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return inCallback; });
    }
    std::thread remover([&] {
        center.removeObserver(token);
        removeReturned = true;
    });
    // Give the remover a moment to reach its wait; if it has not, the check below is merely weaker.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::lock_guard lock(m);
        // Set under the mutex so that the callback cannot check the flag, miss the notification
        // and sleep on.
        release = true;
    }
    cv.notify_all();
    // The joins also make returnedWhileRunning, a plain bool written on the poster thread,
    // readable here.
    poster.join();
    remover.join();
    EXPECT_FALSE(returnedWhileRunning);
    EXPECT_TRUE(removeReturned.load());
}

// Three threads post without pause while two others each add and remove 100 observers, checking
// that no callback runs after its removal has returned.
TEST(NotificationCenterTest, ConcurrentPostsAddsAndRemoves) {
    NotificationCenter center;
    std::atomic<bool> done{false};
    std::atomic<int> callsAfterRemoval{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t)
        posters.emplace_back([&] {
            while (!done.load()) center.postNotificationName("tick", Value(), Dictionary{{"t", 1}});
        });
    std::vector<std::thread> churners;
    for (int t = 0; t < 2; ++t)
        churners.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                // Each observer gets its own pair of flags, owned jointly with the callback, so a
                // late call would still find them alive.
                auto called = std::make_shared<std::atomic<bool>>(false);
                auto removed = std::make_shared<std::atomic<bool>>(false);
                auto token = center.addObserverForName("tick", Value(), [&, called, removed](const Notification&) {
                    called->store(true);
                    if (removed->load()) ++callsAfterRemoval;
                });
                while (!called->load()) std::this_thread::yield();  // remove while posts are running
                center.removeObserver(token);
                // Set only after removal has returned, so a callback that sees it true has run too
                // late and is counted.
                removed->store(true);
            }
        });
    // The churners go first: they spin until their observer is called, so stopping the posters
    // earlier could leave them waiting for ever.
    for (auto& t : churners) t.join();
    done = true;
    for (auto& t : posters) t.join();
    EXPECT_EQ(callsAfterRemoval.load(), 0);
}

TEST(NotificationCenterTest, DefaultCenterIsOneInstance) {
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
    int calls = 0;
    auto token = NotificationCenter::defaultCenter().addObserverForName("PVOpenGLDidChange", Value(),
                                                                        [&](const Notification&) { ++calls; });
    NotificationCenter::defaultCenter().postNotificationName("PVOpenGLDidChange");
    // The default centre outlives this test and the callback refers to a local counter, so the
    // observer has to be removed before the test returns.
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(calls, 1);
}

}  // namespace
