/*
 * Reads a screen's properties and falls back to sRGB or 60 Hz when the system supplies nothing
 * usable.
 */
#include <PVCore/render/PVDisplay.h>

uint32_t PVDisplay::displayForScreen(const platform::display::Screen& screen) {
    return screen.displayID;
}

std::shared_ptr<const platform::image::ColorSpace> PVDisplay::colorSpaceForScreen(const platform::display::Screen& screen) {
    platform::Data profile = platform::display::iccProfileForScreen(screen);
    if (!profile.empty()) {
        // A profile that yields no colour space falls through to sRGB, just like a missing one.
        if (auto space = platform::image::ColorSpace::withICCProfile(profile.data(), profile.size())) return space;
    }
    return platform::image::ColorSpace::sRGB();
}

double PVDisplay::refreshRateForScreen(const platform::display::Screen& screen) {
    // Looked up again by id, because the rate stored in the caller's Screen may predate a mode
    // change.
    std::optional<platform::display::Screen> current = platform::display::screenWithID(screen.displayID);
    if (!current || current->refreshRate <= 0) return 60.0;
    return double(current->refreshRate);
}
