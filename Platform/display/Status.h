#pragma once
// Statuses of the display services, in the classic style: 0 success, negative failures. (Prefixed
// names: Xlib defines `Status` and `Success` as macros.)
namespace platform::display {

enum DisplayStatus : int {
    kDisplaySuccess = 0,
    kDisplayBadParameter = -50,   // an unknown display id, a value out of range
    kDisplayAlreadyRunning = -1001,
    kDisplayNotRunning = -1002,
    kDisplayWrongThread = -1003,  // asked on a thread that may not ask it (a link stopping itself)
    kDisplayThreadFailed = -1004,
    kDisplayUnsupported = -1005,  // the display has no gamma tables (Xvfb, no X server)
    kDisplayNoVideo = -1006,      // the video system is not running
};

}  // namespace platform::display
