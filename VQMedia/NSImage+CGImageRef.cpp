/*
 * Delegates to MultiImage::withImage; no state is kept here.
 */
#include <VQMedia/NSImage+CGImageRef.h>

std::shared_ptr<platform::image::MultiImage> imageWithCGImage(const std::shared_ptr<const platform::image::Image>& image) {
    return platform::image::MultiImage::withImage(image);
}
