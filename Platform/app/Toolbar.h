#pragma once
// Toolbar: a row of items along the top of a window, each with an identifier, a label and a tag
// (what the owner makes of the item, a page index for instance). A click on an item runs the
// toolbar's action with it; the owner marks which item is selected. Hidden like any view.
//
// Main thread only, like every view.
#include <Platform/app/View.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::app {

class Toolbar : public View {
public:
    struct Item {
        std::string identifier;
        std::string label;
        long tag = 0;
    };

    explicit Toolbar(const Rect& frame) : View(frame) {}

    void addItem(Item item);
    // An index outside the items changes nothing.
    void removeItemAtIndex(size_t index);
    const std::vector<Item>& items() const { return items_; }
    const Item* itemWithIdentifier(const std::string& identifier) const;

    void setSelectedItemIdentifier(std::string identifier);
    const std::string& selectedItemIdentifier() const { return selected_; }
    void setAction(std::function<void(const Item&)> action) { action_ = std::move(action); }

    // The rectangle of the item at an index, in the toolbar's bounds.
    Rect rectOfItemAtIndex(size_t index) const;

    void draw(cairo_t* cr) override;
    void mouseDown(const Point& point) override;

private:
    static constexpr double kItemWidth = 90;
    std::vector<Item> items_;
    std::string selected_;
    std::function<void(const Item&)> action_;
};

}  // namespace platform::app
