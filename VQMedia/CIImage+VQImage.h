#pragma once
// Loading placed images with their EXIF orientation applied and their properties kept with them
// (the associated VQCIImageInfo under "VQCIImageInfoKey"). Any thread; loading reads and decodes
// the file, so not on the main loop for large pictures.
#include <Platform/foundation/AffineTransform.h>
#include <Platform/foundation/Types.h>
#include <Platform/foundation/URL.h>
#include <Platform/foundation/Value.h>
#include <Platform/image/PlacedImage.h>
#include <VQMedia/VQCIImageInfo.h>

#include <memory>

// The file's first frame, oriented, with its info; null (the read error logged) when the file
// cannot be read or holds no image. The options are kept for the decoder; the format is always
// recognised from the bytes, so a type hint changes nothing.
std::shared_ptr<const platform::image::PlacedImage> imageWithContentsOfURL(const platform::URL& url,
                                                                           const platform::Value& options = {});
// The same over bytes; null for null or undecodable data.
std::shared_ptr<const platform::image::PlacedImage> imageWithData(std::shared_ptr<const platform::Data> data,
                                                                  const platform::Value& options = {});
// The image transformed by transformForOrientation.
std::shared_ptr<const platform::image::PlacedImage> vq_imageByApplyingOrientation(
    const std::shared_ptr<const platform::image::PlacedImage>& image, long orientation);
// The transform that turns an image of the extent upright for an EXIF orientation (identity outside
// 1 to 8), with W and H the extent's size truncated.
platform::AffineTransform transformForOrientation(const platform::image::PlacedImage& image, long orientation);
// The extent's size; zero for null.
platform::Size size(const platform::image::PlacedImage* image);
// DPIHeight / DPIWidth of the info; 1 when either is 0 or there is no info.
double pixelAspectRatio(const platform::image::PlacedImage& image);
std::shared_ptr<const VQCIImageInfo> info(const platform::image::PlacedImage& image);
void setInfo(const platform::image::PlacedImage& image, std::shared_ptr<const VQCIImageInfo> info);
