#pragma once
// CITransform: a model transform (position, zoom, rotation in degrees) as the affine map that
// places a picture by its centre, for drawing slide items without OpenGL: a point is scaled by the
// zoom, rotated, then moved to the position (y up). `transformedImageForImage` applies it to a
// placed image about the image's centre. Plain value object; any thread. Nothing in the player
// uses it; it serves editing clients.
#include <Platform/foundation/AffineTransform.h>
#include <Platform/foundation/Geometry.h>
#include <Platform/image/PlacedImage.h>

#include <memory>

class PVSimpleTransform;

class CITransform {
public:
    // Position (0, 0), zoom 1, rotation 0.
    static std::shared_ptr<CITransform> transform();
    // The transform's position, zoom and rotation.
    static std::shared_ptr<CITransform> transformWithTransform(const PVSimpleTransform& transform);
    static std::shared_ptr<CITransform> transformWithPosition(platform::Point position, double zoom, double rotation);

    CITransform() = default;
    // From the identity: translated by the position, rotated by `rotation` degrees, scaled by the
    // zoom, each step concatenated in front of the points.
    void initWithPosition(platform::Point position, double zoom, double rotation);

    const platform::AffineTransform& affineTransform() const { return transform_; }
    void setAffineTransform(const platform::AffineTransform& transform) { transform_ = transform; }

    // The image placed by the transform about the centre of its extent: first moved by half the
    // extent's size (in single precision) towards the origin, so an image whose extent starts at
    // the origin lands with its centre on the position. Null for a null image.
    std::shared_ptr<const platform::image::PlacedImage> transformedImageForImage(
        const std::shared_ptr<const platform::image::PlacedImage>& image) const;

private:
    platform::AffineTransform transform_;
};
