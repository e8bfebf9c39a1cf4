#pragma once
// Window: a window over a rectangle of the desktop. By default it is borderless (a whole screen,
// without changing its mode) with an OpenGL context of its own, for the full-screen stage. With a
// style that turns OpenGL off it is a titled window drawn in software: its content view tree is
// drawn with Cairo into the window's surface (an image surface over its pixels when they are 32-bit
// XRGB or ARGB, else a copy converted to them), again whenever it is exposed or a view asks, and its
// keys and clicks go to the views. A close request of the window manager reaches the close handler
// of a closable window and is ignored on another (the window manager's close button cannot be
// removed).
//
// Until the content draws, the window shows its background colour. Key-down events go to its first
// responder (performKeyEquivalent first, then keyDown) only while the window is key, and a window
// becomes key only when canBecomeKeyWindow() says so (a borderless window does not by default);
// mouse-down events go to the responder in any case.
//
// Threads: the window is made, shown, changed and closed on the main thread (SDL's video calls stay
// there). Its context may be used from any thread (the display link draws through it) under the
// context's lock; close() waits for that lock, so stop drawing threads before closing. The context
// is double-buffered where the server refuses single buffering: draw, then context()->flushBuffer().
#include <Platform/app/Event.h>
#include <Platform/foundation/Color.h>
#include <Platform/foundation/Geometry.h>
#include <Platform/gl/Context.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::app {

class Responder {
public:
    virtual ~Responder() = default;
    // Answers whether the key was consumed as a key equivalent; asked before keyDown.
    virtual bool performKeyEquivalent(const KeyEvent&) { return false; }
    // Answers whether the key was handled.
    virtual bool keyDown(const KeyEvent&) { return false; }
    virtual void mouseDown(const MouseEvent&) {}
};

enum class WindowLevel { Normal, ScreenSaver };

struct WindowStyle {
    bool openGL = true;     // a borderless window with a context; otherwise titled and drawn in software
    bool closable = false;  // close requests reach the close handler
};

class View;

class Window : public std::enable_shared_from_this<Window> {
public:
    // A window of the class over `frame` (desktop pixels, y downwards), hidden until ordered front.
    // nullptr (logged) when video is not running or no window or context can be made.
    template <class T = Window, class... Args>
    static std::shared_ptr<T> make(const Rect& frame, Args&&... args) {
        auto window = std::make_shared<T>(std::forward<Args>(args)...);
        return window->create(frame) ? window : nullptr;
    }
    // A window of the style over `frame`, hidden until ordered front.
    template <class T = Window, class... Args>
    static std::shared_ptr<T> makeWithStyle(const Rect& frame, WindowStyle style, Args&&... args) {
        auto window = std::make_shared<T>(std::forward<Args>(args)...);
        static_cast<Window&>(*window).style_ = style;
        return window->create(frame) ? window : nullptr;
    }

    Window();
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Software-drawn windows can; borderless ones cannot unless a subclass says so.
    virtual bool canBecomeKeyWindow() const { return !style_.openGL; }

    void setLevel(WindowLevel level);
    void setBackgroundColor(const Color& color);
    Color backgroundColor() const { return backgroundColor_; }
    // The responder that receives the window's key and mouse events (the window keeps it).
    void setFirstResponder(std::shared_ptr<Responder> responder) { firstResponder_ = std::move(responder); }
    const std::shared_ptr<Responder>& firstResponder() const { return firstResponder_; }
    // What the window runs on the main thread when it must be redrawn; without one it clears to the
    // background colour.
    void setDrawHandler(std::function<void()> handler) { drawHandler_ = std::move(handler); }

    // ---- Software-drawn windows ----
    const WindowStyle& style() const { return style_; }
    void setTitle(const std::string& title);
    // A window made closable (or not) after it was made; a close request on one that is not is
    // ignored.
    void setClosable(bool closable) { style_.closable = closable; }
    bool isClosable() const { return style_.closable; }
    // What a close request of a closable window runs (main thread); the window stays open unless
    // the handler closes it.
    void setCloseRequestHandler(std::function<void()> handler) { closeRequestHandler_ = std::move(handler); }
    // The view tree that fills the window (its frame set to the window's size).
    void setContentView(std::shared_ptr<View> view);
    const std::shared_ptr<View>& contentView() const { return contentView_; }
    // Draws the tree again once the current event is handled.
    void setNeedsDisplay();
    // The frame of that size in the middle of a rectangle of the desktop (a screen's bounds), to
    // make a window there: windows are not moved once made, as a window manager may not let them.
    static Rect frameCenteredInRect(Size size, const Rect& area);
    // Shows or hides the window without closing it.
    void orderOut();

    // Shows the window above the others and, when it can become key, gives it the keyboard focus.
    void makeKeyAndOrderFront();
    // Keeps every key press for this window (the system's own shortcuts included) while it has
    // the focus.
    void setKeyboardGrab(bool grab);
    // Redraws it now.
    void display();
    // Hides and destroys the window and its context (waiting for the context's lock).
    void close();

    bool isVisible() const { return visible_; }
    bool isKeyWindow() const { return key_; }
    Rect frame() const { return frame_; }
    const std::shared_ptr<gl::Context>& context() const { return context_; }
    uint32_t windowID() const { return windowID_; }
    // The X connection's descriptor the window's events arrive on, -1 when there is none.
    int eventFileDescriptor() const { return eventFd_; }

    // The application's event dispatch (main thread).
    void handleKeyDown(const KeyEvent& event);
    void handleMouseDown(const MouseEvent& event);
    void handleFocusChange(bool focused);
    void handleExposed();
    void handleCloseRequest();
    // The open window with that id (main thread), or nullptr.
    static std::shared_ptr<Window> windowWithID(uint32_t windowID);
    // The event descriptors of the open windows (main thread), each once.
    static std::vector<int> openEventFileDescriptors();

private:
    bool create(const Rect& frame);
    bool createSoftware(const Rect& frame);
    void drawBackground();
    void drawContent();

    void* window_ = nullptr;  // SDL_Window
    uint32_t windowID_ = 0;
    int eventFd_ = -1;
    Rect frame_;
    Color backgroundColor_ = Color::rgb(0, 0, 0, 1);
    std::shared_ptr<gl::Context> context_;
    std::shared_ptr<Responder> firstResponder_;
    std::function<void()> drawHandler_;
    WindowStyle style_;
    std::function<void()> closeRequestHandler_;
    std::shared_ptr<View> contentView_;
    bool redrawPosted_ = false;
    bool visible_ = false;
    bool key_ = false;
};

}  // namespace platform::app
