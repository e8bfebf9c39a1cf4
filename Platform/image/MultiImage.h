#pragma once
// MultiImage: a picture held as one or more representations (bitmaps at several resolutions, a
// PDF page), with a size in points. One thread at a time.
#include <Platform/image/BitmapImageRep.h>
#include <Platform/image/ImageRep.h>

#include <memory>
#include <vector>

namespace platform::image {

class MultiImage {
public:
    using Representations = std::vector<std::shared_ptr<ImageRep>>;

    static std::shared_ptr<MultiImage> make(Size size) { return std::make_shared<MultiImage>(size); }
    // An image of the bitmap's size holding a bitmap representation of it; null for a null image.
    static std::shared_ptr<MultiImage> withImage(const std::shared_ptr<const Image>& image);

    explicit MultiImage(Size size) : size_(size) {}

    Size size() const { return size_; }
    void setSize(Size size) { size_ = size; }
    const Representations& representations() const { return representations_; }
    void addRepresentation(std::shared_ptr<ImageRep> representation);

    // Draws the representation with the most pixels into the rectangle; false when there is none.
    bool drawInRect(GraphicsContext& context, const Rect& rect) const;

private:
    Size size_;
    Representations representations_;
};

}  // namespace platform::image
