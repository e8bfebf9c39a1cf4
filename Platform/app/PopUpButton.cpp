/*
 * Keeps an ordered list of titles and an index into it, and works the index out again from the
 * selected title whenever an addition shifts positions.
 */
#include <Platform/app/PopUpButton.h>

#include <algorithm>

namespace platform {

void PopUpButton::addItemWithTitle(std::string title) {
    const long existing = indexOfItemWithTitle(title);
    std::optional<std::string> selectedTitle = titleOfSelectedItem();
    if (existing >= 0) titles_.erase(titles_.begin() + existing);
    titles_.push_back(std::move(title));
    // Positions may have moved, so the title is looked up again: with A, B, C and B selected,
    // adding A gives B, C, A and index 0.
    selected_ = selectedTitle ? indexOfItemWithTitle(*selectedTitle) : 0;
}

void PopUpButton::removeAllItems() {
    titles_.clear();
    selected_ = -1;
}

long PopUpButton::indexOfItemWithTitle(std::string_view title) const {
    auto found = std::find(titles_.begin(), titles_.end(), title);
    return found == titles_.end() ? -1 : long(found - titles_.begin());
}

std::optional<std::string> PopUpButton::titleOfSelectedItem() const {
    if (selected_ < 0) return std::nullopt;
    return titles_[size_t(selected_)];
}

void PopUpButton::selectItemAtIndex(long index) {
    if (index >= 0 && index < numberOfItems()) selected_ = index;
}

void PopUpButton::selectItemWithTitle(std::string_view title) { selectItemAtIndex(indexOfItemWithTitle(title)); }

}  // namespace platform
