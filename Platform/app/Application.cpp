#include <Platform/app/Application.h>

#include <Platform/app/Event.h>
#include <Platform/app/Window.h>
#include <Platform/display/Reconfiguration.h>
#include <Platform/display/SleepInhibition.h>
#include <Platform/display/Status.h>
#include <Platform/display/X11Connection.h>
#include <Platform/foundation/Log.h>
#include <Platform/foundation/RunLoop.h>

#include <SDL2/SDL.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::app {

namespace {

std::atomic<bool> gTerminate{false};
// How often terminate() was called: a modal session ends on a call made while it runs.
std::atomic<unsigned> gTerminateCalls{0};
std::atomic<int> gStatus{0};
// Main thread.
std::function<void()> gQuitRequestHandler;

// The running modal sessions, innermost last, each with its answer once it has one (main thread).
struct ModalSession {
    std::weak_ptr<Window> window;
    std::optional<ModalResponse> response;
};
std::vector<ModalSession> gModalSessions;

// Whether input for the window may be delivered: always outside a modal session, else only to its
// window.
bool acceptsInput(const std::shared_ptr<Window>& window) {
    return gModalSessions.empty() || gModalSessions.back().window.lock() == window;
}

// Longest sleep between passes while windows exist (see the header).
constexpr double kMaxSleepSeconds = 0.010;

void dispatchKeyDown(const SDL_KeyboardEvent& key) {
    auto window = Window::windowWithID(key.windowID);
    if (!window || isModifierKey(key.keysym.scancode) || !acceptsInput(window)) return;
    // The text the key typed (with its layout's Shift level) comes as the next event.
    SDL_Event next;
    const char* typed = nullptr;
    if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 && next.type == SDL_TEXTINPUT) {
        SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
        typed = next.text.text;
    }
    window->handleKeyDown(
        keyEventForKeyDown(key.keysym.scancode, key.keysym.sym, key.keysym.mod, key.repeat != 0, typed));
}

void dispatchMouseDown(const SDL_MouseButtonEvent& button) {
    auto window = Window::windowWithID(button.windowID);
    if (!window || !acceptsInput(window)) return;
    MouseEvent event;
    event.location = {double(button.x), window->frame().size.height - double(button.y)};
    event.button = button.button;
    event.clickCount = button.clicks;
    event.modifierFlags = modifierFlagsForKeyModifiers(SDL_GetModState());
    window->handleMouseDown(event);
}

void dispatchWindowEvent(const SDL_WindowEvent& change, bool& displaysChanged) {
    auto window = Window::windowWithID(change.windowID);
    switch (change.event) {
        case SDL_WINDOWEVENT_EXPOSED:
            if (window) window->handleExposed();
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST:
            if (window) window->handleFocusChange(change.event == SDL_WINDOWEVENT_FOCUS_GAINED);
            break;
        case SDL_WINDOWEVENT_CLOSE:
            if (window && acceptsInput(window)) window->handleCloseRequest();
            break;
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
            displaysChanged = true;
            break;
        default:
            break;
    }
}

void waitForEvents(double maxSeconds) {
    std::vector<pollfd> descriptors = {{RunLoop::main().wakeUpFileDescriptor(), POLLIN, 0}};
    std::vector<int> windows = SDL_WasInit(SDL_INIT_VIDEO) ? Window::openEventFileDescriptors() : std::vector<int>{};
    for (int fd : windows) descriptors.push_back({fd, POLLIN, 0});
    double seconds = maxSeconds;
    if (auto timer = RunLoop::main().secondsUntilNextTimer()) seconds = std::min(seconds, *timer);
    if (!windows.empty()) seconds = std::min(seconds, kMaxSleepSeconds);
    int timeout = std::isfinite(seconds) ? int(std::ceil(std::max(seconds, 0.0) * 1000)) : -1;
    poll(descriptors.data(), descriptors.size(), timeout);
}

}  // namespace

int Application::initializeVideo() {
    if (!RunLoop::isMainThread()) {
        logLine("app::Application: video starts on the main thread");
        return display::kDisplayWrongThread;
    }
    if (SDL_WasInit(SDL_INIT_VIDEO)) return display::kDisplaySuccess;
    XInitThreads();
    // Every context through EGL (SDL_VIDEO_X11_FORCE_EGL=1), so that platform::gl adopts window
    // contexts like its own.
    SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
    // Whether the screen saver may run is the sleep inhibitions' decision, not video start's.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // A click that gives the window the focus is a click on the stage all the same.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Software-drawn windows show their pixels through the X server, never through an OpenGL
    // renderer SDL would otherwise make behind their surface.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        logFormat("app::Application: video does not start: %s", SDL_GetError());
        return display::kDisplayNoVideo;
    }
    display::SleepInhibition::apply();
    // Text events give key events the characters their layout types (Shift level included).
    SDL_StartTextInput();
    return display::kDisplaySuccess;
}

bool Application::isVideoRunning() {
    return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

void Application::shutdownVideo() {
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool Application::pumpEvents() {
    bool any = false;
    if (isVideoRunning()) {
        bool displaysChanged = false;
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            any = true;
            switch (event.type) {
                case SDL_KEYDOWN: dispatchKeyDown(event.key); break;
                case SDL_MOUSEBUTTONDOWN: dispatchMouseDown(event.button); break;
                case SDL_WINDOWEVENT: dispatchWindowEvent(event.window, displaysChanged); break;
                case SDL_DISPLAYEVENT: displaysChanged = true; break;
                case SDL_QUIT:
                    // The last window's close request: inside a modal session its window decides.
                    if (!gModalSessions.empty()) break;
                    if (gQuitRequestHandler) gQuitRequestHandler();
                    else terminate(0);
                    break;
                default: break;
            }
        }
        if (displaysChanged) display::rereadScreens();
    }
    return RunLoop::main().pump() || any;
}

int Application::run() {
    gTerminate.store(false);
    while (!gTerminate.load()) {
        pumpEvents();
        if (!gTerminate.load()) waitForEvents(INFINITY);
    }
    return gStatus.load();
}

void Application::terminate(int status) {
    gStatus.store(status);
    gTerminate.store(true);
    gTerminateCalls.fetch_add(1);
    RunLoop::main().post([] {});  // wakes the loop
}

void Application::setQuitRequestHandler(std::function<void()> handler) {
    gQuitRequestHandler = std::move(handler);
}

const char* Application::videoDriverName() {
    const char* name = isVideoRunning() ? SDL_GetCurrentVideoDriver() : nullptr;
    return name ? name : "";
}

const char* Application::lastVideoError() {
    return SDL_GetError();
}

void Application::setCursorHidden(bool hidden) {
    if (isVideoRunning()) SDL_ShowCursor(hidden ? SDL_DISABLE : SDL_ENABLE);
}

bool Application::setCursorImage(const unsigned char* rgba, int width, int height, int hotX, int hotY) {
    if (!isVideoRunning()) return false;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<unsigned char*>(rgba), width, height, 32,
                                                              width * 4, SDL_PIXELFORMAT_RGBA32);
    SDL_Cursor* cursor = surface ? SDL_CreateColorCursor(surface, hotX, hotY) : nullptr;
    if (surface) SDL_FreeSurface(surface);
    if (!cursor) {
        logFormat("app::Application: no cursor of a %d x %d picture: %s", width, height, SDL_GetError());
        return false;
    }
    // The cursor set last stays for the application's life; the one before it goes.
    static SDL_Cursor* current = nullptr;
    SDL_SetCursor(cursor);
    if (current) SDL_FreeCursor(current);
    current = cursor;
    return true;
}

void Application::showAlert(const std::string& title, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), message.c_str(), nullptr) != 0)
        logFormat("app::Application: no alert box: %s", SDL_GetError());
}

void Application::beep() {
    display::X11Connection* x = display::X11Connection::shared();
    if (!x) return;
    std::lock_guard lock(x->mutex);
    XBell(x->display, 0);
    XFlush(x->display);
}

ModalResponse Application::runModalForWindow(const std::shared_ptr<Window>& window) {
    if (!window) return ModalResponse::Abort;
    gModalSessions.push_back({window, std::nullopt});
    size_t depth = gModalSessions.size();
    unsigned terminateCalls = gTerminateCalls.load();
    uint32_t windowID = window->windowID();
    window->makeKeyAndOrderFront();
    // Ends with the session's answer, or without one when the window is closed or the
    // application is told to terminate.
    while (!gModalSessions[depth - 1].response && gTerminateCalls.load() == terminateCalls) {
        if (!pumpEvents()) waitForEvents(INFINITY);
        if (!Window::windowWithID(windowID)) break;
    }
    ModalResponse response = gModalSessions[depth - 1].response.value_or(ModalResponse::Abort);
    gModalSessions.resize(depth - 1);
    return response;
}

void Application::stopModal() {
    if (!gModalSessions.empty()) gModalSessions.back().response = ModalResponse::Stop;
}

void Application::abortModal() {
    if (!gModalSessions.empty()) gModalSessions.back().response = ModalResponse::Abort;
}

std::shared_ptr<Window> Application::modalWindow() {
    return gModalSessions.empty() ? nullptr : gModalSessions.back().window.lock();
}

bool Application::runUntil(const std::function<bool()>& condition, double timeoutSeconds) {
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    while (!condition()) {
        double left = timeoutSeconds - elapsed();
        if (left <= 0) return false;
        if (!pumpEvents()) waitForEvents(std::min(left, kMaxSleepSeconds));
    }
    return true;
}

}  // namespace platform::app
