#include <Platform/app/View.h>

#include <Platform/app/Window.h>

#include <cairo.h>

#include <algorithm>

namespace platform::app {

void View::setHidden(bool hidden) {
    if (hidden_ == hidden) return;
    hidden_ = hidden;
    setNeedsDisplay();
}

void View::addSubview(std::shared_ptr<View> view) {
    if (!view || view.get() == this) return;
    view->removeFromSuperview();
    view->superview_ = this;
    subviews_.push_back(std::move(view));
    setNeedsDisplay();
}

void View::removeFromSuperview() {
    if (!superview_) return;
    View* parent = superview_;
    superview_ = nullptr;
    auto& siblings = parent->subviews_;
    // Keeps this view alive until it is out of the list.
    auto self = shared_from_this();
    siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
    parent->setNeedsDisplay();
}

Window* View::window() const {
    const View* view = this;
    while (view->superview_) view = view->superview_;
    return view->window_;
}

void View::setNeedsDisplay() {
    if (Window* w = window()) w->setNeedsDisplay();
}

void View::drawTree(cairo_t* cr) {
    if (hidden_) return;
    cairo_save(cr);
    cairo_translate(cr, frame_.minX(), frame_.minY());
    cairo_rectangle(cr, 0, 0, frame_.size.width, frame_.size.height);
    cairo_clip(cr);
    cairo_save(cr);
    draw(cr);
    cairo_restore(cr);
    for (const auto& view : subviews_) view->drawTree(cr);
    cairo_restore(cr);
}

bool View::keyDownInTree(const KeyEvent& event) {
    if (hidden_) return false;
    if (keyDown(event)) return true;
    // A copy: a view's action may change the tree.
    auto views = subviews_;
    for (const auto& view : views)
        if (view->keyDownInTree(event)) return true;
    return false;
}

View* View::hitTest(const Point& point, Point& local) {
    if (hidden_ || point.x < 0 || point.y < 0 || point.x >= frame_.size.width || point.y >= frame_.size.height)
        return nullptr;
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        const Rect& f = (*it)->frame_;
        if (View* hit = (*it)->hitTest({point.x - f.minX(), point.y - f.minY()}, local)) return hit;
    }
    local = point;
    return this;
}

Point View::convertFromWindow(const Point& point) const {
    Point local = point;
    for (const View* view = this; view->superview_; view = view->superview_) {
        local.x -= view->frame_.minX();
        local.y -= view->frame_.minY();
    }
    return local;
}

}  // namespace platform::app
