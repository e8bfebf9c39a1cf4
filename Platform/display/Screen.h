#pragma once
// Screen: one attached display as the video system reports it: its id, name, bounds on the desktop
// and refresh rate. `screens()` lists them with the primary screen first.
//
// The display id is the X RandR output of the screen, stable while it stays attached; without RandR
// (SDL's offscreen driver) it is the screen's position in the list plus 1. 0 is never an id.
//
// Main thread only for `screens()` (it asks SDL, whose video calls stay on the main thread); a
// Screen is a plain value usable anywhere.
#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/Types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::display {

using DisplayID = uint32_t;

struct Screen {
    DisplayID displayID = 0;
    std::string name;
    // Desktop pixels, the desktop's top-left corner at (0, 0), y downwards.
    Rect bounds;
    // Whole hertz; 0 when the display reports none (Xvfb).
    int refreshRate = 0;
    bool operator==(const Screen&) const = default;
};

// The attached screens, primary first; empty when the video system is not running.
std::vector<Screen> screens();
// The attached screen with that id.
std::optional<Screen> screenWithID(DisplayID displayID);
// The ICC profile the desktop publishes for the screen (the X root window's "_ICC_PROFILE" for the
// first screen, "_ICC_PROFILE_<n>" for the n-th other one); empty when there is none.
Data iccProfileForScreen(const Screen& screen);

// For tests: replaces the video system as the source of the list (an empty function restores it).
void setScreenSourceForTesting(std::function<std::vector<Screen>()> source);

}  // namespace platform::display
