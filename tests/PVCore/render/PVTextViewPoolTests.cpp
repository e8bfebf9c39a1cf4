// The text-view pool: views come back cleared, are never handed to two holders at once, and many
// threads share the pool (this suite runs under ThreadSanitizer).
#include <PVCore/render/PVTextViewPool.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using platform::text::AttributedString;
using platform::text::TextView;

namespace {

TEST(PVTextViewPool, ViewsComeBackClearedAndAreLentOnce) {
    // Views that earlier tests of the process returned keep the geometry their users gave them: take
    // them all, so that the last view is a new one.
    std::vector<std::shared_ptr<TextView>> earlier;
    do {
        earlier.push_back(PVTextViewPool::popTextView());
    } while (earlier.back()->frame() != platform::Rect::make(0, 0, 32, 32) && earlier.size() < 1000);
    auto view = earlier.back();
    earlier.pop_back();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->frame(), platform::Rect::make(0, 0, 32, 32));
    EXPECT_EQ(view->textStorage()->length(), 0u);
    view->textStorage()->appendAttributedString(*AttributedString::make("left over"));
    PVTextViewPool::pushTextView(view);
    PVTextViewPool::pushTextView(view);     // twice: kept once
    PVTextViewPool::pushTextView(nullptr);  // ignored

    auto first = PVTextViewPool::popTextView();
    auto second = PVTextViewPool::popTextView();
    EXPECT_EQ(first, view);
    EXPECT_EQ(first->textStorage()->length(), 0u);
    EXPECT_NE(second, view);
    PVTextViewPool::pushTextView(first);
    PVTextViewPool::pushTextView(second);
    for (auto& other : earlier) PVTextViewPool::pushTextView(std::move(other));
}

TEST(PVTextViewPool, EightThreadsNeverShareAView) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::mutex heldMutex;
    std::map<TextView*, int> held;  // holders per view; never above one
    std::atomic<bool> shared{false};
    std::atomic<int> wrongText{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::string mine = "thread " + std::to_string(t);
            for (int round = 0; round < kRounds; ++round) {
                auto view = PVTextViewPool::popTextView();
                {
                    std::lock_guard guard(heldMutex);
                    if (++held[view.get()] > 1) shared = true;
                }
                view->textStorage()->appendAttributedString(*AttributedString::make(mine));
                platform::Data rtfd = view->RTFDFromRange(platform::Range{0, view->textStorage()->length()});
                if (view->textStorage()->string() != mine || rtfd.empty()) ++wrongText;
                {
                    std::lock_guard guard(heldMutex);
                    --held[view.get()];
                }
                PVTextViewPool::pushTextView(std::move(view));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(shared.load());
    EXPECT_EQ(wrongText.load(), 0);
    EXPECT_LE(held.size(), size_t(kThreads));  // views are reused, not made per call
}

}  // namespace
