#include <Player/PVPlayerPrefsController.h>

#include <Platform/foundation/UserDefaults.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>

namespace {

constexpr const char* kScreenHasBeenChosen = "ScreenHasBeenChosen";
constexpr const char* kChosenScreenID = "ChosenScreenID";

}  // namespace

bool PVPlayerPrefsController::isOptionKeyDown() {
    // Wayland sessions give no keyboard state to a client without a focused surface.
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    Display* connection = XOpenDisplay(nullptr);
    if (!connection) return false;
    char keys[32] = {};
    XQueryKeymap(connection, keys);
    bool down = false;
    for (KeySym symbol : {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R}) {
        KeyCode code = XKeysymToKeycode(connection, symbol);
        if (code && (keys[code / 8] & (1 << (code % 8)))) down = true;
    }
    XCloseDisplay(connection);
    return down;
}

std::optional<platform::display::Screen> PVPlayerPrefsController::chosenScreen() {
    auto& defaults = platform::UserDefaults::standard();
    if (!defaults.boolForKey(kScreenHasBeenChosen)) return std::nullopt;
    return platform::display::screenWithID(platform::display::DisplayID(defaults.integerForKey(kChosenScreenID)));
}

bool PVPlayerPrefsController::chosenScreenIsValid() {
    return chosenScreen().has_value();
}

void PVPlayerPrefsController::chooseMainScreen() {
    std::vector<platform::display::Screen> screens = platform::display::screens();
    if (screens.empty()) return;
    auto& defaults = platform::UserDefaults::standard();
    defaults.set(platform::Value(true), kScreenHasBeenChosen);
    defaults.set(platform::Value(long(screens.front().displayID)), kChosenScreenID);
}

std::optional<platform::display::Screen> PVPlayerPrefsController::showModalWindow() const {
    std::vector<platform::display::Screen> screens = platform::display::screens();
    if (screens.size() < 2) return std::nullopt;
    if (auto chosen = chosenScreen()) return chosen;
    return screens.front();
}
