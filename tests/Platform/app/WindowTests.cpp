// Windows on a real (virtual) X server: the suite runs under xvfb-run at 1920 x 1080.
#include <Platform/app/Application.h>
#include <Platform/app/Window.h>
#include <Platform/display/GammaRamp.h>
#include <Platform/display/Screen.h>
#include <Platform/foundation/RunLoop.h>
#include <tests/support/LogCapture.h>

#include <epoxy/gl.h>
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <cstdlib>
#include <thread>
#include <vector>

using platform::Color;
using platform::Rect;
using platform::app::Application;
using platform::app::KeyEvent;
using platform::app::MouseEvent;
using AppWindow = platform::app::Window;  // Xlib has a Window type of its own

namespace {

// Keeps a copy of each event it is handed, so that a test can check counts and order once the loop
// has delivered them.
class RecordingResponder : public platform::app::Responder {
public:
    // False means the event was not used here, so it still goes on to keyDown; the key test
    // expects the same four presses in both lists.
    bool performKeyEquivalent(const KeyEvent& event) override {
        equivalents.push_back(event);
        return false;
    }
    bool keyDown(const KeyEvent& event) override {
        keys.push_back(event);
        return true;
    }
    void mouseDown(const MouseEvent& event) override { clicks.push_back(event); }
    std::vector<KeyEvent> equivalents, keys;
    std::vector<MouseEvent> clicks;
};

// A plain window refuses key status, as the first window test checks. This override is the one
// difference that lets makeKeyAndOrderFront give it the keyboard.
class KeyWindow : public AppWindow {
public:
    bool canBecomeKeyWindow() const override { return true; }
};

// The test's own X connection: what the screen shows, and XTest input.
class XServer {
public:
    // A null name makes Xlib take the server from DISPLAY. The result is null when no server
    // answers, so SetUp checks get() before a test body uses the connection.
    XServer() : display_(XOpenDisplay(nullptr)) {}
    ~XServer() {
        if (display_) XCloseDisplay(display_);
    }
    Display* get() const { return display_; }

    // The root window's pixel as floats 0..1.
    std::array<float, 3> rootPixel(int x, int y) const {
        // An image of the root window includes the windows mapped on top of it, so this reads what
        // is on the screen, whichever client drew it.
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
        unsigned long pixel = XGetPixel(image, 0, 0);
        // Takes eight bits per channel with red in the third byte: pixel 0x336699 gives 51, 102
        // and 153 of 255, which is 0.2, 0.4 and 0.6.
        std::array<float, 3> rgb = {((pixel >> 16) & 0xFF) / 255.f, ((pixel >> 8) & 0xFF) / 255.f, (pixel & 0xFF) / 255.f};
        // The image belongs to the caller and has to be freed, after the last read from it.
        XDestroyImage(image);
        return rgb;
    }
    bool rootShows(const std::array<float, 3>& expected) const {
        // The four corners and the centre of a 1920 x 1080 screen. A window that is one row or
        // column short, or shifted, leaves a corner in another colour.
        for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {1919, 0}, {0, 1079}, {1919, 1079}, {960, 540}}) {
            std::array<float, 3> pixel = rootPixel(x, y);
            // A channel may be one eighth-bit step off, plus float rounding: 0.1 is 25.5 of 255,
            // so a server may show 25 or 26 and both have to pass.
            for (int c = 0; c < 3; ++c)
                if (std::abs(pixel[size_t(c)] - expected[size_t(c)]) > 1.0f / 255 + 1e-6f) return false;
        }
        return true;
    }
    // XTest presses physical keys, not symbols, so the symbol is first turned into the key code
    // that carries it. Shift has to be asked for separately.
    void typeKey(KeySym symbol, bool shift = false) const {
        KeyCode code = XKeysymToKeycode(display_, symbol);
        KeyCode shiftCode = XKeysymToKeycode(display_, XK_Shift_L);
        // Shift goes down before the key and up after it, so that the press is reported with Shift
        // held. Left down, it would alter the keys typed next.
        if (shift) XTestFakeKeyEvent(display_, shiftCode, True, 0);
        XTestFakeKeyEvent(display_, code, True, 0);
        XTestFakeKeyEvent(display_, code, False, 0);
        if (shift) XTestFakeKeyEvent(display_, shiftCode, False, 0);
        // Xlib queues requests on the client side and nothing here waits for a reply. Without the
        // flush the events could stay in the queue while the test waits for them.
        XFlush(display_);
    }
    // The button events carry no position, so the pointer is moved first. Coordinates are those of
    // X, with y counted down from the top.
    void click(int x, int y) const {
        XTestFakeMotionEvent(display_, 0, x, y, 0);
        XTestFakeButtonEvent(display_, 1, True, 0);
        XTestFakeButtonEvent(display_, 1, False, 0);
        XFlush(display_);
    }

private:
    Display* display_;
};

class WindowTest : public testing::Test {
protected:
    // Runs once, before the first test of the suite, so all its tests share one started video
    // system.
    static void SetUpTestSuite() { ASSERT_EQ(Application::initializeVideo(), 0); }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the bodies use x and
        // screens[0] without checks of their own.
        ASSERT_NE(x.get(), nullptr) << "the suite runs under xvfb-run";
        screens = platform::display::screens();
        ASSERT_EQ(screens.size(), 1u);
    }
    XServer x;
    std::vector<platform::display::Screen> screens;
};

}  // namespace

TEST_F(WindowTest, XvfbHasOneScreenWithoutRefreshRateOrGammaTables) {
    const auto& screen = screens[0];
    EXPECT_EQ(screen.bounds, Rect::make(0, 0, 1920, 1080));
    EXPECT_EQ(screen.refreshRate, 0);
    EXPECT_NE(screen.displayID, 0u);
    EXPECT_FALSE(screen.name.empty());
    platform::display::GammaRamp ramp;
    EXPECT_EQ(platform::display::readGammaRamp(screen.displayID, ramp), platform::display::kDisplayUnsupported);
    // With one screen attached, its id plus 1000 belongs to no display. An unknown id is a bad
    // parameter, while a known display without tables is unsupported.
    EXPECT_EQ(platform::display::readGammaRamp(screen.displayID + 1000, ramp), platform::display::kDisplayBadParameter);
    EXPECT_TRUE(platform::display::iccProfileForScreen(screen).empty());
}

TEST_F(WindowTest, TheWindowCoversTheScreenInItsBackgroundAndDrawsFromAnotherThread) {
    auto window = AppWindow::make(screens[0].bounds);
    ASSERT_NE(window, nullptr);
    window->setLevel(platform::app::WindowLevel::ScreenSaver);
    window->setBackgroundColor(Color::rgb(0.2, 0.4, 0.6));
    window->makeKeyAndOrderFront();
    EXPECT_TRUE(window->isVisible());
    // The server paints in its own time, so the pixels are polled while the loop runs, and 10
    // limits the wait.
    EXPECT_TRUE(Application::runUntil([&] { return x.rootShows({0.2f, 0.4f, 0.6f}); }, 10));
    EXPECT_FALSE(window->isKeyWindow()) << "a plain borderless window does not become key";

    // An exposure that arrives late (a loaded X server) repaints the background over the frame, as
    // it should; the frame is then drawn again, as a display link would.
    bool shown = false;
    for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
        // Joined at once, so the locals captured by reference outlive the thread and the context
        // is unlocked again before this thread polls the screen.
        std::thread([&] {
            auto& context = *window->context();
            // ASSERT returns from the lambda alone: after a failed lock nothing is drawn or
            // unlocked, the test is marked failed and the loop goes on.
            ASSERT_TRUE(context.lockAndMakeCurrent());
            glClearColor(0.8f, 0.1f, 0.3f, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            context.flushBuffer();
            context.unlock();
        }).join();
        shown = Application::runUntil([&] { return x.rootShows({0.8f, 0.1f, 0.3f}); }, 4);
    }
    EXPECT_TRUE(shown);
    window->close();
    // The context can still be reached after close, but it reports itself invalid.
    EXPECT_FALSE(window->context()->isValid());
}

TEST_F(WindowTest, KeysReachTheResponderOfAKeyWindowAndClicksArriveWithYUpwards) {
    auto window = AppWindow::make<KeyWindow>(screens[0].bounds);
    ASSERT_NE(window, nullptr);
    auto responder = std::make_shared<RecordingResponder>();
    window->setFirstResponder(responder);
    window->setBackgroundColor(Color::rgb(0, 1, 0));
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(window->isKeyWindow());
    // Faked input goes to whatever window is on the screen, so the test waits until the green
    // shows before it clicks or types.
    ASSERT_TRUE(Application::runUntil([&] { return x.rootShows({0, 1, 0}); }, 10));

    // X counts 1000 down from the top; the event counts up from the bottom, so its y is 1080 -
    // 1000 = 80.
    x.click(100, 1000);
    x.typeKey(XK_a);
    x.typeKey(XK_Escape);
    x.typeKey(XK_Left);
    x.typeKey(XK_equal, true);
    // The input travels from this connection through the server to the window's own, so it arrives
    // later. The assertion also guards the indexing below.
    ASSERT_TRUE(Application::runUntil([&] { return responder->keys.size() == 4 && responder->clicks.size() == 1; }, 10))
        << responder->keys.size() << " keys, " << responder->clicks.size() << " clicks";
    EXPECT_EQ(responder->keys[0].keyCode, 0x00);
    EXPECT_EQ(responder->keys[0].characters, "a");
    EXPECT_EQ(responder->keys[1].keyCode, 0x35);
    EXPECT_EQ(responder->keys[1].charactersIgnoringModifiers, "\x1b");
    EXPECT_EQ(responder->keys[2].keyCode, 0x7B);
    EXPECT_EQ(responder->keys[2].charactersIgnoringModifiers, "\xEF\x9C\x82") << "U+F702";
    EXPECT_EQ(responder->keys[3].keyCode, 0x18);
    EXPECT_EQ(responder->keys[3].charactersIgnoringModifiers, "+") << "Shift applies, as on a keyboard layout";
    EXPECT_EQ(responder->keys[3].modifierFlags, platform::app::kModifierShift);
    EXPECT_EQ(responder->equivalents.size(), 4u) << "each key is offered as a key equivalent first";
    EXPECT_EQ(responder->clicks[0].location.x, 100);
    EXPECT_EQ(responder->clicks[0].location.y, 80);

    // A window that cannot become key passes no keys on.
    auto plain = AppWindow::make(Rect::make(0, 0, 64, 64));
    ASSERT_NE(plain, nullptr);
    auto ignored = std::make_shared<RecordingResponder>();
    plain->setFirstResponder(ignored);
    plain->makeKeyAndOrderFront();
    // Handed over directly, without the X server, so the outcome depends on the window's own rule
    // and not on where the keyboard focus is.
    plain->handleKeyDown(KeyEvent{"a", "a", 0, 0, false});
    EXPECT_TRUE(ignored->keys.empty());
    plain->close();
    window->close();
}

// Runs in a child process, because it changes the environment, needs video not yet started and
// ends with exit.
TEST(ApplicationDeathTest, WithoutAnXServerVideoReportsAStatusAndALogLine) {
    // This style runs the test binary afresh for the child instead of going on from a fork, so no
    // threads or video state come over from the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code carries the verdict out of the child: 0 needs the status, the log line and the
    // refused window together, and anything else gives 1.
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            setenv("SDL_VIDEODRIVER", "x11", 1);
            pvtest::LogCapture log;
            int status = Application::initializeVideo();
            bool windowRefused = AppWindow::make(Rect::make(0, 0, 10, 10)) == nullptr;
            std::exit(status == platform::display::kDisplayNoVideo && log.contains("video does not start") &&
                              windowRefused
                          ? 0
                          : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(WindowTest, TheApplicationLoopRunsTimersAndPostedBlocksUntilTerminatedFromAnyThread) {
    auto& loop = platform::RunLoop::main();
    bool timerFired = false;
    // Declared outside the timer's block so that it can be joined after the loop ends; destroying
    // a thread that is still joinable ends the process.
    std::thread terminator;
    loop.scheduleTimer(0.01, false, [&] {
        timerFired = true;
        terminator = std::thread([] { Application::terminate(3); });
    });
    // Returns the code given to terminate, here from a thread other than the one running the loop.
    EXPECT_EQ(Application::run(), 3);
    terminator.join();
    EXPECT_TRUE(timerFired);
}
