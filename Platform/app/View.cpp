/*
 * Draws a tree of rectangles and passes clicks and keys through it, each view placed by its frame
 * in its parent. drawTree places and clips a view, then drawContents draws it and calls drawTree
 * on its subviews; the same walk serves a window's surface and the backing store. setNeedsDisplay
 * climbs to the root to find a window, while a view outside any window waits for display or
 * displayIfNeeded. Offscreen work runs lockFocus, drawing, unlockFocus, and backingImage then
 * copies the pixels. drawImage and imageByDrawing are static helpers that touch none of this
 * state.
 */
#include <Platform/app/View.h>

#include <Platform/app/Window.h>
#include <Platform/foundation/Log.h>
#include <Platform/image/PixelBuffer.h>

#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace platform::app {

namespace {

// The order of the bytes of Cairo's ARGB32 pixels, native 0xAARRGGBB words.
constexpr image::PixelFormat kCairoPixelFormat =
    std::endian::native == std::endian::little ? image::PixelFormat::BGRA : image::PixelFormat::ARGB;

// Cairo's limit on a side of an image surface.
constexpr double kMaximumBackingSide = 32767;

}  // namespace

// The offscreen backing store: an image surface of the bounds' size in whole pixels and, while
// focus is locked, the context drawing into it.
struct View::Backing {
    cairo_surface_t* surface = nullptr;
    cairo_t* context = nullptr;
    // Counts nested locks; the context exists exactly while this is above 0.
    int focusDepth = 0;

    ~Backing() {
        if (context) cairo_destroy(context);
        if (surface) cairo_surface_destroy(surface);
    }
};

View::View(const Rect& frame) : frame_(frame) {}

View::~View() = default;

void View::setFrame(const Rect& frame) {
    if (frame == frame_) return;
    frame_ = frame;
    setNeedsDisplay();
}

void View::setHidden(bool hidden) {
    if (hidden_ == hidden) return;
    hidden_ = hidden;
    setNeedsDisplay();
}

void View::addSubview(std::shared_ptr<View> view) {
    if (!view || view.get() == this) return;
    // Leaves the old parent first, so a view is never in two lists. The parameter holds a
    // reference, so the view outlives its removal. Adding a view again to the same parent moves it
    // to the front.
    view->removeFromSuperview();
    view->superview_ = this;
    subviews_.push_back(std::move(view));
    setNeedsDisplay();
}

// The view must be owned by a shared_ptr once it has a superview, since shared_from_this throws
// otherwise.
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

// Only the root's window pointer counts, so moving a subtree to another window needs no update in
// its views.
Window* View::window() const {
    const View* view = this;
    while (view->superview_) view = view->superview_;
    return view->window_;
}

void View::setNeedsDisplay() {
    needsDisplay_ = true;
    if (Window* w = window()) w->setNeedsDisplay();
}

void View::drawTree(cairo_t* cr) {
    if (hidden_) return;
    cairo_save(cr);
    // The origin moves before the clip is set, so the clip is the view's own bounds. It also adds
    // to the parent's clip, which keeps a subview from drawing outside any ancestor.
    cairo_translate(cr, frame_.minX(), frame_.minY());
    cairo_rectangle(cr, 0, 0, frame_.size.width, frame_.size.height);
    cairo_clip(cr);
    drawContents(cr);
    cairo_restore(cr);
}

void View::drawContents(cairo_t* cr) {
    // Cleared before drawing, so a setNeedsDisplay made from within draw is kept.
    needsDisplay_ = false;
    // Whatever draw does to the transform, clip or colour is undone before the subviews are drawn.
    cairo_save(cr);
    draw(cr);
    cairo_restore(cr);
    for (const auto& view : subviews_) view->drawTree(cr);
}

// A hidden view cuts off its whole subtree, even where the subviews themselves are not hidden.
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
    // Later subviews are drawn over earlier ones, so the search runs backwards and the topmost
    // view wins.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        const Rect& f = (*it)->frame_;
        // The point moves into the subview's bounds: (50, 40) over a frame at (30, 10) becomes
        // (20, 30).
        if (View* hit = (*it)->hitTest({point.x - f.minX(), point.y - f.minY()}, local)) return hit;
    }
    local = point;
    return this;
}

Point View::convertFromWindow(const Point& point) const {
    Point local = point;
    // Subtracts each frame origin up to the root but not the root's own, because the point is
    // already in the root's bounds.
    for (const View* view = this; view->superview_; view = view->superview_) {
        local.x -= view->frame_.minX();
        local.y -= view->frame_.minY();
    }
    return local;
}

// ---- Offscreen drawing ----

bool View::lockFocus() {
    // A nested lock keeps what is already drawn; clearing happens only on the outermost one.
    if (backing_ && backing_->focusDepth > 0) {
        ++backing_->focusDepth;
        return true;
    }
    const double w = std::floor(frame_.size.width), h = std::floor(frame_.size.height);
    // The negated comparisons also refuse NaN, which a plain w < 1 would let through. A width of
    // 100.7 gives 100 pixels, and 0.7 gives none.
    if (!(w >= 1) || !(h >= 1) || w > kMaximumBackingSide || h > kMaximumBackingSide) return false;
    if (!backing_) backing_ = std::make_unique<Backing>();
    // A reference, so the replacement below is stored in the backing itself. The surface is kept
    // between locks while its size stays the same.
    cairo_surface_t*& surface = backing_->surface;
    if (!surface || cairo_image_surface_get_width(surface) != int(w) ||
        cairo_image_surface_get_height(surface) != int(h)) {
        if (surface) cairo_surface_destroy(surface);
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            logFormat("app::View: no backing store of %.0f x %.0f: %s", w, h,
                      cairo_status_to_string(cairo_surface_status(surface)));
            cairo_surface_destroy(surface);
            surface = nullptr;
            return false;
        }
    }
    backing_->context = cairo_create(surface);
    // CLEAR erases the previous picture, which painting a transparent colour with OVER would leave
    // as it was.
    cairo_set_operator(backing_->context, CAIRO_OPERATOR_CLEAR);
    cairo_paint(backing_->context);
    cairo_set_operator(backing_->context, CAIRO_OPERATOR_OVER);
    backing_->focusDepth = 1;
    return true;
}

void View::unlockFocus() {
    if (!backing_ || backing_->focusDepth == 0) {
        logLine("app::View: unlockFocus without lockFocus");
        return;
    }
    // The surface outlives the context, so the picture can still be read after the last unlock.
    if (--backing_->focusDepth > 0) return;
    cairo_destroy(backing_->context);
    backing_->context = nullptr;
    cairo_surface_flush(backing_->surface);
}

cairo_t* View::focusContext() const { return backing_ && backing_->focusDepth > 0 ? backing_->context : nullptr; }

void View::display() {
    if (!lockFocus()) return;
    // Calls drawContents, not drawTree: the view's own hidden flag and frame origin are ignored,
    // and the picture starts at (0, 0). When focus is already locked, this draws over the existing
    // content.
    drawContents(focusContext());
    unlockFocus();
}

void View::displayIfNeeded() {
    if (needsDisplay_) display();
}

std::shared_ptr<const image::Image> View::backingImage() const {
    if (!backing_ || !backing_->surface) return nullptr;
    cairo_surface_t* surface = backing_->surface;
    cairo_surface_flush(surface);
    return image::Image::copyOf(cairo_image_surface_get_data(surface), size_t(cairo_image_surface_get_width(surface)),
                                size_t(cairo_image_surface_get_height(surface)),
                                size_t(cairo_image_surface_get_stride(surface)), kCairoPixelFormat);
}

void View::drawImage(cairo_t* cr, const image::Image& image, const Rect& rect, double alpha) {
    if (!(rect.size.width > 0) || !(rect.size.height > 0) || image.width() > size_t(kMaximumBackingSide) ||
        image.height() > size_t(kMaximumBackingSide))
        return;
    // Cairo reads the pixels in its own byte order; the conversion lives until the paint is done.
    std::shared_ptr<const image::Image> pixels = image.converted(kCairoPixelFormat);
    if (!pixels) return;
    cairo_surface_t* source = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(pixels->pixels()), CAIRO_FORMAT_ARGB32, int(pixels->width()), int(pixels->height()),
        int(pixels->rowBytes()));
    if (cairo_surface_status(source) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(source);
        return;
    }
    cairo_save(cr);
    cairo_rectangle(cr, rect.minX(), rect.minY(), rect.size.width, rect.size.height);
    cairo_clip(cr);
    cairo_translate(cr, rect.minX(), rect.minY());
    // An image 200 pixels wide in a rectangle 50 wide is scaled by 0.25.
    cairo_scale(cr, rect.size.width / double(pixels->width()), rect.size.height / double(pixels->height()));
    // Set after the transform, because Cairo fixes a source to the user space current at this
    // call.
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    // Edge pixels repeat outwards; otherwise the filter would blend them with transparency beyond
    // the image. The context owns the pattern, so it is not destroyed here.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_BEST);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
    cairo_surface_destroy(source);
}

std::shared_ptr<const image::Image> View::imageByDrawing(size_t width, size_t height,
                                                        const std::function<void(cairo_t*)>& paint) {
    if (width < 1 || height < 1 || width > size_t(kMaximumBackingSide) || height > size_t(kMaximumBackingSide))
        return nullptr;
    const size_t rowBytes = width * image::kBytesPerPixel;
    // Zeroed: transparent where nothing is drawn.
    image::PixelBuffer pixels = image::PixelBuffer::allocate(rowBytes * height);
    if (pixels.empty()) return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, int(width),
                                                                   int(height), int(rowBytes));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cr = cairo_create(surface);
    paint(cr);
    cairo_destroy(cr);
    // Finishing cuts the surface off from the pixel memory before the buffer moves into the image,
    // even if paint kept a reference to it.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return image::Image::make(width, height, rowBytes, kCairoPixelFormat, std::move(pixels));
}

}  // namespace platform::app
