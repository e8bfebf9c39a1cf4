/*
 * Opens SDL windows, with an OpenGL context or drawn in software, and passes their events to a
 * first responder or, failing that, to the content view. create fills in the handles and registers
 * the window by its SDL id, and makeKeyAndOrderFront shows it and draws it at once. Later changes
 * go through setNeedsDisplay, which posts one display to the main run loop. close takes the window
 * out of the registry and frees its handles; a null window_ means not open, and the methods that
 * need the SDL window check it first.
 */
#include <Platform/app/Window.h>

#include <Platform/app/View.h>

#include <Platform/foundation/Log.h>
#include <Platform/foundation/RunLoop.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <cairo.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace platform::app {

namespace {

// The open windows by SDL window id (main thread).
std::map<uint32_t, std::weak_ptr<Window>>& openWindows() {
    // Weak references, so the registry keeps no window alive.
    static std::map<uint32_t, std::weak_ptr<Window>> windows;
    return windows;
}

SDL_Window* sdl(void* window) {
    return static_cast<SDL_Window*>(window);
}

// The descriptor of the X connection the window's events arrive on, -1 without X.
int eventFileDescriptorOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL compares this version with its own and fails the query if it is not filled in.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) return ConnectionNumber(info.info.x11.display);
    return -1;
}

}  // namespace

Window::Window() = default;

Window::~Window() {
    if (!window_) return;
    if (RunLoop::isMainThread()) {
        close();
        return;
    }
    // The last reference went on another thread: the video calls happen on the main thread.
    openWindows().erase(windowID_);
    // The handles are copied because this object is gone when the block runs. The context is
    // invalidated before its window is destroyed.
    RunLoop::main().post([context = context_, window = window_] {
        if (context) context->invalidate();
        SDL_DestroyWindow(sdl(window));
    });
}

// Call it on an object already held by a shared_ptr: the registry stores weak_from_this, which is
// empty otherwise, so lookups by id would find nothing.
bool Window::create(const Rect& frame) {
    if (!RunLoop::isMainThread()) {
        logLine("app::Window: windows are made on the main thread");
        return false;
    }
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        logLine("app::Window: video is not running");
        return false;
    }
    frame_ = frame;
    if (!style_.openGL) return createSoftware(frame);
    // SDL applies these attributes when a window or context is created, so they must be set first.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    // Single buffering first (the stage flushes), double buffering where it is refused.
    for (int doubleBuffer : {0, 1}) {
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, doubleBuffer);
        window = SDL_CreateWindow("", int(frame.minX()), int(frame.minY()), int(frame.size.width),
                                  int(frame.size.height),
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN | SDL_WINDOW_SKIP_TASKBAR);
        // A window whose context fails is destroyed, and the next attempt starts with a new one,
        // since buffering is chosen with the window.
        if (window && (context = SDL_GL_CreateContext(window))) break;
        if (window) SDL_DestroyWindow(window);
        window = nullptr;
    }
    if (!window) {
        logFormat("app::Window: no window with an OpenGL context over %s: %s", stringFromRect(frame).c_str(),
                  SDL_GetError());
        return false;
    }
    // SDL_GL_CreateContext has just made the context current on this thread, which is what is
    // adopted here.
    context_ = gl::Context::adoptCurrent([window] { SDL_GL_MakeCurrent(window, nullptr); },
                                         [context] { SDL_GL_DeleteContext(context); });
    if (!context_) {
        SDL_GL_DeleteContext(context);
        SDL_DestroyWindow(window);
        return false;
    }
    // Members are set only after everything has succeeded, so a failed create leaves window_ null.
    window_ = window;
    windowID_ = SDL_GetWindowID(window);
    eventFd_ = eventFileDescriptorOf(window);
    openWindows()[windowID_] = weak_from_this();
    return true;
}

// The window starts hidden, like the OpenGL one, until makeKeyAndOrderFront.
bool Window::createSoftware(const Rect& frame) {
    SDL_Window* window = SDL_CreateWindow("", int(frame.minX()), int(frame.minY()), int(frame.size.width),
                                          int(frame.size.height), SDL_WINDOW_HIDDEN);
    if (!window) {
        logFormat("app::Window: no window over %s: %s", stringFromRect(frame).c_str(), SDL_GetError());
        return false;
    }
    window_ = window;
    windowID_ = SDL_GetWindowID(window);
    eventFd_ = eventFileDescriptorOf(window);
    openWindows()[windowID_] = weak_from_this();
    return true;
}

std::shared_ptr<Window> Window::windowWithID(uint32_t windowID) {
    auto it = openWindows().find(windowID);
    return it == openWindows().end() ? nullptr : it->second.lock();
}

// Windows can share one X connection, so each descriptor is listed once: three windows on
// descriptor 7 give just 7.
std::vector<int> Window::openEventFileDescriptors() {
    std::vector<int> descriptors;
    for (const auto& [id, weak] : openWindows()) {
        auto window = weak.lock();
        if (window && window->eventFd_ >= 0 &&
            std::find(descriptors.begin(), descriptors.end(), window->eventFd_) == descriptors.end())
            descriptors.push_back(window->eventFd_);
    }
    return descriptors;
}

void Window::setLevel(WindowLevel level) {
    if (window_) SDL_SetWindowAlwaysOnTop(sdl(window_), level == WindowLevel::ScreenSaver ? SDL_TRUE : SDL_FALSE);
}

void Window::setBackgroundColor(const Color& color) {
    backgroundColor_ = color;
}

void Window::makeKeyAndOrderFront() {
    if (!window_) return;
    SDL_ShowWindow(sdl(window_));
    SDL_RaiseWindow(sdl(window_));
    // Set before display, so a setNeedsDisplay made while drawing is not dropped.
    visible_ = true;
    if (canBecomeKeyWindow()) {
        SDL_SetWindowInputFocus(sdl(window_));
        key_ = true;
    }
    display();
}

void Window::setKeyboardGrab(bool grab) {
    if (window_) SDL_SetWindowKeyboardGrab(sdl(window_), grab ? SDL_TRUE : SDL_FALSE);
}

// A draw handler replaces all built-in drawing. Without one, a software window draws its view tree
// and an OpenGL window is just cleared to the background.
void Window::display() {
    if (!window_) return;
    if (drawHandler_) drawHandler_();
    else if (!style_.openGL) drawContent();
    else drawBackground();
}

void Window::setTitle(const std::string& title) {
    if (window_) SDL_SetWindowTitle(sdl(window_), title.c_str());
}

void Window::setContentView(std::shared_ptr<View> view) {
    // The old view is detached before the new one is attached, so setting the same view again
    // still leaves it with its window.
    if (contentView_) contentView_->setWindow(nullptr);
    contentView_ = std::move(view);
    if (contentView_) {
        contentView_->setFrame({{0, 0}, frame_.size});
        contentView_->setWindow(this);
    }
    setNeedsDisplay();
}

void Window::setNeedsDisplay() {
    // Three calls before the run loop gets its turn post one redraw. A window not on screen needs
    // none, as showing it draws it.
    if (!visible_ || redrawPosted_) return;
    redrawPosted_ = true;
    RunLoop::main().post([weak = weak_from_this()] {
        if (auto window = weak.lock()) {
            // Cleared before drawing, so a request made during display posts another redraw. If
            // the window was closed meanwhile, display does nothing.
            window->redrawPosted_ = false;
            window->display();
        }
    });
}

Rect Window::frameCenteredInRect(Size size, const Rect& area) {
    // Rounded down to whole pixels: 401 x 300 in a 1920 x 1080 area at the origin gives x =
    // floor(759.5) = 759 and y = 390.
    return {{std::floor(area.midX() - size.width / 2), std::floor(area.midY() - size.height / 2)}, size};
}

void Window::orderOut() {
    if (!window_) return;
    SDL_HideWindow(sdl(window_));
    visible_ = false;
    key_ = false;
}

void Window::drawContent() {
    // Fetched for each drawing, because SDL replaces the surface when the window is resized.
    SDL_Surface* surface = SDL_GetWindowSurface(sdl(window_));
    if (!surface) {
        logFormat("app::Window: no surface to draw into: %s", SDL_GetError());
        return;
    }
    // Cairo's RGB24 and ARGB32 are 32-bit words in native order: SDL's XRGB8888 and ARGB8888.
    bool direct = surface->format->format == SDL_PIXELFORMAT_RGB888 || surface->format->format == SDL_PIXELFORMAT_ARGB8888;
    cairo_surface_t* target = nullptr;
    if (direct) {
        // The pixel pointer of such a surface is valid only between lock and unlock, so the lock
        // spans all the Cairo drawing.
        if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
        target = cairo_image_surface_create_for_data(static_cast<unsigned char*>(surface->pixels), CAIRO_FORMAT_RGB24,
                                                     surface->w, surface->h, surface->pitch);
    } else {
        // Any other pixel format is drawn into a separate surface and converted afterwards.
        target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, surface->w, surface->h);
    }
    cairo_t* cr = cairo_create(target);
    Color::RGBA rgba = backgroundColor_.rgba().value_or(Color::RGBA{});
    cairo_set_source_rgb(cr, rgba.red, rgba.green, rgba.blue);
    cairo_paint(cr);
    if (contentView_) contentView_->drawTree(cr);
    cairo_destroy(cr);
    // Cairo may hold back drawing, so it is flushed before the pixels are unlocked or converted.
    cairo_surface_flush(target);
    if (direct) {
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    } else {
        SDL_ConvertPixels(surface->w, surface->h, SDL_PIXELFORMAT_RGB888, cairo_image_surface_get_data(target),
                          cairo_image_surface_get_stride(target), surface->format->format, surface->pixels,
                          surface->pitch);
    }
    // In the direct case this frees Cairo's wrapper alone; the pixels belong to SDL.
    cairo_surface_destroy(target);
    SDL_UpdateWindowSurface(sdl(window_));
}

void Window::drawBackground() {
    int width = 0, height = 0;
    // The drawable is measured in pixels, which can differ from the window's size on a
    // high-density display.
    SDL_GL_GetDrawableSize(sdl(window_), &width, &height);
    Color::RGBA rgba = backgroundColor_.rgba().value_or(Color::RGBA{});
    if (context_->lockAndMakeCurrent()) {
        glViewport(0, 0, width, height);
        glClearColor(float(rgba.red), float(rgba.green), float(rgba.blue), float(rgba.alpha));
        glClear(GL_COLOR_BUFFER_BIT);
        context_->flushBuffer();
    }
    context_->unlock();
}

// A second call finds window_ null and returns, so the destructor can call it after an explicit
// close.
void Window::close() {
    if (!window_) return;
    if (!RunLoop::isMainThread()) {
        logLine("app::Window: close is for the main thread; ignored");
        return;
    }
    openWindows().erase(windowID_);
    // The context goes while its window still exists. The content view is kept, but it loses its
    // pointer to the window.
    if (context_) context_->invalidate();
    if (contentView_) contentView_->setWindow(nullptr);
    SDL_DestroyWindow(sdl(window_));
    window_ = nullptr;
    visible_ = false;
    key_ = false;
}

void Window::handleKeyDown(const KeyEvent& event) {
    // A key event that arrives after focus was lost or the window was closed is dropped.
    if (!key_) return;
    // Keeps the window while a view's action closes it.
    auto self = shared_from_this();
    if (firstResponder_) {
        // The responder gets the event as a key equivalent first, and as a plain key press only if
        // it declines that.
        if (!firstResponder_->performKeyEquivalent(event)) firstResponder_->keyDown(event);
    } else if (auto content = contentView_) {
        content->keyDownInTree(event);
    }
}

void Window::handleMouseDown(const MouseEvent& event) {
    auto self = shared_from_this();
    // A first responder gets every button, with the location unflipped; the view tree gets the
    // left button alone.
    if (firstResponder_) {
        firstResponder_->mouseDown(event);
    } else if (auto content = contentView_; content && event.button == 1) {
        // Views count from the top-left corner.
        Point local;
        // The event counts y from the bottom: in a window 600 high, y = 590 becomes 10 from the
        // top.
        if (View* view = content->hitTest({event.location.x, frame_.size.height - event.location.y}, local))
            view->mouseDown(local);
    }
}

void Window::handleCloseRequest() {
    if (!style_.closable) return;
    // The handler may drop the last outside reference to the window, so one is held until it
    // returns.
    auto self = shared_from_this();
    if (closeRequestHandler_) closeRequestHandler_();
}

void Window::handleFocusChange(bool focused) {
    // A window that cannot become key stays without key status even when the system gives it
    // focus.
    key_ = focused && canBecomeKeyWindow();
}

void Window::handleExposed() {
    display();
}

}  // namespace platform::app
