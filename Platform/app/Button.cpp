/*
 * Draws a push button with cairo and runs its action on a click or a matching key. The role and
 * the enabled flag decide both the look and the keys it answers to. Key presses go through
 * performClick(), which checks the flag again and runs the action.
 */
#include <Platform/app/Button.h>

#include <Platform/app/Label.h>

#include <cairo.h>

#include <numbers>

namespace platform::app {

namespace {

constexpr uint16_t kReturnKeyCode = 0x24;
constexpr uint16_t kEnterKeyCode = 0x4C;
constexpr uint16_t kEscapeKeyCode = 0x35;

// Only builds the path; the caller fills and strokes it. Cairo joins consecutive arcs with
// straight lines, so four corner arcs also give the sides.
void roundedRectangle(cairo_t* cr, const Rect& r, double radius) {
    double x = r.minX(), y = r.minY(), w = r.size.width, h = r.size.height;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - radius, y + radius, radius, -std::numbers::pi / 2, 0);
    cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, std::numbers::pi / 2);
    cairo_arc(cr, x + radius, y + h - radius, radius, std::numbers::pi / 2, std::numbers::pi);
    cairo_arc(cr, x + radius, y + radius, radius, std::numbers::pi, 3 * std::numbers::pi / 2);
    cairo_close_path(cr);
}

}  // namespace

void Button::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    setNeedsDisplay();
}

void Button::performClick() {
    if (!enabled_ || !action_) return;
    // The action may drop the last reference to the button (its window closes).
    auto action = action_;
    action();
}

// True means the key was used. Shift is not among the refused modifiers, and a disabled button
// leaves the key unhandled.
bool Button::keyDown(const KeyEvent& event) {
    if (event.modifierFlags & (kModifierCommand | kModifierControl | kModifierOption)) return false;
    bool fires = (role_ == Role::Default && (event.keyCode == kReturnKeyCode || event.keyCode == kEnterKeyCode)) ||
                 (role_ == Role::Cancel && event.keyCode == kEscapeKeyCode);
    if (!fires || !enabled_) return false;
    performClick();
    return true;
}

void Button::draw(cairo_t* cr) {
    // The half-unit inset centres the 1-wide outline inside the frame: at width 80 it runs from
    // 0.5 to 79.5 and covers 0 to 80.
    Rect r = Rect::make(0.5, 0.5, frame().size.width - 1, frame().size.height - 1);
    roundedRectangle(cr, r, 5);
    bool prominent = role_ == Role::Default && enabled_;
    if (prominent) cairo_set_source_rgb(cr, 0.20, 0.45, 0.85);
    else cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
    // Keeps the path for the stroke below.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, prominent ? 0.15 : 0.65, prominent ? 0.35 : 0.65, prominent ? 0.70 : 0.65);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    Label::Style style;
    style.alignment = Label::Alignment::Center;
    style.color = !enabled_ ? Color::rgb(0.6, 0.6, 0.6) : prominent ? Color::rgb(1, 1, 1) : Color::rgb(0.1, 0.1, 0.1);
    Label::drawText(cr, title_, Rect::make(4, 0, frame().size.width - 8, frame().size.height), style);
}

}  // namespace platform::app
