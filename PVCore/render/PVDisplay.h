#pragma once
// PVDisplay: the display id, colour space and refresh rate of a screen (class operations).
//
// Main thread (the screen list comes from the video system there).
#include <Platform/display/Screen.h>
#include <Platform/image/ColorSpace.h>

#include <cstdint>
#include <memory>

class PVDisplay {
public:
    static uint32_t displayForScreen(const platform::display::Screen& screen);
    // The space of the ICC profile the desktop publishes for the screen, else sRGB.
    static std::shared_ptr<const platform::image::ColorSpace> colorSpaceForScreen(const platform::display::Screen& screen);
    // The refresh rate of the screen's current mode in Hz; 60.0 when it reports 0 or less (Xvfb) or
    // the screen is no longer attached.
    static double refreshRateForScreen(const platform::display::Screen& screen);
};
