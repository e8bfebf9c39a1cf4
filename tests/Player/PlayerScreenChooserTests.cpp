// The screen chooser of pvplayer on two screens: Xorg with the dummy driver, DUMMY0 (1280 x 1024)
// at 0,0 and DUMMY1 (1024 x 768) at 1280,0 (Xvfb's screens all lie at the origin, so SDL cannot
// tell them apart). Skipped where Xorg cannot start (it needs root here).
#include <tests/Player/PlayerSupport.h>

#include <Platform/app/Application.h>
#include <Platform/display/Screen.h>
#include <VQAppKit/VQScreenChooserView.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>

using pvtest::ChildProcess;
using pvtest::readText;

namespace {

constexpr std::array<int, 3> kStageColour = {51, 102, 204};
constexpr std::array<int, 3> kSelectionBlue = {51, 115, 217};
// The chooser window (520 x 400, centred on the first screen) without its toolbar: the map's
// place in it, and the OK button's centre.
constexpr int kWindowX = 640 - 260, kWindowY = 512 - 200;
constexpr double kMapX = 16, kMapY = 36, kMapWidth = 488, kMapHeight = 264;
constexpr int kOKX = 456, kOKY = 375;

class PlayerScreenChooser : public ::testing::Test {
protected:
    void SetUp() override {
        display = pvtest::startDummyXorg(home.path(), R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3000 1200
  EndSubSection
EndSection
)");
        if (display->name().empty()) GTEST_SKIP() << "Xorg with the dummy driver does not start here";
        // The dummy driver's pool has no 1280 x 1024 mode of its own.
        for (std::vector<std::string> command : std::vector<std::vector<std::string>>{
                 {"xrandr", "--newmode", "1280x1024_60.00", "109.00", "1280", "1368", "1496", "1712", "1024", "1027",
                  "1034", "1063", "-hsync", "+vsync"},
                 {"xrandr", "--addmode", "DUMMY0", "1280x1024_60.00"},
                 {"xrandr", "--addmode", "DUMMY1", "1024x768"},
                 {"xrandr", "--output", "DUMMY0", "--mode", "1280x1024_60.00", "--pos", "0x0", "--output", "DUMMY1",
                  "--mode", "1024x768", "--pos", "1280x0"}})
            ASSERT_EQ(runTool(command), 0) << command[1];
        // Whether the video system sees both screens (SDL 2.26 lists only the first on some
        // servers): asked in this process, which runs no other window.
        setenv("DISPLAY", display->name().c_str(), 1);
        ASSERT_EQ(platform::app::Application::initializeVideo(), 0);
        size_t screens = platform::display::screens().size();
        platform::app::Application::shutdownVideo();
        unsetenv("DISPLAY");
        if (screens < 2) GTEST_SKIP() << "the video system lists " << screens << " screen(s) on Xorg's two outputs";
        ASSERT_TRUE(pvtest::saveTwoSlideShow(home / "Show.pvs"));
    }
    std::map<std::string, std::string> environment() const {
        auto environment = pvtest::playerEnvironment(display->name(), home.path());
        environment["ASAN_OPTIONS"] = "detect_leaks=0";
        return environment;
    }
    int runTool(const std::vector<std::string>& command) const {
        ChildProcess tool(command, environment());
        return tool.waitForExit(30).value_or(-1);
    }
    std::unique_ptr<ChildProcess> startPlayer() const {
        return std::make_unique<ChildProcess>(std::vector<std::string>{PV_PLAYER_PATH, (home / "Show.pvs").string()},
                                              environment(), (home / "player-output.txt").string());
    }
    std::string output() const { return readText(home / "player-output.txt"); }
    std::string log() const { return readText(home / "data" / "Velqo" / "Pictorello" / "Logs" / "PictorelloPlayer.log"); }
    std::string defaults() const { return readText(home / "config" / "com.velqo.pvplayer.plist"); }

    // The screen's centre of each screen's rectangle in the chooser, on the desktop.
    std::pair<int, int> screenPointInChooser(size_t index, double dx = 0, double dy = 0) const {
        std::vector<platform::display::Screen> screens = {{1, "DUMMY0", platform::Rect::make(0, 0, 1280, 1024), 60},
                                                          {2, "DUMMY1", platform::Rect::make(1280, 0, 1024, 768), 60}};
        platform::Rect r = VQScreenChooserView::rectsForScreens(screens, {kMapWidth, kMapHeight})[index];
        double x = dx ? r.minX() + dx : r.midX(), y = dy ? r.minY() + dy : r.midY();
        return {kWindowX + int(kMapX + x), kWindowY + int(kMapY + y)};
    }
    bool pixelIs(int x, int y, std::array<int, 3> rgb) const {
        pvtest::Screenshot shot = pvtest::takeScreenshot(display->name());
        if (!shot.ok()) return false;
        std::array<int, 3> pixel = shot.pixel(x, y);
        for (size_t c = 0; c < 3; ++c)
            if (std::abs(pixel[c] - rgb[c]) > 2) return false;
        return true;
    }
    // What the screen shows at the first screen's rectangle and where the windows are, for failures.
    std::string describe() const {
        std::string tree = (home / "tree.txt").string();
        ChildProcess list({"xwininfo", "-root", "-tree"}, environment(), tree);
        list.waitForExit(30);
        auto [x, y] = screenPointInChooser(0, 6, 6);
        pvtest::Screenshot shot = pvtest::takeScreenshot(display->name());
        std::string text = "at " + std::to_string(x) + "," + std::to_string(y);
        if (shot.ok()) {
            auto p = shot.pixel(x, y);
            text += ": " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
        }
        return text + "\n" + readText(tree);
    }
    bool highlighted(size_t index) const {
        auto [x, y] = screenPointInChooser(index, 6, 6);
        return pixelIs(x, y, kSelectionBlue);
    }

    pvtest::TemporaryDirectory home;
    std::unique_ptr<pvtest::VirtualDisplay> display;
};

TEST_F(PlayerScreenChooser, TheChosenScreenPlaysTheShowAndIsRememberedForTheNextLaunch) {
    auto player = startPlayer();
    ASSERT_TRUE(pvtest::pollUntil([&] { return highlighted(0); }, 30)) << "the first screen is highlighted\n" << output() << describe();
    EXPECT_FALSE(highlighted(1));

    auto [sx, sy] = screenPointInChooser(1);
    ASSERT_EQ(runTool({"xdotool", "mousemove", std::to_string(sx), std::to_string(sy), "click", "1"}), 0);
    ASSERT_TRUE(pvtest::pollUntil([&] { return highlighted(1); }, 20));
    ASSERT_EQ(runTool({"xdotool", "mousemove", std::to_string(kWindowX + kOKX), std::to_string(kWindowY + kOKY), "click", "1"}), 0);
    // The show covers the second screen only.
    ASSERT_TRUE(pvtest::pollUntil([&] { return pixelIs(1280 + 512, 384, kStageColour) && pixelIs(2303, 767, kStageColour); }, 30))
        << output();
    EXPECT_FALSE(pixelIs(640, 512, kStageColour));
    EXPECT_FALSE(pixelIs(1279, 384, kStageColour));
    EXPECT_EQ(player->waitForExit(30), 0) << output();
    std::string stored = defaults();
    EXPECT_TRUE(std::regex_search(stored, std::regex("<key>ScreenHasBeenChosen</key>\\s*<true/>"))) << stored;
    EXPECT_TRUE(std::regex_search(stored, std::regex("<key>ScreenCenterX</key>\\s*<real>1792(\\.0*)?</real>"))) << stored;
    EXPECT_TRUE(std::regex_search(stored, std::regex("<key>ScreenCenterY</key>\\s*<real>384(\\.0*)?</real>"))) << stored;
    EXPECT_NE(log().find("showModalWindow index=1 screen=0x"), std::string::npos) << log();

    // The next launch offers the remembered screen; Escape cancels: no show, exit 0.
    auto again = startPlayer();
    ASSERT_TRUE(pvtest::pollUntil([&] { return highlighted(1); }, 30)) << output();
    EXPECT_FALSE(highlighted(0));
    ASSERT_EQ(runTool({"xdotool", "key", "Escape"}), 0);
    EXPECT_EQ(again->waitForExit(20), 0) << output();
    EXPECT_FALSE(pixelIs(1280 + 512, 384, kStageColour));
}

}  // namespace
