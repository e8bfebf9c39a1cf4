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

namespace platform::app {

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

    // One pass without sleeping; answers whether there was anything to do.
    static bool pumpEvents();
    // Runs passes, sleeping between them, until the condition holds (checked before and after each
    // pass) or `timeoutSeconds` of real time have passed; answers whether it held. For tests and
    // modal loops.
    static bool runUntil(const std::function<bool()>& condition, double timeoutSeconds);
};

}  // namespace platform::app
