#pragma once
// TabView: pages in one place, one shown at a time (no tabs of its own: a toolbar or the owner
// picks the page). Pages fill the tab view.
//
// Main thread only, like every view.
#include <Platform/app/View.h>

#include <memory>
#include <vector>

namespace platform::app {

class TabView : public View {
public:
    explicit TabView(const Rect& frame) : View(frame) {}

    // Adds a page (shown when it is the first).
    void addPage(std::shared_ptr<View> page);
    size_t numberOfPages() const { return pages_.size(); }
    const std::shared_ptr<View>& pageAtIndex(size_t index) const { return pages_.at(index); }
    // An index outside the pages changes nothing.
    void selectPageAtIndex(size_t index);
    size_t indexOfSelectedPage() const { return selected_; }

private:
    std::vector<std::shared_ptr<View>> pages_;
    size_t selected_ = 0;
};

}  // namespace platform::app
