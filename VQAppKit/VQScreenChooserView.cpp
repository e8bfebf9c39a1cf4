/*
 * Draws the desktop's screens as a scaled map and turns clicks and arrow keys into a selected
 * index. Drawing and hit testing both take their geometry from rectsForScreens with a fresh screen
 * list, so a click lands on what the current layout shows. Mouse and keyboard both go through
 * setScreenIndex, which checks the range and asks for a redraw. The view stores just the index, so
 * its owner must check it against the list when using it later.
 */
#include <VQAppKit/VQScreenChooserView.h>

#include <Platform/app/Label.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kMargin = 12;
constexpr uint16_t kLeftArrowKeyCode = 0x7B;
constexpr uint16_t kRightArrowKeyCode = 0x7C;
constexpr uint16_t kDownArrowKeyCode = 0x7D;
constexpr uint16_t kUpArrowKeyCode = 0x7E;

}  // namespace

std::vector<platform::Rect> VQScreenChooserView::rectsForScreens(const std::vector<platform::display::Screen>& screens,
                                                                 platform::Size viewSize) {
    std::vector<platform::Rect> rects;
    if (screens.empty()) return rects;
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const auto& screen : screens) {
        minX = std::min(minX, screen.bounds.minX());
        minY = std::min(minY, screen.bounds.minY());
        maxX = std::max(maxX, screen.bounds.maxX());
        maxY = std::max(maxY, screen.bounds.maxY());
    }
    // The lower limit of 1 avoids dividing by zero for empty bounds. The smaller of the two ratios
    // fits both directions, and a view narrower than its margins gets scale 0 instead of a
    // mirrored map.
    double width = std::max(maxX - minX, 1.0), height = std::max(maxY - minY, 1.0);
    double scale = std::max(0.0, std::min((viewSize.width - 2 * kMargin) / width, (viewSize.height - 2 * kMargin) / height));
    double left = (viewSize.width - width * scale) / 2, top = (viewSize.height - height * scale) / 2;
    // Subtracting the box's corner handles screens at negative positions. Two 1920 x 1080 screens
    // side by side in a 488 x 264 view give scale 464 / 3840, about 0.121: each is 232 x 130.5, at
    // x 12 and 244, y 66.75.
    for (const auto& screen : screens)
        rects.push_back(platform::Rect::make(left + (screen.bounds.minX() - minX) * scale,
                                             top + (screen.bounds.minY() - minY) * scale,
                                             screen.bounds.size.width * scale, screen.bounds.size.height * scale));
    return rects;
}

void VQScreenChooserView::setScreenIndex(long index) {
    // Selecting the current index again returns early and causes no redraw.
    if (index < 0 || size_t(index) >= platform::display::screens().size() || index == screenIndex_) return;
    screenIndex_ = index;
    setNeedsDisplay();
}

void VQScreenChooserView::draw(cairo_t* cr) {
    std::vector<platform::display::Screen> screens = platform::display::screens();
    std::vector<platform::Rect> rects = rectsForScreens(screens, frame().size);
    for (size_t i = 0; i < rects.size(); ++i) {
        // A gap of two pixels keeps neighbouring screens apart.
        platform::Rect r = platform::Rect::make(rects[i].minX() + 1, rects[i].minY() + 1, rects[i].size.width - 2,
                                                rects[i].size.height - 2);
        // If the selected screen has been detached and the index is past the end, no rectangle is
        // highlighted.
        bool selected = long(i) == screenIndex_;
        if (selected) cairo_set_source_rgb(cr, 0.20, 0.45, 0.85);
        else cairo_set_source_rgb(cr, 0.55, 0.60, 0.68);
        cairo_rectangle(cr, r.minX(), r.minY(), r.size.width, r.size.height);
        // The fill keeps the path, so the stroke below outlines the same rectangle.
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.15, 0.15, 0.20);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        char text[64];
        std::snprintf(text, sizeof text, "%zu\n%d \u00d7 %d", i + 1, int(screens[i].bounds.size.width),
                      int(screens[i].bounds.size.height));
        platform::app::Label::Style style;
        style.alignment = platform::app::Label::Alignment::Center;
        style.color = platform::Color::rgb(1, 1, 1);
        // A sixth of the height leaves room for both lines of text, within 8 to 16: a height of
        // 128.5 would give 21.4 and is held at 16.
        style.fontSize = std::clamp(r.size.height / 6, 8.0, 16.0);
        platform::app::Label::drawText(cr, text, r, style);
    }
}

// Tests the full rectangles, without the drawn gap, so a click between two neighbours still
// selects one. A click outside them all keeps the selection.
void VQScreenChooserView::mouseDown(const platform::Point& point) {
    std::vector<platform::Rect> rects = rectsForScreens(platform::display::screens(), frame().size);
    for (size_t i = 0; i < rects.size(); ++i)
        if (point.x >= rects[i].minX() && point.x < rects[i].maxX() && point.y >= rects[i].minY() &&
            point.y < rects[i].maxY())
            return setScreenIndex(long(i));
}

bool VQScreenChooserView::keyDown(const platform::app::KeyEvent& event) {
    long count = long(platform::display::screens().size());
    // Without screens the key is left unhandled, and count - 1 below can't become -1. At either
    // end of the list an arrow key changes nothing but still counts as handled.
    if (count == 0) return false;
    switch (event.keyCode) {
        case kLeftArrowKeyCode:
        case kUpArrowKeyCode: setScreenIndex(std::max(0L, screenIndex_ - 1)); return true;
        case kRightArrowKeyCode:
        case kDownArrowKeyCode: setScreenIndex(std::min(count - 1, screenIndex_ + 1)); return true;
        default: return false;
    }
}
