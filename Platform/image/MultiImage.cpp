/*
 * Wraps a bitmap as a picture with one representation, and draws a picture by passing the
 * rectangle to its largest representation.
 */
#include <Platform/image/MultiImage.h>

namespace platform::image {

std::shared_ptr<MultiImage> MultiImage::withImage(const std::shared_ptr<const Image>& image) {
    if (!image) return nullptr;
    auto rep = BitmapImageRep::withImage(*image);
    if (!rep) return nullptr;
    auto result = make(image->size());
    result->addRepresentation(std::move(rep));
    return result;
}

void MultiImage::addRepresentation(std::shared_ptr<ImageRep> representation) {
    if (representation) representations_.push_back(std::move(representation));
}

bool MultiImage::drawInRect(GraphicsContext& context, const Rect& rect) const {
    const ImageRep* best = nullptr;
    size_t bestArea = 0;
    for (const auto& rep : representations_) {
        const size_t area = rep->pixelsWide() * rep->pixelsHigh();
        // The strict comparison keeps the earliest of equals and never picks an empty one: areas
        // 0, 100, 100 choose the second.
        if (area > bestArea) best = rep.get(), bestArea = area;
    }
    return best && best->drawInRect(context, rect);
}

}  // namespace platform::image
