/*
 * Keeps the pages as stacked subviews and switches between them by their hidden flags, so an
 * unselected page stays in the tree.
 */
#include <Platform/app/TabView.h>

namespace platform::app {

void TabView::addPage(std::shared_ptr<View> page) {
    page->setFrame(bounds());
    page->setHidden(!pages_.empty());
    addSubview(page);
    pages_.push_back(std::move(page));
}

void TabView::selectPageAtIndex(size_t index) {
    if (index >= pages_.size()) return;
    selected_ = index;
    for (size_t i = 0; i < pages_.size(); ++i) pages_[i]->setHidden(i != index);
}

}  // namespace platform::app
