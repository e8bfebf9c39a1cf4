/*
 * Shifts a screen-relative rectangle by the screen's origin before making the window: x 0 on a
 * screen starting at 1920 becomes 1920.
 */
#include <PVCore/render/PVFullScreenWindow.h>

std::shared_ptr<PVFullScreenWindow> PVFullScreenWindow::makeWithContentRect(const platform::Rect& contentRect,
                                                                           const platform::display::Screen& screen) {
    platform::Rect frame = contentRect;
    frame.origin.x += screen.bounds.origin.x;
    frame.origin.y += screen.bounds.origin.y;
    return platform::app::Window::make<PVFullScreenWindow>(frame);
}
