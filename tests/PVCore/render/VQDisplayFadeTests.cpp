/*
 * Runs display fades against a backend that records each gamma write with its time, on a manual
 * clock, so that the steps can be examined afterwards. The fixture adds one display with its own
 * tables and installs the backend globally, putting the former one back after each test. A fade
 * without a completion block has finished when its call returns, so its writes are read straight
 * away. With a block, the tests must run the main run loop until the block has been called.
 */
#include <PVCore/render/VQDisplayFade.h>

#include <Platform/foundation/RunLoop.h>
#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>

using platform::display::GammaRamp;
using platform::display::RecordingGammaBackend;

namespace {

class VQDisplayFadeTest : public testing::Test {
protected:
    void SetUp() override {
        saved = GammaRamp::identity();
        // One changed entry is enough to tell the saved tables from the identity, so a fade-in
        // that merely reset the display would fail.
        saved.green[255] = 0.8f;  // a calibrated display's tables, not the identity
        backend->addDisplay(5, saved);
        previous = platform::display::setGammaBackend(backend);
    }
    void TearDown() override { platform::display::setGammaBackend(previous); }

    // Compares all 256 entries exactly, so a fade that only comes close to the colour does not
    // pass.
    static bool showsOnly(const GammaRamp& ramp, float r, float g, float b) {
        for (size_t i = 0; i < 256; ++i)
            if (ramp.red[i] != r || ramp.green[i] != g || ramp.blue[i] != b) return false;
        return true;
    }

    // Must stay declared before the backend, whose initialiser uses it.
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(100.0);
    std::shared_ptr<RecordingGammaBackend> backend = std::make_shared<RecordingGammaBackend>(clock);
    std::shared_ptr<platform::display::GammaBackend> previous;
    GammaRamp saved;
    const platform::display::Screen screen{5, "main", platform::Rect::make(0, 0, 1920, 1080), 60};
    const platform::Color stage = platform::Color::rgb(0.2, 0.4, 0.6);
};

}  // namespace

TEST_F(VQDisplayFadeTest, AHalfSecondFadeOutWritesEveryHundredthOfASecondAndEndsOnTheColour) {
    auto fade = VQDisplayFade::make(screen, stage, clock);
    EXPECT_TRUE(fade->isGammaSupported());
    fade->fadeoutWithDuration(0.5);
    auto writes = backend->writes();
    // Half a second in steps of 0.01 is 50 steps; the range leaves room for the writes at both
    // ends.
    EXPECT_GE(writes.size(), 50u);
    EXPECT_LE(writes.size(), 52u);
    EXPECT_EQ(writes.front().ramp, saved) << "the first step shows the saved tables";
    EXPECT_EQ(writes.front().time, 100.0);
    EXPECT_NEAR(writes[1].time - writes[0].time, 0.01, 1e-9);
    EXPECT_TRUE(showsOnly(writes.back().ramp, 0.2f, 0.4f, 0.6f));
    // Half-way the tables lie half-way between the saved ones and the colour.
    const auto& middle = writes[25].ramp;
    // Write 25 comes 0.25 s into the fade. Red goes from 1.0 to 0.2, so half-way it is 0.6.
    EXPECT_NEAR(middle.red[255], 0.5f * 1.0f + 0.5f * 0.2f, 1e-5);
}

TEST_F(VQDisplayFadeTest, AFadeInEndsOnTheSavedTablesWithOrWithoutACompletionBlock) {
    auto fade = VQDisplayFade::make(screen, stage, clock);
    fade->fadeoutWithDuration(0.5);
    fade->fadeinWithDuration(0.05);
    EXPECT_EQ(backend->current(5), saved);

    fade->fadeoutWithDuration(0.5);
    std::atomic<bool> completed = false;
    size_t writesAtCompletion = 0;
    bool onMain = false;
    fade->fadeinWithDuration(0.05, [&] {
        writesAtCompletion = backend->writes().size();
        onMain = platform::RunLoop::isMainThread();
        // Set last, because the wait below ends on it and the other two values are read right
        // after.
        completed = true;
    });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return completed.load(); }, 10));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(writesAtCompletion, backend->writes().size()) << "the block runs after the last write";
    EXPECT_EQ(backend->current(5), saved);
}

TEST_F(VQDisplayFadeTest, AFadeOfDurationZeroWritesTheEndStateAtOnce) {
    auto fade = VQDisplayFade::make(screen, stage, clock);
    fade->fadeoutWithDuration(0);
    auto writes = backend->writes();
    ASSERT_FALSE(writes.empty());
    // The clock has not moved, and this first write already holds the colour: there is no step
    // with the saved tables as in a timed fade.
    EXPECT_EQ(writes.front().time, 100.0);
    EXPECT_TRUE(showsOnly(writes.front().ramp, 0.2f, 0.4f, 0.6f));
}

TEST_F(VQDisplayFadeTest, ADisplayWithoutGammaTablesKeepsOnlyTheTimingAndCompletes) {
    pvtest::LogCapture log;
    // Display 9 was never added to the backend, so it has no tables to save or write.
    auto fade = VQDisplayFade::make({9, "virtual", platform::Rect::make(0, 0, 640, 480), 0}, stage, clock);
    EXPECT_FALSE(fade->isGammaSupported());
    EXPECT_TRUE(log.contains("display 9 has no gamma tables"));
    std::atomic<bool> completed = false;
    fade->fadeoutWithDuration(0.5, [&] { completed = true; });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return completed.load(); }, 10));
    EXPECT_TRUE(backend->writes().empty());
    // The clock started at 100, so the full half second has passed.
    EXPECT_GE(clock->now(), 100.5) << "the steps were timed all the same";
}
