// Software-drawn windows on the suite's virtual X server: views drawn with Cairo into the window,
// buttons fired by clicks, Return and Escape, close requests of the window manager, and modal
// sessions that keep input to their window while timers run.
#include <Platform/app/Application.h>
#include <Platform/app/Button.h>
#include <Platform/app/Label.h>
#include <Platform/app/View.h>
#include <Platform/app/Window.h>
#include <Platform/foundation/RunLoop.h>

#include <cairo.h>
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>

using platform::Color;
using platform::Rect;
using platform::app::Application;
using platform::app::Button;
using platform::app::ModalResponse;
using platform::app::View;
using platform::app::WindowStyle;
using AppWindow = platform::app::Window;

namespace {

// A view that fills itself with one colour.
class SwatchView : public View {
public:
    SwatchView(const Rect& frame, std::array<double, 3> rgb) : View(frame), rgb_(rgb) {}
    // cairo_paint fills the whole current clip and knows nothing of the frame. The swatch ends at
    // its edges because the view is clipped to them; otherwise the grey beside it would be red
    // too.
    void draw(cairo_t* cr) override {
        cairo_set_source_rgb(cr, rgb_[0], rgb_[1], rgb_[2]);
        cairo_paint(cr);
    }

private:
    std::array<double, 3> rgb_;
};

// The test holds an X connection of its own beside the application's. Through it the test plays
// the user and the window manager, and reads the screen as the server shows it.
class PanelTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Application::initializeVideo(), 0); }
    void SetUp() override { ASSERT_NE(display, nullptr) << "the suite runs under xvfb-run"; }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the display can still
        // be null here.
        if (display) XCloseDisplay(display);
    }

    // A window of 300 x 200, at (100, 100) unless told: grey, a red swatch at its top-left quarter.
    std::shared_ptr<AppWindow> makePanel(const std::string& title, bool closable = false,
                                         Rect frame = Rect::make(100, 100, 300, 200)) {
        auto window = AppWindow::makeWithStyle(frame, WindowStyle{.openGL = false, .closable = closable});
        if (!window) return nullptr;
        window->setTitle(title);
        window->setBackgroundColor(Color::rgb(0.5, 0.5, 0.5));
        auto content = std::make_shared<View>();
        // With the default frame the swatch covers 100 to 249 across and 100 to 199 down on the
        // screen, so the pixel at (110, 110) turns red once the panel is drawn.
        content->addSubview(std::make_shared<SwatchView>(Rect::make(0, 0, 150, 100), std::array<double, 3>{1, 0, 0}));
        window->setContentView(content);
        return window;
    }

    // The X window with that name, found in the root's tree.
    std::optional<::Window> findWindow(const std::string& name) const {
        ::Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
        unsigned count = 0;
        std::optional<::Window> found;
        // Lists the direct children of the root; windows nested deeper are not searched.
        if (!XQueryTree(display, root, &root, &parent, &children, &count)) return found;
        for (unsigned i = 0; i < count && !found; ++i) {
            // Stays null for a window without a name. Otherwise Xlib allocates the string and the
            // caller has to free it, on each turn of the loop.
            char* title = nullptr;
            if (XFetchName(display, children[i], &title) && title && name == title) found = children[i];
            if (title) XFree(title);
        }
        if (children) XFree(children);
        return found;
    }

    // Reads one pixel in screen coordinates, so it sees whichever window lies on top there. The
    // shifts expect red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x808080 gives 128
    // three times.
    std::array<int, 3> rootPixel(int x, int y) const {
        XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
        unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return {int((pixel >> 16) & 0xFF), int((pixel >> 8) & 0xFF), int(pixel & 0xFF)};
    }
    // Two steps of tolerance per channel take up rounding: a grey of 0.5 is 127.5 of 255 and may
    // be stored as 127 or 128.
    bool shows(int x, int y, std::array<int, 3> rgb) const {
        std::array<int, 3> pixel = rootPixel(x, y);
        for (int c = 0; c < 3; ++c)
            if (std::abs(pixel[size_t(c)] - rgb[size_t(c)]) > 2) return false;
        return true;
    }

    // Takes screen coordinates. The pointer moves first because a button event carries no position
    // and lands where the pointer is. XFlush sends the requests off, which Xlib would otherwise
    // keep in its buffer.
    void click(int x, int y) const {
        XTestFakeMotionEvent(display, 0, x, y, 0);
        XTestFakeButtonEvent(display, 1, True, 0);
        XTestFakeButtonEvent(display, 1, False, 0);
        XFlush(display);
    }
    // XTest presses keys by code, so the symbol is looked up in the server's keyboard map first.
    // The key goes to the window that has the input focus, not to the one under the pointer.
    void typeKey(KeySym symbol) const {
        KeyCode code = XKeysymToKeycode(display, symbol);
        XTestFakeKeyEvent(display, code, True, 0);
        XTestFakeKeyEvent(display, code, False, 0);
        XFlush(display);
    }
    // What a window manager's close button sends.
    void requestClose(::Window window) const {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        // The message data is read as 32-bit items, which Xlib holds in longs; hence data.l.
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server delivers the message to the client that created the
        // window, here the application.
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }

    // Opened while the fixture is constructed, before SetUp checks it.
    Display* display = XOpenDisplay(nullptr);
};

}  // namespace

TEST_F(PanelTest, ViewsAreDrawnIntoTheWindowCentredInARectangle) {
    // Half of the space left over goes to each side: (1000 - 300) / 2 = 350 and (600 - 200) / 2 =
    // 200.
    Rect frame = AppWindow::frameCenteredInRect({300, 200}, Rect::make(0, 0, 1000, 600));
    EXPECT_EQ(frame, Rect::make(350, 200, 300, 200));
    auto window = makePanel("pv-panel-draw", false, frame);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->canBecomeKeyWindow());
    EXPECT_EQ(window->context(), nullptr) << "a software window has no GL context";
    // With the window at (350, 200) the point (360, 210) lies 10 pixels inside the swatch. The
    // point (600, 350) lies 250 by 150 inside the window, past the swatch's 150 by 100.
    window->makeKeyAndOrderFront();
    // Red at the swatch, the background beside it.
    EXPECT_TRUE(Application::runUntil([&] { return shows(360, 210, {255, 0, 0}) && shows(600, 350, {128, 128, 128}); }, 20))
        << "red " << rootPixel(360, 210)[0];
    window->close();
}

TEST_F(PanelTest, ButtonsFireOnClicksAndTheirKeysButNotWhenDisabled) {
    auto window = makePanel("pv-panel-buttons");
    ASSERT_NE(window, nullptr);
    int ok = 0, cancel = 0, plain = 0;
    // The role ties a button to a key: Default answers Return and Cancel answers Escape. The third
    // button has no role and is reached by a click.
    auto okButton = std::make_shared<Button>(Rect::make(200, 150, 80, 30), "OK", Button::Role::Default);
    auto cancelButton = std::make_shared<Button>(Rect::make(110, 150, 80, 30), "Cancel", Button::Role::Cancel);
    auto plainButton = std::make_shared<Button>(Rect::make(10, 150, 80, 30), "Other");
    okButton->setAction([&] { ++ok; });
    cancelButton->setAction([&] { ++cancel; });
    plainButton->setAction([&] { ++plain; });
    for (const auto& button : {okButton, cancelButton, plainButton}) window->contentView()->addSubview(button);
    window->makeKeyAndOrderFront();
    // Input sent before the window is on the screen could be lost, so the red swatch is awaited
    // first.
    ASSERT_TRUE(Application::runUntil([&] { return shows(110, 110, {255, 0, 0}); }, 20));

    // The middle of the plain button: 10 + 80 / 2 = 50 across and 150 + 30 / 2 = 165 down, moved
    // by the window's origin of 100.
    click(100 + 50, 100 + 165);
    typeKey(XK_Return);
    typeKey(XK_Escape);
    ASSERT_TRUE(Application::runUntil([&] { return plain == 1 && ok == 1 && cancel == 1; }, 20))
        << plain << " " << ok << " " << cancel;

    okButton->setEnabled(false);
    plainButton->setEnabled(false);
    click(100 + 50, 100 + 165);
    typeKey(XK_Return);
    // Cancel is still enabled, so its key serves as the end mark. Once cancel reaches 2, the click
    // and the Return sent before it have had their turn, and the unchanged counts below mean that
    // they were ignored.
    typeKey(XK_Escape);
    ASSERT_TRUE(Application::runUntil([&] { return cancel == 2; }, 20));
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(plain, 1);
    window->close();
}

TEST_F(PanelTest, CloseRequestsReachOnlyClosableWindows) {
    auto fixed = makePanel("pv-panel-fixed");
    auto closable = makePanel("pv-panel-closable", true);
    ASSERT_TRUE(fixed && closable);
    int fixedRequests = 0, closableRequests = 0;
    fixed->setCloseRequestHandler([&] { ++fixedRequests; });
    closable->setCloseRequestHandler([&] { ++closableRequests; });
    fixed->makeKeyAndOrderFront();
    closable->makeKeyAndOrderFront();
    std::optional<::Window> fixedX, closableX;
    // The names are looked up over the test's own connection, so the loop has to run until the
    // server knows both windows.
    ASSERT_TRUE(Application::runUntil([&] {
        fixedX = findWindow("pv-panel-fixed");
        closableX = findWindow("pv-panel-closable");
        return fixedX && closableX;
    }, 20));
    requestClose(*fixedX);
    requestClose(*closableX);
    ASSERT_TRUE(Application::runUntil([&] { return closableRequests == 1; }, 20));
    // Both messages went out together; the ignored one has arrived too by now.
    Application::runUntil([] { return false; }, 0.2);
    EXPECT_EQ(fixedRequests, 0);
    EXPECT_TRUE(fixed->isVisible());
    fixed->close();
    closable->close();
}

TEST_F(PanelTest, AModalSessionRunsTimersKeepsInputToItsWindowAndAnswersStopOrAbort) {
    // The window spans 1300 to 1599 across and the modal one 100 to 399, so a click on one cannot
    // hit the other.
    auto other = makePanel("pv-panel-other", false, Rect::make(1300, 200, 300, 200));
    ASSERT_NE(other, nullptr);
    int otherClicks = 0;
    // Fills the whole window, so a click anywhere inside it would count.
    auto otherButton = std::make_shared<Button>(Rect::make(0, 0, 300, 200), "Elsewhere");
    otherButton->setAction([&] { ++otherClicks; });
    other->contentView()->addSubview(otherButton);
    other->makeKeyAndOrderFront();

    auto modal = makePanel("pv-panel-modal");
    ASSERT_NE(modal, nullptr);
    auto ok = std::make_shared<Button>(Rect::make(200, 150, 80, 30), "OK", Button::Role::Default);
    ok->setAction([] { Application::stopModal(); });
    modal->contentView()->addSubview(ok);

    // Inside the session: a click on the other window is dropped, then Return stops the session.
    bool timerRan = false;
    // Has to fire while runModalForWindow blocks below; without it nothing would press Return and
    // the session would not end.
    platform::RunLoop::main().scheduleTimer(0.2, false, [&] {
        timerRan = true;
        // The middle of the other window: 1300 + 150 = 1450 across and 200 + 100 = 300 down.
        click(1000 + 450, 300);
        // The condition is never true, so the loop turns for the full time and the click is
        // handled while the session still holds.
        Application::runUntil([] { return false; }, 0.5);
        EXPECT_EQ(Application::modalWindow(), modal);
        typeKey(XK_Return);
    });
    EXPECT_EQ(Application::runModalForWindow(modal), ModalResponse::Stop);
    EXPECT_TRUE(timerRan);
    EXPECT_EQ(otherClicks, 0);
    EXPECT_EQ(Application::modalWindow(), nullptr);

    // Aborted from a block; a terminate request ends a session too.
    platform::RunLoop::main().post([] { Application::abortModal(); });
    // The block was posted before the session began and runs once the session turns the loop.
    EXPECT_EQ(Application::runModalForWindow(modal), ModalResponse::Abort);
    platform::RunLoop::main().post([] { Application::terminate(0); });
    // Inside a session terminate ends just that session: the test goes on and uses the application
    // below.
    EXPECT_EQ(Application::runModalForWindow(modal), ModalResponse::Abort);

    // Outside a session clicks reach the other window again.
    other->makeKeyAndOrderFront();
    click(1000 + 450, 300);
    // Exactly 1 also shows that the click dropped during the session was not kept and delivered
    // late.
    EXPECT_TRUE(Application::runUntil([&] { return otherClicks == 1; }, 20));
    modal->close();
    other->close();
}
