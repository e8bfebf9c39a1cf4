#pragma once
// PVPlayerPrefsController: the player's screen choice. The chosen screen is remembered in the user
// defaults as the centre of its bounds ("ScreenHasBeenChosen", "ScreenCenterX", "ScreenCenterY",
// desktop pixels), so that it is found again when the screens are listed in another order; a screen
// that no longer contains the point counts as none. Also whether the Option key is held at launch
// (read from the X server's keyboard state; never on Wayland or without X).
//
// An instance owns the chooser window "PVPlayerPrefs" (a software-drawn window built in code): a
// toolbar over three pages (the screen map, the screens' details, the log file and levels), OK and
// Cancel. `showModalWindow` runs it modally when two or more screens are attached and answers the
// screen chosen with OK, remembering it; nothing after Cancel, Escape or the close box, and nothing
// without showing a window when fewer than two screens are attached.
//
// Main thread only (the screen list comes from the video system there, the window runs there).
#include <Platform/display/Screen.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::app {
class Button;
class TabView;
class Toolbar;
class Window;
}  // namespace platform::app
class VQScreenChooserView;

class PVPlayerPrefsController : public std::enable_shared_from_this<PVPlayerPrefsController> {
public:
    // Whether a left or right Option (Alt) key is down on the X server's keyboard now.
    static bool isOptionKeyDown();
    // The first listed screen whose bounds contain the remembered centre, else nothing.
    static std::optional<platform::display::Screen> chosenScreen();
    // Its index in the screen list, platform::NotFound when there is none.
    static long chosenScreenIndex();
    static bool chosenScreenIsValid();
    // Remembers the first screen (nothing without screens).
    static void chooseMainScreen();
    // Remembers the centre of a screen's bounds.
    static void rememberScreen(const platform::display::Screen& screen);

    // What the logging page shows: the log file and the levels of the logging domains by their
    // user-defaults keys.
    struct LogSettings {
        std::string path;
        std::vector<std::pair<std::string, long>> levels;
    };

    explicit PVPlayerPrefsController(LogSettings log = {});
    ~PVPlayerPrefsController();

    static const char* windowNibName() { return "PVPlayerPrefs"; }
    // Builds the window (once) and sets it up for the Option key's state now; false (logged) when no
    // window can be made.
    bool loadWindow();
    // With the Option key held: closable (the close box cancels), the logging page shown. Otherwise
    // the toolbar hidden, its last two items removed, the screen page shown.
    void awakeFromNib(bool optionKeyDown);

    // The screen chosen in a modal run (OK), remembered; nothing after Cancel or with fewer than two
    // screens.
    std::optional<platform::display::Screen> showModalWindow();
    const std::optional<platform::display::Screen>& chosenScreenOfLastRun() const { return chosenScreen_; }

    // Actions.
    void closeWithOK();
    void closeWithCancel();
    // Shows the page of the toolbar item's tag and marks the item selected.
    void selectTabViewItem(const std::string& itemIdentifier);

    static constexpr const char* kScreenItem = "ScreenToolbarItem";
    static constexpr const char* kDebugItem = "DebugToolbarItem";
    static constexpr const char* kLoggingItem = "LoggingToolbarItem";

    // For tests.
    const std::shared_ptr<platform::app::Window>& window() const { return window_; }
    const std::shared_ptr<platform::app::Toolbar>& toolbar() const { return toolbar_; }
    const std::shared_ptr<platform::app::TabView>& tabView() const { return tabView_; }
    const std::shared_ptr<VQScreenChooserView>& screenChooserView() const { return screenChooserView_; }
    // The chooser view's frame in the window's content (pixels from the top-left corner).
    platform::Rect screenChooserFrameInWindow() const;

private:
    void buildWindow();

    LogSettings log_;
    std::shared_ptr<platform::app::Window> window_;
    std::shared_ptr<platform::app::Toolbar> toolbar_;
    std::shared_ptr<platform::app::TabView> tabView_;
    std::shared_ptr<VQScreenChooserView> screenChooserView_;
    std::shared_ptr<platform::app::Button> okButton_;
    std::shared_ptr<platform::app::Button> cancelButton_;
    std::optional<platform::display::Screen> chosenScreen_;
};
