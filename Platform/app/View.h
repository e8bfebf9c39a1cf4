#pragma once
// View: a rectangle of a user interface that draws itself with Cairo and may hold subviews: a
// frame in its superview's coordinates, bounds (its own, origin at the top-left corner), a
// needs-display flag and the tree of subviews. Coordinates are pixels with y downwards, as Cairo
// draws.
//
// A tree is drawn in one of two places. In a software-drawn window (Window with `openGL` off) the
// window draws its content view's tree; setNeedsDisplay asks it to draw again after the current
// event. Key presses travel the tree depth first until a view takes them; a click goes to the
// deepest visible view under it. A view shown by no window draws into its own backing store:
// between lockFocus and unlockFocus drawing goes to a Cairo image surface of the bounds' size,
// which stays readable afterwards (backingImage); a client that shows such a view copies it.
//
// Main thread only. Never draw from another thread, nor into the backing store outside
// lockFocus / unlockFocus.
#include <Platform/app/Event.h>
#include <Platform/foundation/Geometry.h>
#include <Platform/image/Image.h>

#include <functional>
#include <memory>
#include <vector>

typedef struct _cairo cairo_t;

namespace platform::app {

class Window;

class View : public std::enable_shared_from_this<View> {
public:
    explicit View(const Rect& frame = {});
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    const Rect& frame() const { return frame_; }
    // Moves or resizes the view; a changed frame needs display.
    void setFrame(const Rect& frame);
    void setFrameSize(const Size& size) { setFrame({frame_.origin, size}); }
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

    // Set by setNeedsDisplay, cleared when the view is drawn (into its window or its backing store).
    bool needsDisplay() const { return needsDisplay_; }
    // Marks the view and asks its window, when it has one, to draw the tree again after the
    // current event.
    void setNeedsDisplay();

    // The view's own drawing, in its bounds (the context already moved to its origin and clipped).
    virtual void draw(cairo_t*) {}
    // A press of the left button at a point of the view's bounds.
    virtual void mouseDown(const Point&) {}
    // Answers whether the view took the key.
    virtual bool keyDown(const KeyEvent&) { return false; }

    // The tree at the view's frame: draws this view and then its visible subviews, each clipped
    // to its frame.
    void drawTree(cairo_t* cr);
    // Offers the key to the visible views, this one first.
    bool keyDownInTree(const KeyEvent& event);
    // The deepest visible view under the point (in this view's bounds), nullptr outside it;
    // `local` is the point in that view's bounds.
    View* hitTest(const Point& point, Point& local);
    // The point of the content view's coordinates in this view's bounds.
    Point convertFromWindow(const Point& point) const;

    // Focus on the backing store, cleared to transparent (the view draws over whatever shows it);
    // false when the bounds hold no whole pixel or are too large. Nested locks share one context.
    bool lockFocus();
    void unlockFocus();
    // The context drawing goes to while focus is locked; null otherwise.
    cairo_t* focusContext() const;
    // The tree drawn into the backing store at its origin: lockFocus, drawing, unlockFocus.
    void display();
    // display, when the view needs it.
    void displayIfNeeded();
    // A copy of the backing store as last drawn (BGRA, the byte order of Cairo's pixels); null
    // before anything was.
    std::shared_ptr<const image::Image> backingImage() const;

    // Draws the whole image scaled into the rectangle at the alpha, with a high-quality filter;
    // the rectangle's edge clips, so a scaled image has no half-transparent rim.
    static void drawImage(cairo_t* cr, const image::Image& image, const Rect& rect, double alpha = 1);
    // A width x height picture (transparent where `paint` draws nothing) of what `paint` draws on
    // a context over it, in the backing store's byte order; null when a side is 0 or beyond
    // Cairo's reach, or the memory cannot be had.
    static std::shared_ptr<const image::Image> imageByDrawing(size_t width, size_t height,
                                                              const std::function<void(cairo_t*)>& paint);

private:
    struct Backing;

    // This view and its visible subviews, in its bounds; the view no longer needs display.
    void drawContents(cairo_t* cr);

    Rect frame_;
    bool hidden_ = false;
    bool needsDisplay_ = true;
    View* superview_ = nullptr;
    Window* window_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    std::unique_ptr<Backing> backing_;
};

}  // namespace platform::app
