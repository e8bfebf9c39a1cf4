/*
 * Forks a helper process that copies the gamma tables and then waits on a pipe for its parent's
 * word. start holds the parent back until the helper reports through a second pipe. finish sends
 * the word and closes the first pipe; if that pipe ends without the full word, the helper writes
 * the tables back. gGuardPipe, the parent's write end, links the two calls and must stay open
 * between them.
 */
#include <Platform/display/GammaGuard.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace platform::display {

namespace {

constexpr char kDone[] = "done";
int gGuardPipe = -1;

struct SavedGamma {
    RRCrtc crtc;
    XRRCrtcGamma* gamma;
};

// The tables of every CRTC that has real ones (Xvfb's virtual CRTCs report all zeros).
std::vector<SavedGamma> saveAll(Display* display) {
    std::vector<SavedGamma> saved;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    if (!resources) return saved;
    for (int i = 0; i < resources->ncrtc; ++i) {
        XRRCrtcGamma* gamma = XRRGetCrtcGamma(display, resources->crtcs[i]);
        if (!gamma) continue;
        bool allZero = true;
        for (int k = 0; k < gamma->size && allZero; ++k) allZero = !gamma->red[k] && !gamma->green[k] && !gamma->blue[k];
        if (gamma->size < 2 || allZero) {
            XRRFreeGamma(gamma);
            continue;
        }
        saved.push_back({resources->crtcs[i], gamma});
    }
    XRRFreeScreenResources(resources);
    return saved;
}

[[noreturn]] void runGuard(int readEnd, int readyEnd) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal, SIG_IGN);
    // No X error ends the guard before its work.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* display = XOpenDisplay(nullptr);
    std::vector<SavedGamma> saved;
    if (display) saved = saveAll(display);
    // The parent goes on only once the tables it may change are saved.
    char ready = saved.empty() ? '0' : '1';
    [[maybe_unused]] ssize_t written = write(readyEnd, &ready, 1);
    close(readyEnd);
    char message[sizeof kDone] = {};
    size_t got = 0;
    // A read may return part of the word or be interrupted, so reading goes on until four bytes
    // are in. A result of 0 means every write end is closed, which is how the parent's death
    // shows.
    while (got < sizeof kDone - 1) {
        ssize_t n = read(readEnd, message + got, sizeof kDone - 1 - got);
        if (n > 0) got += size_t(n);
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    bool done = got == sizeof kDone - 1 && std::memcmp(message, kDone, got) == 0;
    if (!done && display) {
        for (const SavedGamma& entry : saved) XRRSetCrtcGamma(display, entry.crtc, entry.gamma);
        // Waits until the server has handled the requests, which Xlib may still be buffering.
        XSync(display, False);
    }
    for (const SavedGamma& entry : saved) XRRFreeGamma(entry.gamma);
    if (display) XCloseDisplay(display);
    // _exit skips the exit handlers and unflushed stdio buffers inherited from the parent, which
    // would otherwise take effect in both processes.
    _exit(0);
}

}  // namespace

bool GammaGuard::start() {
    if (gGuardPipe >= 0) return true;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    int guardPipe[2], readyPipe[2];
    // Close-on-exec keeps a program the parent launches from holding the write end open and so
    // hiding the parent's end from the guard.
    if (pipe2(guardPipe, O_CLOEXEC) != 0) return false;
    if (pipe2(readyPipe, O_CLOEXEC) != 0) {
        close(guardPipe[0]);
        close(guardPipe[1]);
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {guardPipe[0], guardPipe[1], readyPipe[0], readyPipe[1]}) close(fd);
        return false;
    }
    if (pid == 0) {
        // With its own copy of the write end open, the guard would never read end of file.
        close(guardPipe[1]);
        close(readyPipe[0]);
        // Only the guard's own descriptors stay: the parent's output files and sockets are not its own.
        runGuard(guardPipe[0], readyPipe[1]);
    }
    close(guardPipe[0]);
    // With this copy closed, a guard that dies before reporting ends the read below with 0 bytes,
    // and `ready` stays '0'.
    close(readyPipe[1]);
    char ready = '0';
    ssize_t n;
    do n = read(readyPipe[0], &ready, 1);
    while (n < 0 && errno == EINTR);
    close(readyPipe[0]);
    gGuardPipe = guardPipe[1];
    return ready == '1';
}

void GammaGuard::finish() {
    if (gGuardPipe < 0) return;
    [[maybe_unused]] ssize_t written = write(gGuardPipe, kDone, sizeof kDone - 1);
    close(gGuardPipe);
    gGuardPipe = -1;
}

}  // namespace platform::display
