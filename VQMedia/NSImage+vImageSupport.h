#pragma once
// Operations on multi-representation images: the biggest representation, pixel size and aspect,
// cropping, conversion to a 32-bit representation, scaling, and scaling with a centred crop.
// No locking: one thread at a time.
#include <Platform/foundation/Geometry.h>
#include <Platform/image/BitmapImageRep.h>
#include <Platform/image/MultiImage.h>

#include <memory>

// The representation with the largest pixel area (bitmaps only when bitmapsOnly); the first of
// equal ones wins and one of area 0 never does; null when none qualifies.
std::shared_ptr<platform::image::ImageRep> biggestImageRepConsideringBitmapRepsOnly(
    const platform::image::MultiImage& image, bool bitmapsOnly);
std::shared_ptr<platform::image::BitmapImageRep> biggestBitmapImageRep(const platform::image::MultiImage& image);
// Pixels wide and high of the biggest representation of any kind (zero without one).
platform::Size pixelSize(const platform::image::MultiImage& image);
// Of the biggest representation: (pixels high / points high) / (pixels wide / points wide); 1
// when a value is 0.
double pixelAspectRatio(const platform::image::MultiImage& image);
// The pixels of the rectangle (in the image's own y-up space) drawn offscreen into an image of the
// rectangle's size; null when they cannot be drawn.
std::shared_ptr<platform::image::MultiImage> croppedImageFromRect(const platform::image::MultiImage& image,
                                                                  const platform::Rect& rect);
// The image drawn (copy) at the biggest representation's pixel size and converted to packed 32-bit
// pixels (A, R, G, B when toARGB, straight colour), as a representation owning them; null on failure.
std::shared_ptr<platform::image::BitmapImageRep> create32BitNSBitmapImageRepAndPrepareForVImageOperations(
    const platform::image::MultiImage& image, bool toARGB);
// The image scaled with Lanczos resampling to the size, each side rounded down; null on failure.
std::shared_ptr<platform::image::MultiImage> scaledImageWithSize(const platform::image::MultiImage& image,
                                                                 platform::Size size);
// The image scaled to cover the size and cropped to it (the crop centred when `centered`: half
// the excess off each side); a copy when the size is the pixel size already; null on failure.
std::shared_ptr<platform::image::MultiImage> scaledAndCroppedImageWithSize(platform::image::MultiImage& image,
                                                                           platform::Size size, bool centered);
