// The display's gamma tables around a show, on a real X server (Xorg with the dummy video driver:
// Xvfb's tables are not real). Skipped where Xorg cannot start (it needs root here).
#include <tests/Player/PlayerSupport.h>

#include <gtest/gtest.h>
// After gtest: Xlib's macros break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <csignal>
#include <map>

using pvtest::ChildProcess;

namespace {

using Tables = std::vector<std::vector<unsigned short>>;

// Every CRTC's red, green and blue tables, one after the other.
Tables readGamma(const std::string& name) {
    // One connection is opened and closed per call, so each call reads the server's current state.
    // An unreachable display gives an empty result. A CRTC adds three tables, so two CRTCs give
    // six.
    Tables tables;
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return tables;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    for (int i = 0; resources && i < resources->ncrtc; ++i) {
        XRRCrtcGamma* gamma = XRRGetCrtcGamma(display, resources->crtcs[i]);
        if (!gamma) continue;
        for (unsigned short* channel : {gamma->red, gamma->green, gamma->blue})
            tables.emplace_back(channel, channel + gamma->size);
        // The vectors above hold copies, so freeing the library's arrays here leaves the result
        // intact.
        XRRFreeGamma(gamma);
    }
    if (resources) XRRFreeScreenResources(resources);
    XCloseDisplay(display);
    return tables;
}

// An empty list and tables of nothing but zeros both count as not real.
bool hasRealTables(const Tables& tables) {
    for (const auto& table : tables)
        for (unsigned short value : table)
            if (value) return true;
    return false;
}

class PlayerGamma : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running. The tables are read
    // before a player has started, so they can serve as the reference for both tests.
    void SetUp() override {
        display = pvtest::startDummyXorg(home.path(), R"(Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 32768
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1024x768"
  EndSubSection
EndSection
)");
        if (display->name().empty()) GTEST_SKIP() << "Xorg with the dummy driver does not start here";
        original = readGamma(display->name());
        if (!hasRealTables(original)) GTEST_SKIP() << "the dummy driver gives no gamma tables";
        ASSERT_TRUE(pvtest::saveTwoSlideShow(home / "Show.pvs"));
    }
    std::unique_ptr<ChildProcess> startPlayer() {
        auto environment = pvtest::playerEnvironment(display->name(), home.path());
        // With AddressSanitizer's own SIGSEGV handler off, a segfault ends the player by the
        // signal itself, which the crash test needs to see 128 + 11 = 139.
        environment["ASAN_OPTIONS"] = "detect_leaks=0:handle_segv=0";
        return std::make_unique<ChildProcess>(std::vector<std::string>{PV_PLAYER_PATH, (home / "Show.pvs").string()},
                                              environment, (home / "player-output.txt").string());
    }

    // Members are destroyed in reverse order: the display's server is stopped before the directory
    // holding its configuration and log goes.
    pvtest::TemporaryDirectory home;
    std::unique_ptr<pvtest::VirtualDisplay> display;
    Tables original;
};

TEST_F(PlayerGamma, AShowLeavesTheTablesAsItFoundThem) {
    auto player = startPlayer();
    // A player still running after 60 seconds yields an empty optional, which also differs from 0.
    EXPECT_EQ(player->waitForExit(60), 0);
    EXPECT_EQ(readGamma(display->name()), original);
}

TEST_F(PlayerGamma, TheGuardRestoresTheTablesAfterACrashDuringTheStartFade) {
    // Both rounds share one server and one reference, so the second starts properly only because
    // the first waited for the tables to return.
    for (int signal : {SIGSEGV, SIGKILL}) {
        auto player = startPlayer();
        // The start fade has begun once the tables move.
        ASSERT_TRUE(pvtest::pollUntil([&] { return readGamma(display->name()) != original; }, 30, 0.01))
            << "signal " << signal;
        player->signal(signal);
        EXPECT_EQ(player->waitForExit(30), 128 + signal);
        // SIGKILL cannot be caught, so the player cannot restore anything itself then. The tables
        // may return after its exit, hence the polling.
        EXPECT_TRUE(pvtest::pollUntil([&] { return readGamma(display->name()) == original; }, 30))
            << "signal " << signal;
    }
}

}  // namespace
