#pragma once
// PVPlayerPrefsController: the player's screen choice: the remembered screen ("ScreenHasBeenChosen",
// "ChosenScreenID" in the user defaults), the first screen in its place, and whether the Option key
// is held at launch (read from the X server's keyboard state; never on Wayland or without X).
//
// The chooser window of several screens is not here: `showModalWindow` answers the remembered (or
// first) screen, and nothing with a single screen (the caller then quits, as with Option held).
//
// Main thread only (the screen list comes from the video system there).
#include <Platform/display/Screen.h>

#include <optional>
#include <vector>

class PVPlayerPrefsController {
public:
    // Whether a left or right Option (Alt) key is down on the X server's keyboard now.
    static bool isOptionKeyDown();
    // The remembered screen while it is attached, else nothing.
    static std::optional<platform::display::Screen> chosenScreen();
    static bool chosenScreenIsValid();
    // Remembers the first screen.
    static void chooseMainScreen();

    // The screen to play on with more than one attached; nothing with fewer than two.
    std::optional<platform::display::Screen> showModalWindow() const;
};
