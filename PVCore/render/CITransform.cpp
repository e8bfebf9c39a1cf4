/*
 * Turns position, zoom and rotation into one affine matrix and applies it to images about their
 * centre. The factories all end in initWithPosition.
 */
#include <PVCore/render/CITransform.h>

#include <PVCore/model/PVSimpleTransform.h>

#include <numbers>

std::shared_ptr<CITransform> CITransform::transform() { return transformWithPosition({0, 0}, 1, 0); }

std::shared_ptr<CITransform> CITransform::transformWithTransform(const PVSimpleTransform& transform) {
    return transformWithPosition(transform.position(), transform.zoom(), transform.rotation());
}

std::shared_ptr<CITransform> CITransform::transformWithPosition(platform::Point position, double zoom,
                                                                double rotation) {
    auto transform = std::make_shared<CITransform>();
    transform->initWithPosition(position, zoom, rotation);
    return transform;
}

void CITransform::initWithPosition(platform::Point position, double zoom, double rotation) {
    // The step added last acts on a point first. With zoom 2, rotation 90 and position (10, 0),
    // the point (1, 0) becomes (2, 0), then (0, 2), then (10, 2).
    transform_ = platform::AffineTransform::identity()
                     .translatedBy(position.x, position.y)
                     .rotatedBy(rotation * std::numbers::pi / 180)
                     .scaledBy(zoom, zoom);
}

std::shared_ptr<const platform::image::PlacedImage> CITransform::transformedImageForImage(
    const std::shared_ptr<const platform::image::PlacedImage>& image) const {
    if (!image) return nullptr;
    const platform::Size size = image->extent().size;
    // A 100 by 50 image is shifted by (-50, -25) before zoom and rotation. The extent's origin is
    // not taken into account.
    const double dx = float(-size.width / 2), dy = float(-size.height / 2);
    return image->transformedBy(transform_.translatedBy(dx, dy));
}
