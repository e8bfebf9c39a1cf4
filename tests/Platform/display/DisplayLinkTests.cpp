/*
 * Drives display links whose callbacks arrive once per refresh period on the link's own thread,
 * mostly on a simulated clock so that deadlines can be compared as numbers. The callbacks hand
 * their ticks to a recorder guarded by a mutex, and the test thread blocks there until enough have
 * come. It then stops the link and checks frame numbers, deadlines, skipped frames and statuses.
 * The last test swaps the screen source, which is shared by the whole process and has to be put
 * back.
 */
#include <Platform/display/DisplayLink.h>
#include <Platform/foundation/Clock.h>
#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

using platform::ManualClock;
using platform::display::DisplayLink;
using platform::display::Screen;

namespace {

// Collects ticks until it has `wanted`, then lets the test go on.
class TickRecorder {
public:
    explicit TickRecorder(size_t wanted) : wanted_(wanted) {}
    // Called on the link's thread. The link keeps ticking until it is stopped, so surplus ticks
    // are dropped; the size then stays at wanted_ and the condition in wait stays true.
    void record(const DisplayLink::Tick& tick) {
        std::lock_guard guard(mutex_);
        if (ticks_.size() < wanted_) ticks_.push_back(tick);
        if (ticks_.size() == wanted_) done_.notify_all();
    }
    std::vector<DisplayLink::Tick> wait() {
        std::unique_lock guard(mutex_);
        // The condition is checked before sleeping, so ticks that all came before this call are
        // not missed. There is no time limit.
        done_.wait(guard, [&] { return ticks_.size() == wanted_; });
        return ticks_;
    }

private:
    const size_t wanted_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<DisplayLink::Tick> ticks_;
};

}  // namespace

TEST(DisplayLinkTest, OnASimulatedClockTheLinkRunsExactPeriodsBackToBack) {
    auto clock = std::make_shared<ManualClock>(1000.0);
    // Declared before the link and so destroyed after it, since the callback refers to it.
    TickRecorder recorder(600);
    DisplayLink link(60, [&](const DisplayLink::Tick& tick) { recorder.record(tick); }, clock);
    ASSERT_EQ(link.start(), platform::display::kDisplaySuccess);
    std::vector<DisplayLink::Tick> ticks = recorder.wait();
    EXPECT_EQ(link.stop(), platform::display::kDisplaySuccess);
    EXPECT_FALSE(link.isRunning());
    for (size_t i = 0; i < ticks.size(); ++i) {
        ASSERT_EQ(ticks[i].frame, i);
        // The first tick is due one period after the start: frame 0 at 1000 + 1/60, frame 59 at
        // 1001. Deadlines follow from the frame count, so rounding does not pile up over 600
        // frames.
        ASSERT_DOUBLE_EQ(ticks[i].deadline, 1000.0 + double(i + 1) / 60.0) << "frame " << i;
        ASSERT_EQ(ticks[i].now, ticks[i].deadline);
    }
    EXPECT_EQ(link.skippedFrames(), 0u);
}

TEST(DisplayLinkTest, RatesOfZeroOrLessRunAtSixtyHertz) {
    // NaN compares false with everything, so a test for zero or less alone would let it through.
    // The callbacks can be empty because these links are not started.
    for (double rate : {0.0, -5.0, std::nan("")}) EXPECT_DOUBLE_EQ(DisplayLink(rate, {}).period(), 1.0 / 60) << rate;
    EXPECT_DOUBLE_EQ(DisplayLink(75, {}).period(), 1.0 / 75);
}

TEST(DisplayLinkTest, DeadlinesMissedByAnOverrunningCallbackAreSkippedKeepingThePhase) {
    auto clock = std::make_shared<ManualClock>(0.0);
    const double period = 1.0 / 50;
    TickRecorder recorder(4);
    DisplayLink link(50, [&](const DisplayLink::Tick& tick) {
        // Frame 2 is due at 3 periods, 0.06; the advance of 0.07 moves the clock to 0.13, or 6.5
        // periods. The deadlines at 4, 5 and 6 periods have passed, so the next tick is frame 6 at
        // 7 periods, 0.14.
        if (tick.frame == 2) clock->advance(3.5 * period);  // this frame takes three and a half periods
        recorder.record(tick);
    }, clock);
    ASSERT_EQ(link.start(), platform::display::kDisplaySuccess);
    std::vector<DisplayLink::Tick> ticks = recorder.wait();
    link.stop();
    EXPECT_EQ(ticks[3].frame, 6u) << "frames 3, 4 and 5 were due while frame 2 ran";
    EXPECT_NEAR(ticks[3].deadline, 7 * period, 1e-12);
    EXPECT_EQ(link.skippedFrames(), 3u);
}

TEST(DisplayLinkTest, StartAndStopAnswerStatusesAndTheLinkCannotStopItself) {
    auto clock = std::make_shared<ManualClock>();
    TickRecorder recorder(3);
    std::vector<int> stopFromCallback;
    std::unique_ptr<DisplayLink> link;
    // The callback takes link by reference because the pointer is not set until make_unique
    // returns. It is first used after start, when it is.
    link = std::make_unique<DisplayLink>(60, [&](const DisplayLink::Tick& tick) {
        // Written on the link's thread without a lock; the recorder's mutex, taken later in the
        // same callback, makes it visible to the test thread after wait.
        if (tick.frame == 0) stopFromCallback.push_back(link->stop());
        // Thrown before the tick is recorded, so the three recorded frames are 0, 2 and 3.
        if (tick.frame == 1) throw std::runtime_error("frame failed");
        recorder.record(tick);
    }, clock);
    EXPECT_EQ(link->stop(), platform::display::kDisplayNotRunning);
    pvtest::LogCapture log;
    ASSERT_EQ(link->start(), platform::display::kDisplaySuccess);
    EXPECT_EQ(link->start(), platform::display::kDisplayAlreadyRunning);
    std::vector<DisplayLink::Tick> ticks = recorder.wait();
    EXPECT_EQ(link->stop(), platform::display::kDisplaySuccess);
    EXPECT_EQ(stopFromCallback, (std::vector<int>{platform::display::kDisplayWrongThread}));
    EXPECT_EQ(ticks[1].frame, 2u) << "the link goes on after a callback throws";
    EXPECT_TRUE(log.contains("frame failed"));
    EXPECT_TRUE(log.contains("stop called from the link's own thread"));

    // A stopped link starts again.
    TickRecorder again(1);
    DisplayLink second(60, [&](const DisplayLink::Tick& tick) { again.record(tick); }, clock);
    ASSERT_EQ(second.start(), platform::display::kDisplaySuccess);
    again.wait();
    EXPECT_EQ(second.stop(), platform::display::kDisplaySuccess);
    EXPECT_EQ(second.start(), platform::display::kDisplaySuccess);
    EXPECT_EQ(second.stop(), platform::display::kDisplaySuccess);
}

TEST(DisplayLinkTest, ALinkForADisplayTakesItsRefreshRateAndAnUnknownDisplayIsRefused) {
    // Display 7 reports a rate of 0 and falls back to 60 Hz, while display 8 gives its own 75. Id
    // 9 is in neither entry.
    platform::display::setScreenSourceForTesting([] {
        return std::vector<Screen>{{7, "virtual", platform::Rect::make(0, 0, 1920, 1080), 0},
                                   {8, "projector", platform::Rect::make(1920, 0, 1280, 720), 75}};
    });
    int status = 1;
    auto sixty = DisplayLink::makeForDisplay(7, {}, &status);
    ASSERT_NE(sixty, nullptr);
    EXPECT_EQ(status, platform::display::kDisplaySuccess);
    EXPECT_DOUBLE_EQ(sixty->period(), 1.0 / 60);
    EXPECT_DOUBLE_EQ(DisplayLink::makeForDisplay(8, {}, &status)->period(), 1.0 / 75);
    pvtest::LogCapture log;
    EXPECT_EQ(DisplayLink::makeForDisplay(9, {}, &status), nullptr);
    EXPECT_EQ(status, platform::display::kDisplayBadParameter);
    EXPECT_TRUE(log.contains("no attached display has the id 9"));
    // The source is global; left in place, later tests would see these two displays.
    platform::display::setScreenSourceForTesting({});
}
