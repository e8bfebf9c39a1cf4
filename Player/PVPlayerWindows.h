#pragma once
// What the player's two windows (the screen chooser and the information window) share: their texts
// from the "PVPlayer" strings table beside the program, and their place, centred on the first screen.
//
// Main thread only (the screen list comes from the video system there).
#include <Platform/app/Window.h>
#include <Platform/display/Screen.h>
#include <Platform/foundation/Bundle.h>

#include <string>
#include <vector>

inline std::string PVPlayerLocalizedString(const char* key) {
    return platform::Bundle::mainBundle()->localizedString(key, "", "PVPlayer");
}

// A frame of that size centred on the first screen (at the origin without screens).
inline platform::Rect PVPlayerWindowFrame(platform::Size size) {
    std::vector<platform::display::Screen> screens = platform::display::screens();
    platform::Rect area = screens.empty() ? platform::Rect{{0, 0}, size} : screens.front().bounds;
    return platform::app::Window::frameCenteredInRect(size, area);
}
