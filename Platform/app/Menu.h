#pragma once
// Menu: the model of a menu as an authoring interface fills it: items in order, each a title with
// an action, a key equivalent, a tag and an image, or a separator, or a group header (a label
// shown in small capitals in the disabled text colour, which does nothing). It draws nothing; a
// view that shows it reads the items and calls performActionForItemAtIndex on a choice.
//
// One thread at a time (normally the main thread, with the rest of the user interface).
#include <Platform/image/Image.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct MenuItem {
    // Called with the chosen item.
    using Action = std::function<void(const MenuItem&)>;

    std::string title;
    Action action;
    std::string keyEquivalent;
    long tag = 0;
    std::shared_ptr<const image::Image> image;
    bool isSeparator = false;
    bool isHeader = false;

    static MenuItem separator();
};

class Menu {
public:
    void addItem(MenuItem item) { items_.push_back(std::move(item)); }
    void removeAllItems() { items_.clear(); }
    long numberOfItems() const { return long(items_.size()); }
    const std::vector<MenuItem>& items() const { return items_; }
    // The first item with the tag; null when none has it.
    const MenuItem* itemWithTag(long tag) const;
    // Runs the item's action; false for an index outside the items or an item without an action.
    bool performActionForItemAtIndex(long index) const;

private:
    std::vector<MenuItem> items_;
};

}  // namespace platform
