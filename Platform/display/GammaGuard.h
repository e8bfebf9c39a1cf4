#pragma once
// GammaGuard: a small process, forked before anything else in the program, that saves the gamma
// table of every CRTC of the X server and writes them back should the program end without saying
// it restored them itself: a crash (whose handlers could deadlock in Xlib) or SIGKILL (which runs
// none) would otherwise leave the screen faded. The guard notices its parent's end by the pipe
// between them closing; it ignores SIGINT, SIGTERM and SIGHUP (a terminal's Ctrl+C reaches the
// whole process group) and exits once its work is done.
//
// Call `start` first in main, while the process has one thread; `finish` after the program has
// restored the tables on its own way out. Both are for the main thread.
namespace platform::display {

class GammaGuard {
public:
    // Forks the guard; false (nothing to guard: no X server, no RandR, fork failed) leaves none.
    static bool start();
    // Tells the guard that the tables are restored; it exits without writing them.
    static void finish();
};

}  // namespace platform::display
