#pragma once
// View: a rectangle of a software-drawn window (Window with `openGL` off) that draws itself with
// Cairo and may hold subviews. Frames are in the coordinates of the superview (the content view's
// in the window's), in pixels with the origin at the top-left corner and y downwards, as Cairo
// draws. Key presses travel the tree depth first until a view takes them; a click goes to the
// deepest visible view under it.
//
// Main thread only, like the window that shows it. Never draw from another thread.
#include <Platform/app/Event.h>
#include <Platform/foundation/Geometry.h>

#include <memory>
#include <vector>

typedef struct _cairo cairo_t;

namespace platform::app {

class Window;

class View : public std::enable_shared_from_this<View> {
public:
    explicit View(const Rect& frame = {}) : frame_(frame) {}
    virtual ~View() = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    const Rect& frame() const { return frame_; }
    void setFrame(const Rect& frame) { frame_ = frame; }
    Rect bounds() const { return {{0, 0}, frame_.size}; }
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);

    void addSubview(std::shared_ptr<View> view);
    void removeFromSuperview();
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    View* superview() const { return superview_; }
    // The window of the tree (set on its content view), nullptr while it is in none.
    Window* window() const;
    void setWindow(Window* window) { window_ = window; }
    // Asks the window to draw the tree again after the current event.
    void setNeedsDisplay();

    // The view's own drawing, in its bounds (the context already moved to its origin).
    virtual void draw(cairo_t*) {}
    // A press of the left button at a point of the view's bounds.
    virtual void mouseDown(const Point&) {}
    // Answers whether the view took the key.
    virtual bool keyDown(const KeyEvent&) { return false; }

    // The tree: draws this view and then its visible subviews, each clipped to its frame.
    void drawTree(cairo_t* cr);
    // Offers the key to the visible views, this one first.
    bool keyDownInTree(const KeyEvent& event);
    // The deepest visible view under the point (in this view's bounds), nullptr outside it;
    // `local` is the point in that view's bounds.
    View* hitTest(const Point& point, Point& local);
    // The point of the content view's coordinates in this view's bounds.
    Point convertFromWindow(const Point& point) const;

private:
    Rect frame_;
    bool hidden_ = false;
    View* superview_ = nullptr;
    Window* window_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
};

}  // namespace platform::app
