/*
 * Keeps a bitmap together with its placement and draws it only when render() is called. Each
 * transformation makes a new object that shares the bitmap and starts without associated objects.
 * The lock covers just the associated objects, since the other members are not changed after
 * construction.
 */
#include <Platform/image/PlacedImage.h>

#include <Platform/image/GraphicsContext.h>

#include <cmath>
#include <utility>

namespace platform::image {

std::shared_ptr<const PlacedImage> PlacedImage::make(std::shared_ptr<const Image> bitmap) {
    if (!bitmap) return nullptr;
    const Rect extent = Rect::make(0, 0, double(bitmap->width()), double(bitmap->height()));
    return std::make_shared<const PlacedImage>(std::move(bitmap), AffineTransform{}, extent);
}

PlacedImage::PlacedImage(std::shared_ptr<const Image> bitmap, AffineTransform transform, Rect extent)
    : bitmap_(std::move(bitmap)), transform_(transform), extent_(extent) {}

// The box is taken from the previous box, not from the bitmap, so it can grow: a 10 x 10 extent
// turned twice by 45 degrees ends about 20 x 20.
std::shared_ptr<const PlacedImage> PlacedImage::transformedBy(const AffineTransform& transform) const {
    return std::make_shared<const PlacedImage>(bitmap_, transform.concatenating(transform_),
                                               transform.applyToRect(extent_));
}

std::shared_ptr<const void> PlacedImage::associatedObject(const std::string& key) const {
    std::lock_guard lock(associatedMutex_);
    auto it = associated_.find(key);
    return it == associated_.end() ? nullptr : it->second;
}

void PlacedImage::setAssociatedObject(const std::string& key, std::shared_ptr<const void> object) const {
    // Declared before the lock so that it is destroyed after it: a destructor that calls back into
    // this image then finds the mutex free.
    std::shared_ptr<const void> old;  // released outside the lock
    std::lock_guard lock(associatedMutex_);
    auto& slot = associated_[key];
    old = std::exchange(slot, std::move(object));
    if (!slot) associated_.erase(key);
}

std::shared_ptr<const Image> PlacedImage::render(PixelFormat format) const {
    const double w = std::ceil(extent_.size.width), h = std::ceil(extent_.size.height);
    // Written as a negated test so that a NaN size fails too; 2^28 pixels take 1 GiB.
    if (!(w >= 1 && h >= 1 && w * h <= double(uint64_t(1) << 28))) return nullptr;
    const size_t width = size_t(w), height = size_t(h);
    PixelBuffer pixels = PixelBuffer::allocate(width * height * kBytesPerPixel);
    if (pixels.empty()) return nullptr;
    auto context = GraphicsContext::make(pixels.data(), width, height, width * kBytesPerPixel, format,
                                         bitmap_->colorSpace());
    if (!context) return nullptr;
    // The last change to the matrix applies first: bitmap points go through transform_, then the
    // extent's origin moves to (0, 0).
    context->translateCTM(-extent_.origin.x, -extent_.origin.y);
    context->concatCTM(transform_);
    context->setBlendMode(GraphicsContext::BlendMode::Copy);
    context->drawImage(Rect::make(0, 0, double(bitmap_->width()), double(bitmap_->height())), *bitmap_);
    // The context draws into memory that `pixels` owns, so it ends before that memory is handed
    // on.
    context.reset();
    return Image::make(width, height, width * kBytesPerPixel, format, std::move(pixels), bitmap_->colorSpace());
}

}  // namespace platform::image
