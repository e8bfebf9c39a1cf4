#pragma once
// PVFullScreenWindow: the borderless window that covers the player's screen and holds the stage
// view; unlike other borderless windows it becomes key, so the stage receives key events.
//
// Main thread only, like every window (its context may be drawn from the display link).
#include <Platform/app/Window.h>
#include <Platform/display/Screen.h>

#include <memory>

class PVFullScreenWindow : public platform::app::Window {
public:
    // The window over `contentRect` given relative to the screen's origin (the player passes the
    // screen's whole size); nullptr (logged) when no window can be made.
    static std::shared_ptr<PVFullScreenWindow> makeWithContentRect(const platform::Rect& contentRect,
                                                                   const platform::display::Screen& screen);

    bool canBecomeKeyWindow() const override { return true; }
};
