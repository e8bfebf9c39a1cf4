#pragma once
// The display services' own connection to the X server, for the RandR outputs (display ids), CRTC
// gamma tables and root-window properties. Fades write gamma tables from background threads, so
// the connection is separate from the video system's and every use holds `mutex`. X errors on it
// are recorded instead of ending the process. Not a public header.
#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/Types.h>

#include <X11/Xlib.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::display {

struct X11Output {
    unsigned long output = 0;  // RROutput
    unsigned long crtc = 0;    // RRCrtc
    std::string name;
    Rect bounds;
    bool primary = false;
};

class X11Connection {
public:
    // The process's connection, opened at the first call; nullptr when there is no X server (or no
    // RandR 1.2), asked again at most once per call after a failure.
    static X11Connection* shared();

    std::mutex mutex;
    Display* display = nullptr;

    // Under `mutex`: the connected outputs that show a picture.
    std::vector<X11Output> outputs();
    // Under `mutex`: the bytes of a root-window property of type CARDINAL/8 bits, or nothing.
    std::optional<Data> rootProperty(const char* name);
    // Under `mutex`: waits for the server to handle what was sent; answers the X error code that came
    // back since the last call (0: none).
    int syncAndTakeError();

private:
    X11Connection() = default;
};

}  // namespace platform::display
