#pragma once
// PlacedImage: a bitmap placed in a plane by an affine transform (bitmap pixel space, y up, to the
// plane), with the extent it covers there; transforming one changes the placement, never the
// pixels. Immutable but for objects that callers associate with it under a key (guarded, so any
// thread may read or set them); any thread.
#include <Platform/foundation/AffineTransform.h>
#include <Platform/image/Image.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform::image {

class PlacedImage {
public:
    // The bitmap at the origin, its extent (0, 0, width, height); null for a null bitmap.
    static std::shared_ptr<const PlacedImage> make(std::shared_ptr<const Image> bitmap);

    PlacedImage(std::shared_ptr<const Image> bitmap, AffineTransform transform, Rect extent);

    const std::shared_ptr<const Image>& bitmap() const { return bitmap_; }
    const AffineTransform& transform() const { return transform_; }
    const Rect& extent() const { return extent_; }

    // The image placed by `transform` after its own placement; the extent is the bounding box of
    // the transformed extent.
    std::shared_ptr<const PlacedImage> transformedBy(const AffineTransform& transform) const;
    // The picture as it lies in its extent (the extent's size rounded up to whole pixels).
    std::shared_ptr<const Image> render(PixelFormat format = PixelFormat::ARGB) const;

    // The object associated under the key; null when there is none.
    std::shared_ptr<const void> associatedObject(const std::string& key) const;
    // Associates (or, with null, removes) an object under the key.
    void setAssociatedObject(const std::string& key, std::shared_ptr<const void> object) const;

private:
    mutable std::mutex associatedMutex_;
    mutable std::map<std::string, std::shared_ptr<const void>> associated_;
    std::shared_ptr<const Image> bitmap_;
    AffineTransform transform_;
    Rect extent_;
};

}  // namespace platform::image
