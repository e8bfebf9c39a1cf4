#pragma once
// Application: the main thread's application loop. It starts SDL's video (X threads first, every
// OpenGL context through EGL), hands key, mouse, focus and expose events to the windows, re-reads
// the screens after display events, and runs the main run loop's blocks and timers. Between passes
// it sleeps in poll() on the run loop's wake-up descriptor and the windows' X connection, with the
// next timer as time-out (at most 10 ms, since another thread's GL calls on the window's
// connection can read pending events off the socket without waking the loop).
//
// Main thread only, except terminate().
#include <functional>
#include <memory>
#include <string>

namespace platform::app {

class Window;

// How a modal session ended.
enum class ModalResponse { Stop, Abort };

class Application {
public:
    // Starts video once; 0, or a status (platform::display::kDisplayNoVideo, logged) when there is no
    // X server or video driver.
    static int initializeVideo();
    static bool isVideoRunning();
    // Stops video (close every window first).
    static void shutdownVideo();

    // Runs the loop until terminate() and answers its status.
    static int run();
    // Ends run() after the current pass; thread-safe.
    static void terminate(int status = 0);
    // What a quit request of the window system (the last window closed) runs on the main thread in
    // place of terminate(0); an empty function restores terminate(0).
    static void setQuitRequestHandler(std::function<void()> handler);

    // The name of the running video driver ("x11", "wayland", "offscreen"), empty when none.
    static const char* videoDriverName();
    // The video system's last error text.
    static const char* lastVideoError();
    // Hides or shows the mouse cursor over the application's windows.
    static void setCursorHidden(bool hidden);
    // Makes the cursor over the windows the picture (width x height pixels, bytes R, G, B, A,
    // premultiplied or not: only the alpha of a transparent cursor matters) with its hot spot;
    // false (logged) when the video system refuses it.
    static bool setCursorImage(const unsigned char* rgba, int width, int height, int hotX, int hotY);
    // A modal alert with one "OK" button (the text also goes to stderr); works without video too.
    static void showAlert(const std::string& title, const std::string& message);
    // The system's alert sound (the X server's bell); nothing without a display.
    static void beep();

    // Shows the window and runs the loop until stopModal() or abortModal(); meanwhile the main
    // queue's blocks and timers run and key and mouse events reach only that window (a quit
    // request of the window system is left to its close handler). Sessions nest.
    static ModalResponse runModalForWindow(const std::shared_ptr<Window>& window);
    // End the innermost modal session after the current pass.
    static void stopModal();
    static void abortModal();
    // The window of the innermost modal session, nullptr outside one.
    static std::shared_ptr<Window> modalWindow();

    // One pass without sleeping; answers whether there was anything to do.
    static bool pumpEvents();
    // Runs passes, sleeping between them, until the condition holds (checked before and after each
    // pass) or `timeoutSeconds` of real time have passed; answers whether it held. For tests and
    // modal loops.
    static bool runUntil(const std::function<bool()>& condition, double timeoutSeconds);
};

}  // namespace platform::app
