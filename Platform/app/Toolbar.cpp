/*
 * Lays out fixed-width items around the middle of the bar, and draws and hit-tests them through
 * the same rectOfItemAtIndex, so a click lands on what is seen. The selection is an identifier,
 * not an index, and so survives items being added or removed before it.
 */
#include <Platform/app/Toolbar.h>

#include <Platform/app/Label.h>

#include <cairo.h>

namespace platform::app {

void Toolbar::addItem(Item item) {
    items_.push_back(std::move(item));
    setNeedsDisplay();
}

void Toolbar::removeItemAtIndex(size_t index) {
    if (index >= items_.size()) return;
    items_.erase(items_.begin() + long(index));
    setNeedsDisplay();
}

// The pointer goes into the item vector, so adding or removing an item can invalidate it.
const Toolbar::Item* Toolbar::itemWithIdentifier(const std::string& identifier) const {
    for (const Item& item : items_)
        if (item.identifier == identifier) return &item;
    return nullptr;
}

void Toolbar::setSelectedItemIdentifier(std::string identifier) {
    selected_ = std::move(identifier);
    setNeedsDisplay();
}

Rect Toolbar::rectOfItemAtIndex(size_t index) const {
    // The items sit side by side in the middle of the bar.
    double left = (frame().size.width - kItemWidth * double(items_.size())) / 2;
    // In a bar 400 wide, two items leave a margin of (400 - 180) / 2 = 110, so item 1 starts at
    // 200.
    return Rect::make(left + kItemWidth * double(index), 0, kItemWidth, frame().size.height);
}

void Toolbar::draw(cairo_t* cr) {
    cairo_set_source_rgb(cr, 0.90, 0.90, 0.90);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.70, 0.70, 0.70);
    cairo_rectangle(cr, 0, frame().size.height - 1, frame().size.width, 1);
    cairo_fill(cr);
    Label::Style style;
    style.alignment = Label::Alignment::Center;
    for (size_t i = 0; i < items_.size(); ++i) {
        Rect r = rectOfItemAtIndex(i);
        if (items_[i].identifier == selected_) {
            cairo_set_source_rgb(cr, 0.80, 0.80, 0.80);
            cairo_rectangle(cr, r.minX() + 2, r.minY() + 3, r.size.width - 4, r.size.height - 6);
            cairo_fill(cr);
        }
        Label::drawText(cr, items_[i].label, r, style);
    }
}

void Toolbar::mouseDown(const Point& point) {
    for (size_t i = 0; i < items_.size(); ++i) {
        Rect r = rectOfItemAtIndex(i);
        // The right edge is excluded, so a point on a shared border belongs to the right-hand item
        // alone.
        if (point.x >= r.minX() && point.x < r.maxX() && action_) {
            // A copy: the action may remove items.
            Item item = items_[i];
            action_(item);
            return;
        }
    }
}

}  // namespace platform::app
