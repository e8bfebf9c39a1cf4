/*
 * Decodes the first frame of a picture, turns it upright by its EXIF orientation and attaches its
 * properties to the result. imageWithContentsOfURL reads the bytes and passes them to
 * imageWithData, which orients the image and then calls setInfo; info and pixelAspectRatio later
 * read that attachment. Unreadable or undecodable input gives null.
 */
#include <VQMedia/CIImage+VQImage.h>

#include <Platform/foundation/Error.h>
#include <Platform/foundation/FileContents.h>
#include <Platform/image/ImageSource.h>
#include <VQFoundation/VQLog.h>

#include <cmath>
#include <cstring>

using platform::AffineTransform;
using platform::image::PlacedImage;

namespace {

constexpr const char* kInfoKey = "VQCIImageInfoKey";

}  // namespace

std::shared_ptr<const PlacedImage> imageWithContentsOfURL(const platform::URL& url, const platform::Value& options) {
    platform::FileContents contents = platform::readFileContents(url.path());
    if (!contents.data) {
        VQLog("%s", platform::Error::posix(contents.error, url.path())->description().c_str());
        return nullptr;
    }
    return imageWithData(std::move(contents.data), options);
}

std::shared_ptr<const PlacedImage> imageWithData(std::shared_ptr<const platform::Data> data, const platform::Value&) {
    if (!data) return nullptr;
    auto source = platform::image::ImageSource::make(std::move(data));
    if (!source) return nullptr;
    auto bitmap = source->image(0);
    const platform::Value properties = source->properties(0);
    auto imageInfo = VQCIImageInfo::initWithImageProperties(properties);
    if (!bitmap) return nullptr;
    auto image = vq_imageByApplyingOrientation(PlacedImage::make(bitmap), properties.get("Orientation").integerValue());
    // Attached after orienting, because the oriented image is the object the caller gets and later
    // passes to info.
    setInfo(*image, std::move(imageInfo));
    return image;
}

std::shared_ptr<const PlacedImage> vq_imageByApplyingOrientation(const std::shared_ptr<const PlacedImage>& image,
                                                                 long orientation) {
    if (!image) return nullptr;
    return image->transformedBy(transformForOrientation(*image, orientation));
}

AffineTransform transformForOrientation(const PlacedImage& image, long orientation) {
    const platform::Size extent = image.extent().size;
    // An infinite or NaN side counts as 0, which keeps the translations below finite.
    const double W = std::isfinite(extent.width) ? std::trunc(extent.width) : 0;
    const double H = std::isfinite(extent.height) ? std::trunc(extent.height) : 0;
    // Where a turn or mirror sends the picture to negative coordinates, the last two values shift
    // it back to start at 0. For orientation 6 with W 4000 and H 3000, (x, y) goes to (y, 4000 -
    // x), so the corner (4000, 0) lands on (0, 0) and the result is 3000 wide and 4000 high.
    switch (orientation) {
    case 2: return {-1, 0, 0, 1, W, 0};
    case 3: return {-1, 0, 0, -1, W, H};
    case 4: return {1, 0, 0, -1, 0, H};
    case 5: return {0, -1, -1, 0, H, W};
    case 6: return {0, -1, 1, 0, 0, W};
    case 7: return {0, 1, 1, 0, 0, 0};
    case 8: return {0, 1, -1, 0, H, 0};
    default: return {};
    }
}

platform::Size size(const PlacedImage* image) { return image ? image->extent().size : platform::Size{}; }

double pixelAspectRatio(const PlacedImage& image) {
    auto imageInfo = info(image);
    if (!imageInfo || imageInfo->DPIWidth() == 0 || imageInfo->DPIHeight() == 0) return 1;
    // Density is the inverse of pixel size: 72 across and 144 down means pixels twice as wide as
    // high, hence 2.
    return imageInfo->DPIHeight() / imageInfo->DPIWidth();
}

std::shared_ptr<const VQCIImageInfo> info(const PlacedImage& image) {
    // The cast is unchecked, so only a VQCIImageInfo may be stored under this key.
    return std::static_pointer_cast<const VQCIImageInfo>(image.associatedObject(kInfoKey));
}

void setInfo(const PlacedImage& image, std::shared_ptr<const VQCIImageInfo> info) {
    image.setAssociatedObject(kInfoKey, std::move(info));
}
