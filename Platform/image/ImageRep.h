#pragma once
// ImageRep: one representation of a MultiImage: a bitmap (BitmapImageRep) or a vector page
// (PDFImageRep), with its size in pixels and in points, drawable into a graphics context.
// Representations are used by one thread at a time.
#include <Platform/foundation/Geometry.h>

#include <cstddef>

namespace platform::image {

class GraphicsContext;

class ImageRep {
public:
    virtual ~ImageRep() = default;

    virtual size_t pixelsWide() const = 0;
    virtual size_t pixelsHigh() const = 0;
    virtual bool isBitmap() const { return false; }
    // The size in points (at first the size in pixels).
    Size size() const { return size_; }
    void setSize(Size size) { size_ = size; }

    // Draws the representation into the rectangle (user space of the context); false when it
    // cannot be drawn.
    virtual bool drawInRect(GraphicsContext& context, const Rect& rect) const = 0;

protected:
    explicit ImageRep(Size size) : size_(size) {}

private:
    Size size_;
};

}  // namespace platform::image
