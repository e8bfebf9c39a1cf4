/*
 * Finds, remembers and asks for the screen the player uses. The static functions work on the user
 * defaults and the current screen list: rememberScreen stores a centre point and chosenScreenIndex
 * looks for the screen around it. An instance runs the chooser: showModalWindow loads the window
 * once, gives the map view the remembered index, runs the modal loop and, after OK, stores the
 * map's selection. The buttons, toolbar and close box reach the instance through weak pointers, so
 * a shared_ptr must own it before the window is loaded.
 */
#include <Player/PVPlayerPrefsController.h>
#include <Player/PVPlayerWindows.h>

#include <Platform/app/Application.h>
#include <Platform/app/Button.h>
#include <Platform/app/Label.h>
#include <Platform/app/TabView.h>
#include <Platform/app/Toolbar.h>
#include <Platform/app/Window.h>
#include <Platform/foundation/Bundle.h>
#include <Platform/foundation/Log.h>
#include <Platform/foundation/Types.h>
#include <Platform/foundation/UserDefaults.h>

#include <VQAppKit/VQScreenChooserView.h>
#include <VQFoundation/VQLog.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>

namespace {

// rememberScreen writes all three keys together; the coordinates are read only while this flag is
// true.
constexpr const char* kScreenHasBeenChosen = "ScreenHasBeenChosen";
constexpr const char* kScreenCenterX = "ScreenCenterX";
constexpr const char* kScreenCenterY = "ScreenCenterY";

}  // namespace

// Takes one snapshot of the keyboard over a short-lived X connection of its own, so it needs
// neither a window nor an event loop. An unreachable server counts as "not held".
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
        // The key map has 256 bits, one per keycode, lowest bit first in each byte: keycode 108 is
        // bit 4 of byte 13. XKeysymToKeycode gives 0 for a symbol that no key carries, which is
        // skipped rather than looked up as bit 0.
        if (code && (keys[code / 8] & (1 << (code % 8)))) down = true;
    }
    XCloseDisplay(connection);
    return down;
}

std::optional<platform::display::Screen> PVPlayerPrefsController::chosenScreen() {
    long index = chosenScreenIndex();
    if (index == platform::NotFound) return std::nullopt;
    return platform::display::screens()[size_t(index)];
}

long PVPlayerPrefsController::chosenScreenIndex() {
    auto& defaults = platform::UserDefaults::standard();
    if (!defaults.boolForKey(kScreenHasBeenChosen)) return platform::NotFound;
    double x = defaults.floatForKey(kScreenCenterX), y = defaults.floatForKey(kScreenCenterY);
    std::vector<platform::display::Screen> screens = platform::display::screens();
    for (size_t i = 0; i < screens.size(); ++i) {
        const platform::Rect& bounds = screens[i].bounds;
        // The right and bottom edges are excluded, so neighbours don't both claim a shared edge:
        // with screens from x 0 to 1920 and 1920 to 3840, x = 1920 belongs to the second. When
        // mirrored screens both contain the point, the one listed first wins.
        if (x >= bounds.minX() && x < bounds.maxX() && y >= bounds.minY() && y < bounds.maxY()) return long(i);
    }
    return platform::NotFound;
}

bool PVPlayerPrefsController::chosenScreenIsValid() {
    return chosenScreen().has_value();
}

void PVPlayerPrefsController::chooseMainScreen() {
    std::vector<platform::display::Screen> screens = platform::display::screens();
    if (!screens.empty()) rememberScreen(screens.front());
}

// A 1920 x 1080 screen at (1920, 0) is stored as (2880, 540). The flag is set last, after both
// coordinates are in place.
void PVPlayerPrefsController::rememberScreen(const platform::display::Screen& screen) {
    auto& defaults = platform::UserDefaults::standard();
    defaults.set(platform::Value(float(screen.bounds.minX() + 0.5 * screen.bounds.size.width)), kScreenCenterX);
    defaults.set(platform::Value(float(screen.bounds.minY() + 0.5 * screen.bounds.size.height)), kScreenCenterY);
    defaults.set(platform::Value(true), kScreenHasBeenChosen);
}

// ---- The window ----

namespace {

constexpr double kWindowWidth = 520;
constexpr double kWindowHeight = 400;
constexpr double kToolbarHeight = 40;
constexpr double kButtonBarHeight = 52;

// Numbers start at 1, as on the screen map. The text is made once, while the window is built, so
// the page doesn't follow screens attached later.
std::string screensDescription() {
    std::string text = PVPlayerLocalizedString("PrefsScreensHeading") + "\n";
    std::vector<platform::display::Screen> screens = platform::display::screens();
    for (size_t i = 0; i < screens.size(); ++i) {
        const auto& s = screens[i];
        char line[256];
        std::snprintf(line, sizeof line, "%zu. %s (id %u): %d x %d at %d, %d, %d Hz\n", i + 1, s.name.c_str(),
                      s.displayID, int(s.bounds.size.width), int(s.bounds.size.height), int(s.bounds.minX()),
                      int(s.bounds.minY()), s.refreshRate);
        text += line;
    }
    return text;
}

}  // namespace

PVPlayerPrefsController::PVPlayerPrefsController(LogSettings log) : log_(std::move(log)) {}

// The handlers' weak pointers have expired by now, so closing the window can't call back through
// them into a controller being destroyed.
PVPlayerPrefsController::~PVPlayerPrefsController() {
    if (window_) window_->close();
}

// The Option key is sampled only by the call that builds the window; later calls keep that setup.
// After a failure window_ stays empty, so the next call tries again.
bool PVPlayerPrefsController::loadWindow() {
    if (window_) return true;
    buildWindow();
    if (!window_) return false;
    awakeFromNib(isOptionKeyDown());
    return true;
}

void PVPlayerPrefsController::buildWindow() {
    using namespace platform::app;
    window_ = platform::app::Window::makeWithStyle(PVPlayerWindowFrame({kWindowWidth, kWindowHeight}),
                                                   WindowStyle{.openGL = false});
    if (!window_) {
        platform::logLine("PVPlayerPrefsController: no window for the screen chooser");
        return;
    }
    window_->setTitle(PVPlayerLocalizedString("PrefsWindowTitle"));
    window_->setBackgroundColor(platform::Color::rgb(0.93, 0.93, 0.93));
    auto content = std::make_shared<View>();
    window_->setContentView(content);

    toolbar_ = std::make_shared<Toolbar>(platform::Rect::make(0, 0, kWindowWidth, kToolbarHeight));
    // The last value is the tag, which selectTabViewItem uses as a page index. It must match the
    // order of the addPage calls below: screen 0, debug 1, logging 2.
    toolbar_->addItem({kScreenItem, PVPlayerLocalizedString("PrefsScreenItem"), 0});
    toolbar_->addItem({kDebugItem, PVPlayerLocalizedString("PrefsDebugItem"), 1});
    toolbar_->addItem({kLoggingItem, PVPlayerLocalizedString("PrefsLoggingItem"), 2});
    // The controller owns the toolbar, so a strong pointer here would form a cycle that keeps both
    // alive. weak_from_this gives an empty pointer inside a constructor, so this setup can't move
    // there.
    toolbar_->setAction([weak = weak_from_this()](const Toolbar::Item& item) {
        if (auto self = weak.lock()) self->selectTabViewItem(item.identifier);
    });
    content->addSubview(toolbar_);

    // The pages get 400 - 52 - 40 = 308 pixels of height, from y = 40 down to the button bar at
    // 348.
    tabView_ = std::make_shared<TabView>(
        platform::Rect::make(0, kToolbarHeight, kWindowWidth, kWindowHeight - kButtonBarHeight - kToolbarHeight));
    content->addSubview(tabView_);

    platform::Size page = tabView_->frame().size;
    auto screenPage = std::make_shared<View>();
    screenPage->addSubview(std::make_shared<Label>(platform::Rect::make(16, 8, page.width - 32, 24),
                                                   PVPlayerLocalizedString("PrefsScreenPrompt")));
    screenChooserView_ = std::make_shared<VQScreenChooserView>(platform::Rect::make(16, 36, page.width - 32, page.height - 44));
    screenPage->addSubview(screenChooserView_);
    tabView_->addPage(screenPage);

    Label::Style small;
    small.fontSize = 12;
    auto debugPage = std::make_shared<View>();
    debugPage->addSubview(std::make_shared<Label>(platform::Rect::make(16, 8, page.width - 32, page.height - 16),
                                                  screensDescription(), small));
    tabView_->addPage(debugPage);

    std::string logging = PVPlayerLocalizedString("PrefsLogFileHeading") + "\n" + log_.path + "\n\n" +
                          PVPlayerLocalizedString("PrefsLogLevelsHeading") + "\n";
    for (const auto& [key, level] : log_.levels) logging += key + " = " + std::to_string(level) + "\n";
    auto loggingPage = std::make_shared<View>();
    loggingPage->addSubview(std::make_shared<Label>(platform::Rect::make(16, 8, page.width - 32, page.height - 16),
                                                    logging, small));
    tabView_->addPage(loggingPage);

    // Buttons are placed from the right edge: OK spans x 408 to 504 and Cancel 300 to 396, which
    // leaves 16 pixels at the edge and 12 between them.
    double buttonsTop = kWindowHeight - kButtonBarHeight + 12;
    okButton_ = std::make_shared<Button>(platform::Rect::make(kWindowWidth - 112, buttonsTop, 96, 30),
                                         PVPlayerLocalizedString("PrefsOK"), Button::Role::Default);
    okButton_->setAction([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->closeWithOK();
    });
    cancelButton_ = std::make_shared<Button>(platform::Rect::make(kWindowWidth - 220, buttonsTop, 96, 30),
                                             PVPlayerLocalizedString("PrefsCancel"), Button::Role::Cancel);
    cancelButton_->setAction([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->closeWithCancel();
    });
    content->addSubview(okButton_);
    content->addSubview(cancelButton_);
}

void PVPlayerPrefsController::awakeFromNib(bool optionKeyDown) {
    if (optionKeyDown) {
        window_->setClosable(true);
        window_->setCloseRequestHandler([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->closeWithCancel();
        });
        selectTabViewItem(kLoggingItem);
    } else {
        toolbar_->setHidden(true);
        // The higher index goes first, since removing item 1 would shift the logging item from 2
        // to 1. With both gone, selectTabViewItem no longer finds their identifiers.
        toolbar_->removeItemAtIndex(2);
        toolbar_->removeItemAtIndex(1);
        // The pages keep their size; the tab view moves up into the toolbar's place.
        platform::Size size = tabView_->frame().size;
        tabView_->setFrame(platform::Rect::make(0, 0, size.width, size.height));
        selectTabViewItem(kScreenItem);
    }
}

// An unknown or removed identifier changes neither the toolbar nor the page.
void PVPlayerPrefsController::selectTabViewItem(const std::string& itemIdentifier) {
    const platform::app::Toolbar::Item* item = toolbar_->itemWithIdentifier(itemIdentifier);
    if (!item) return;
    toolbar_->setSelectedItemIdentifier(item->identifier);
    tabView_->selectPageAtIndex(size_t(item->tag));
}

platform::Rect PVPlayerPrefsController::screenChooserFrameInWindow() const {
    platform::Rect frame = screenChooserView_->frame();
    // Converting the window's origin gives its position as seen from the view, the negative of
    // what is wanted: for a view at (16, 36) it is (-16, -36), hence the sign change below. The
    // window must have been loaded.
    platform::Point origin = screenChooserView_->convertFromWindow({0, 0});
    return platform::Rect::make(-origin.x, -origin.y, frame.size.width, frame.size.height);
}

std::optional<platform::display::Screen> PVPlayerPrefsController::showModalWindow() {
    // Cleared first, so that a cancelled or skipped run doesn't leave an earlier choice in
    // chosenScreenOfLastRun.
    chosenScreen_.reset();
    std::vector<platform::display::Screen> screens = platform::display::screens();
    if (screens.size() < 2 || !loadWindow()) return std::nullopt;
    long remembered = chosenScreenIndex();
    // The view keeps its selection between runs, so without a remembered screen it is put back on
    // the first one.
    screenChooserView_->setScreenIndex(remembered == platform::NotFound ? 0 : remembered);
    if (platform::app::Application::runModalForWindow(window_) == platform::app::ModalResponse::Stop) {
        // The list as it is now: screens can come and go while the window is open.
        screens = platform::display::screens();
        long index = screenChooserView_->screenIndex();
        // The index may have outlived its screen: if 1 was selected and one screen is left,
        // nothing is stored and the result is empty, as after Cancel.
        if (index >= 0 && size_t(index) < screens.size()) {
            chosenScreen_ = screens[size_t(index)];
            VQLog("%s index=%d screen=%p", "showModalWindow", int(index), static_cast<const void*>(&*chosenScreen_));
            rememberScreen(*chosenScreen_);
        }
    }
    return chosenScreen_;
}

// Ends the run with the response that showModalWindow takes as a choice. The window is hidden, not
// closed, so the map's selection can still be read and the window shown again.
void PVPlayerPrefsController::closeWithOK() {
    platform::app::Application::stopModal();
    if (window_) window_->orderOut();
}

// Serves both the Cancel button and the close box, and leaves the remembered screen as it was.
void PVPlayerPrefsController::closeWithCancel() {
    platform::app::Application::abortModal();
    if (window_) window_->orderOut();
}
