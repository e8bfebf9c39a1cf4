/*
 * Makes separators, finds items by tag and runs their actions.
 */
#include <Platform/app/Menu.h>

namespace platform {

MenuItem MenuItem::separator() {
    MenuItem item;
    item.isSeparator = true;
    return item;
}

const MenuItem* Menu::itemWithTag(long tag) const {
    // Separators are skipped because their tag stays 0 and would answer a search for 0.
    for (const MenuItem& item : items_)
        if (!item.isSeparator && item.tag == tag) return &item;
    return nullptr;
}

bool Menu::performActionForItemAtIndex(long index) const {
    if (index < 0 || index >= numberOfItems()) return false;
    const MenuItem& item = items_[size_t(index)];
    if (!item.action) return false;
    item.action(item);
    return true;
}

}  // namespace platform
