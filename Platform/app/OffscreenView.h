#pragma once
// OffscreenView: a rectangle of a user interface that draws itself in 2-D into a backing store,
// without a window of its own (the software-drawn windows' views are View): a frame (in its superview's points), bounds (its own points, origin at the bottom left, y up), a
// needs-display flag, and focus: between `lockFocus` and `unlockFocus` drawing goes to a backing
// store of the bounds' size (A, R, G, B premultiplied), which stays readable afterwards. A client
// that shows the view copies the backing store to the screen.
//
// Main thread only, as every view. Never draw outside lockFocus / unlockFocus.
#include <Platform/foundation/Geometry.h>
#include <Platform/image/GraphicsContext.h>
#include <Platform/image/Image.h>

#include <memory>
#include <vector>

namespace platform::app {

class OffscreenView {
public:
    explicit OffscreenView(Rect frame) : frame_(frame) {}
    virtual ~OffscreenView() = default;
    OffscreenView(const OffscreenView&) = delete;
    OffscreenView& operator=(const OffscreenView&) = delete;

    Rect frame() const { return frame_; }
    // Changes the size and position; the view then needs display.
    void setFrame(Rect frame);
    void setFrameSize(Size size) { setFrame({frame_.origin, size}); }
    Rect bounds() const { return {{0, 0}, frame_.size}; }

    bool needsDisplay() const { return needsDisplay_; }
    void setNeedsDisplay(bool needsDisplay) { needsDisplay_ = needsDisplay; }

    // Draws the part of the bounds given into the focused context.
    virtual void drawRect(const Rect& dirtyRect) { (void)dirtyRect; }
    // When the view needs display: lockFocus, drawRect with the bounds, unlockFocus.
    void displayIfNeeded();

    // Focus on the backing store, cleared to transparent (the view draws over whatever shows it);
    // false when the bounds hold no whole pixel. Nested locks share one context.
    bool lockFocus();
    void unlockFocus();
    // The context drawing goes to while focus is locked; null otherwise.
    image::GraphicsContext* focusContext() const { return focusDepth_ > 0 ? context_.get() : nullptr; }
    // A copy of the backing store as last drawn; null before anything was.
    std::shared_ptr<const image::Image> backingImage() const;

private:
    Rect frame_;
    bool needsDisplay_ = true;
    size_t backingWidth_ = 0, backingHeight_ = 0;
    std::vector<uint8_t> backing_;
    std::unique_ptr<image::GraphicsContext> context_;
    int focusDepth_ = 0;
};

}  // namespace platform::app
