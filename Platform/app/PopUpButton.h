#pragma once
// PopUpButton: the model of a pop-up menu button, as font menus fill it: item titles in order and
// the selected item. It has no window of its own; a view that shows it reads the titles and the
// selection. As on the platform, titles are unique (adding a title that is there already moves it to
// the end), and a button with items always has a selected item (the first added to an empty button
// is selected; adding keeps the selection on its title).
//
// One thread at a time (normally the main thread, with the rest of the user interface).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class PopUpButton {
public:
    void addItemWithTitle(std::string title);
    void removeAllItems();

    long numberOfItems() const { return long(titles_.size()); }
    const std::vector<std::string>& itemTitles() const { return titles_; }
    // NotFound (-1) when no item has the title.
    long indexOfItemWithTitle(std::string_view title) const;

    // -1 when the button has no items.
    long indexOfSelectedItem() const { return selected_; }
    std::optional<std::string> titleOfSelectedItem() const;
    // An index outside the items changes nothing.
    void selectItemAtIndex(long index);
    // A title no item has changes nothing.
    void selectItemWithTitle(std::string_view title);

private:
    std::vector<std::string> titles_;
    long selected_ = -1;
};

}  // namespace platform
