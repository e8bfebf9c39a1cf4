#pragma once
// Display reconfiguration: listeners hear (display id, flags) for every display that was added,
// removed, moved or changed its mode: first each changed display with kBeginConfiguration, then each
// again with what changed. The application loop calls rereadScreens() on the main thread after each
// batch of video events that may concern displays; listeners run there, on the main thread.
//
// Adding and removing listeners is thread-safe; once removeReconfigurationListener returns the
// listener is not called again (a call already running on the main thread finishes).
#include <Platform/display/Screen.h>
#include <Platform/display/Status.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace platform::display {

enum ReconfigurationFlags : uint32_t {
    kBeginConfiguration = 1,
    kDisplayAdded = 2,
    kDisplayRemoved = 4,
    kDisplayMoved = 8,        // its bounds' origin changed
    kDisplayModeChanged = 16, // its size or refresh rate changed
};

using ReconfigurationListener = std::function<void(DisplayID displayID, uint32_t flags)>;
using ListenerToken = uint64_t;

// The token for removal (never 0). The first listener takes the current screen list as the state
// later changes are measured against.
ListenerToken addReconfigurationListener(ReconfigurationListener listener);
// kDisplaySuccess, or kDisplayBadParameter for a token that is not registered.
int removeReconfigurationListener(ListenerToken token);

struct ScreenChange {
    DisplayID displayID;
    uint32_t flags;  // without kBeginConfiguration
    bool operator==(const ScreenChange&) const = default;
};
// What changed from one list to the next, in the order of `before` then the added screens.
std::vector<ScreenChange> screenChanges(const std::vector<Screen>& before, const std::vector<Screen>& after);

// Main thread: reads the screen list again and tells the listeners what changed since the last read.
void rereadScreens();

}  // namespace platform::display
