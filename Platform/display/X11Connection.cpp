/*
 * Opens one Xlib connection on first use and reads outputs and root properties through it. A
 * process-wide error handler stores the codes of errors on this connection in an atomic, from
 * which syncAndTakeError collects them. The methods take no lock themselves, so callers hold the
 * mutex across a call or a whole sequence of them.
 */
#include <Platform/display/X11Connection.h>

#include <Platform/foundation/Log.h>

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <atomic>

namespace platform::display {

namespace {

std::atomic<Display*> gOurDisplay{nullptr};
std::atomic<int> gLastError{0};
XErrorHandler gPreviousHandler = nullptr;

int recordError(Display* display, XErrorEvent* event) {
    // Xlib has one error handler per process, so errors of other connections are passed on to the
    // handler that was there before. Only the latest code is kept for ours.
    if (display == gOurDisplay.load()) {
        gLastError.store(event->error_code);
        return 0;
    }
    return gPreviousHandler ? gPreviousHandler(display, event) : 0;
}

}  // namespace

X11Connection* X11Connection::shared() {
    static std::mutex openMutex;
    static X11Connection* connection = nullptr;
    std::lock_guard guard(openMutex);
    // Only a success is remembered; after a failure the next call tries to open the display again.
    if (connection) return connection;
    XInitThreads();
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // 1.2 and 2.0 pass, 1.1 does not.
    if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor) ||
        major < 1 || (major == 1 && minor < 2)) {
        logFormat("display: the X server has no RandR 1.2; no display ids or gamma tables");
        XCloseDisplay(display);
        return nullptr;
    }
    // Set before the handler is installed, so the handler recognises this connection from its
    // first error.
    gOurDisplay.store(display);
    gPreviousHandler = XSetErrorHandler(recordError);
    connection = new X11Connection();  // kept for the process
    connection->display = display;
    return connection;
}

std::vector<X11Output> X11Connection::outputs() {
    std::vector<X11Output> result;
    Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (!resources) return result;
    RROutput primary = XRRGetOutputPrimary(display, root);
    for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (!info) continue;
        // An output whose connection state is unknown still counts; one without a CRTC shows
        // nothing and is left out.
        if (info->connection != RR_Disconnected && info->crtc != 0) {
            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, info->crtc)) {
                X11Output output;
                output.output = resources->outputs[i];
                output.crtc = info->crtc;
                output.name.assign(info->name, size_t(info->nameLen));
                output.bounds = Rect::make(crtc->x, crtc->y, crtc->width, crtc->height);
                output.primary = resources->outputs[i] == primary;
                result.push_back(std::move(output));
                XRRFreeCrtcInfo(crtc);
            }
        }
        XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(resources);
    return result;
}

std::optional<Data> X11Connection::rootProperty(const char* name) {
    // True means the atom is only looked up, not created, so a property name the server has never
    // seen ends here.
    Atom atom = XInternAtom(display, name, True);
    if (atom == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* bytes = nullptr;
    // Profiles are a few kilobytes; 16 MB (in 32-bit units) bounds a hostile property.
    int status = XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 4L << 20, False, AnyPropertyType,
                                    &type, &format, &count, &remaining, &bytes);
    std::optional<Data> result;
    // A property over the limit leaves remaining above 0 and is dropped rather than returned cut
    // short.
    if (status == Success && bytes && format == 8 && remaining == 0 && count > 0) result = Data(bytes, bytes + count);
    // Xlib allocates the buffer even for a value that is then refused.
    if (bytes) XFree(bytes);
    return result;
}

int X11Connection::syncAndTakeError() {
    // Errors arrive asynchronously; the round trip makes sure those of earlier requests have
    // reached the handler before the code is read and cleared.
    XSync(display, False);
    return gLastError.exchange(0);
}

}  // namespace platform::display
