#include <Platform/app/Window.h>

#include <Platform/foundation/Log.h>
#include <Platform/foundation/RunLoop.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <map>

namespace platform::app {

namespace {

// The open windows by SDL window id (main thread).
std::map<uint32_t, std::weak_ptr<Window>>& openWindows() {
    static std::map<uint32_t, std::weak_ptr<Window>> windows;
    return windows;
}

SDL_Window* sdl(void* window) {
    return static_cast<SDL_Window*>(window);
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
    RunLoop::main().post([context = context_, window = window_] {
        if (context) context->invalidate();
        SDL_DestroyWindow(sdl(window));
    });
}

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
        if (window && (context = SDL_GL_CreateContext(window))) break;
        if (window) SDL_DestroyWindow(window);
        window = nullptr;
    }
    if (!window) {
        logFormat("app::Window: no window with an OpenGL context over %s: %s", stringFromRect(frame).c_str(),
                  SDL_GetError());
        return false;
    }
    context_ = gl::Context::adoptCurrent([window] { SDL_GL_MakeCurrent(window, nullptr); },
                                         [context] { SDL_GL_DeleteContext(context); });
    if (!context_) {
        SDL_GL_DeleteContext(context);
        SDL_DestroyWindow(window);
        return false;
    }
    window_ = window;
    windowID_ = SDL_GetWindowID(window);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
        eventFd_ = ConnectionNumber(info.info.x11.display);
    openWindows()[windowID_] = weak_from_this();
    return true;
}

std::shared_ptr<Window> Window::windowWithID(uint32_t windowID) {
    auto it = openWindows().find(windowID);
    return it == openWindows().end() ? nullptr : it->second.lock();
}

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

void Window::display() {
    if (!window_) return;
    if (drawHandler_) drawHandler_();
    else drawBackground();
}

void Window::drawBackground() {
    int width = 0, height = 0;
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

void Window::close() {
    if (!window_) return;
    if (!RunLoop::isMainThread()) {
        logLine("app::Window: close is for the main thread; ignored");
        return;
    }
    openWindows().erase(windowID_);
    context_->invalidate();
    SDL_DestroyWindow(sdl(window_));
    window_ = nullptr;
    visible_ = false;
    key_ = false;
}

void Window::handleKeyDown(const KeyEvent& event) {
    if (!key_ || !firstResponder_) return;
    if (!firstResponder_->performKeyEquivalent(event)) firstResponder_->keyDown(event);
}

void Window::handleMouseDown(const MouseEvent& event) {
    if (firstResponder_) firstResponder_->mouseDown(event);
}

void Window::handleFocusChange(bool focused) {
    key_ = focused && canBecomeKeyWindow();
}

void Window::handleExposed() {
    display();
}

}  // namespace platform::app
