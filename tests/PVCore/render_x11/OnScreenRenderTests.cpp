// The renderer's display classes on a real (virtual) X server: the suite runs under xvfb-run at
// 1920 x 1080, where the display reports no refresh rate and has no gamma tables.
#include <PVCore/render/PVDisplay.h>
#include <PVCore/render/PVFullScreenWindow.h>
#include <PVCore/render/VQDisplayFade.h>

#include <Platform/app/Application.h>
#include <Platform/foundation/RunLoop.h>
#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>

using platform::app::Application;

namespace {

// Video is initialised once for the whole suite, and SetUp then gives the test its own copy of the
// first screen listed. A fatal failure in SetUp skips the test body, so front() is never taken
// from an empty list and no test runs with an unset screen.
class OnScreenTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Application::initializeVideo(), 0); }
    void SetUp() override {
        auto screens = platform::display::screens();
        ASSERT_FALSE(screens.empty());
        screen = screens.front();
    }
    platform::display::Screen screen;
};

}  // namespace

TEST_F(OnScreenTest, TheVirtualScreenRefreshesAtSixtyHertzInSRGB) {
    EXPECT_EQ(screen.refreshRate, 0);
    // The screen's own field stays 0; the 60 is what refreshRateForScreen gives in its place.
    EXPECT_EQ(PVDisplay::refreshRateForScreen(screen), 60.0);
    EXPECT_EQ(PVDisplay::displayForScreen(screen), screen.displayID);
    auto space = PVDisplay::colorSpaceForScreen(screen);
    ASSERT_NE(space, nullptr);
    EXPECT_TRUE(space->isSRGB());
}

TEST_F(OnScreenTest, AFadeOfTheVirtualScreenReportsUnsupportedAndCompletes) {
    pvtest::LogCapture log;
    auto fade = VQDisplayFade::make(screen, platform::Color::rgb(0, 0, 0));
    EXPECT_FALSE(fade->isGammaSupported());
    EXPECT_TRUE(log.contains("has no gamma tables"));
    // Atomic, so that the loop's condition may read the flag whichever thread runs the completion.
    std::atomic<bool> completed = false;
    fade->fadeoutWithDuration(0.05, [&] { completed = true; });
    // The wait ends as soon as the flag is set; 10 is just the limit for a completion that does
    // not come.
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return completed.load(); }, 10));
}

TEST_F(OnScreenTest, TheFullScreenWindowCoversItsScreenAndBecomesKey) {
    auto window = PVFullScreenWindow::makeWithContentRect(
        platform::Rect::make(0, 0, screen.bounds.size.width, screen.bounds.size.height), screen);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->frame(), screen.bounds);
    window->setLevel(platform::app::WindowLevel::ScreenSaver);
    window->makeKeyAndOrderFront();
    EXPECT_TRUE(window->isKeyWindow());
    window->close();
}
