/*
 * Measures, crops and scales multi-representation images, taking the representation with the
 * largest pixel area as the measure of the real resolution. Cropping and conversion both render
 * the whole image offscreen through drawnRepresentation. Scaling chains conversion to straight A,
 * R, G, B with the bitmap scaler, and scaledAndCroppedImageWithSize chains scaling with cropping.
 * Each step returns null on failure and the next one passes it on. The source image is left as it
 * was except by scaledAndCroppedImageWithSize, which sets its size.
 */
#include <VQMedia/NSImage+vImageSupport.h>

#include <Platform/image/GraphicsContext.h>
#include <VQMedia/NSBitmapImageRep+vImageSupport.h>
#include <VQMedia/VQRectFitting.h>

#include <cmath>

using platform::Rect;
using platform::Size;
using platform::image::BitmapImageRep;
using platform::image::GraphicsContext;
using platform::image::ImageRep;
using platform::image::MultiImage;

namespace {

// The image drawn at `rect`'s origin into a fresh R, G, B, A representation of the size, with the
// blend mode given.
std::shared_ptr<BitmapImageRep> drawnRepresentation(const MultiImage& image, const Rect& rect, size_t width,
                                                    size_t height, GraphicsContext::BlendMode blend) {
    auto rep = imageRepForVImageOperationsWithSize({double(width), double(height)}, "NSCalibratedRGBColorSpace");
    if (!rep) return nullptr;
    // The context is given the representation's own memory, so drawing fills rep directly and
    // nothing is copied back afterwards.
    auto context = GraphicsContext::make(rep->bitmapData(), width, height, rep->bytesPerRow(),
                                         platform::image::PixelFormat::RGBA);
    if (!context) return nullptr;
    context->setBlendMode(blend);
    // The crop passes a rectangle of the output's size (scale 1) and the conversion passes origin
    // 0, so at most one of these two steps has an effect and their order does not matter to either
    // caller. A new caller that needs both must check the order.
    context->translateCTM(-rect.origin.x, -rect.origin.y);
    // An image of 200 x 100 points whose biggest representation has 400 x 200 pixels is drawn at
    // scale 2, so no detail of it is lost.
    context->scaleCTM(double(width) / rect.size.width, double(height) / rect.size.height);
    if (!image.drawInRect(*context, Rect{{0, 0}, image.size()})) return nullptr;
    return rep;
}

}  // namespace

std::shared_ptr<ImageRep> biggestImageRepConsideringBitmapRepsOnly(const MultiImage& image, bool bitmapsOnly) {
    std::shared_ptr<ImageRep> best;
    size_t bestArea = 0;
    for (const auto& rep : image.representations()) {
        if (bitmapsOnly && !rep->isBitmap()) continue;
        const size_t area = rep->pixelsWide() * rep->pixelsHigh();
        // The strict comparison against a start of 0 passes over empty representations and keeps
        // the earlier one on a tie.
        if (area > bestArea) best = rep, bestArea = area;
    }
    return best;
}

std::shared_ptr<BitmapImageRep> biggestBitmapImageRep(const MultiImage& image) {
    // The unchecked cast relies on the true argument, which lets through only representations that
    // report isBitmap().
    return std::static_pointer_cast<BitmapImageRep>(biggestImageRepConsideringBitmapRepsOnly(image, true));
}

Size pixelSize(const MultiImage& image) {
    auto rep = biggestImageRepConsideringBitmapRepsOnly(image, false);
    return rep ? Size{double(rep->pixelsWide()), double(rep->pixelsHigh())} : Size{};
}

double pixelAspectRatio(const MultiImage& image) {
    auto rep = biggestImageRepConsideringBitmapRepsOnly(image, false);
    if (!rep || rep->size().width == 0 || rep->size().height == 0) return 1;
    const double perPointHigh = double(rep->pixelsHigh()) / rep->size().height;
    const double perPointWide = double(rep->pixelsWide()) / rep->size().width;
    // For 400 x 200 pixels shown at 200 x 200 points: 1 pixel per point high over 2 wide gives
    // 0.5, a pixel half as wide as it is high.
    return perPointWide == 0 ? 1 : perPointHigh / perPointWide;
}

std::shared_ptr<MultiImage> croppedImageFromRect(const MultiImage& image, const Rect& rect) {
    const double w = std::floor(rect.size.width), h = std::floor(rect.size.height);
    // Written as a negated test so that NaN sides, which fail every comparison, are refused along
    // with those below 1.
    if (!(w >= 1 && h >= 1)) return nullptr;
    // Only the size is rounded down; the origin keeps its fraction, so a caller that wants
    // whole-pixel alignment must floor it first.
    auto rep = drawnRepresentation(image, Rect{rect.origin, {w, h}}, size_t(w), size_t(h),
                                   GraphicsContext::BlendMode::Normal);
    if (!rep) return nullptr;
    auto result = MultiImage::make({w, h});
    result->addRepresentation(rep);
    return result;
}

std::shared_ptr<BitmapImageRep> create32BitNSBitmapImageRepAndPrepareForVImageOperations(const MultiImage& image,
                                                                                         bool toARGB) {
    auto biggest = biggestImageRepConsideringBitmapRepsOnly(image, false);
    if (!biggest) return nullptr;
    const size_t w = biggest->pixelsWide(), h = biggest->pixelsHigh();
    auto drawn = drawnRepresentation(image, Rect{{0, 0}, image.size()}, w, h, GraphicsContext::BlendMode::Copy);
    if (!drawn) return nullptr;
    platform::image::PixelBuffer pixels = create32BitDataAndPermuteRGBAtoARGB(*drawn, toARGB);
    if (pixels.empty()) return nullptr;
    // isBitmap() has to be asked before the cast; other kinds of representation take the layout's
    // default name.
    const std::string colorSpaceName = biggest->isBitmap()
                                           ? static_cast<const BitmapImageRep&>(*biggest).colorSpaceName()
                                           : BitmapImageRep::Layout().colorSpaceName;
    // The representation takes the converted memory over.
    return BitmapImageRep::adopt(std::move(pixels), vImageLayout(w, h, colorSpaceName, toARGB));
}

std::shared_ptr<MultiImage> scaledImageWithSize(const MultiImage& image, Size size) {
    auto converted = create32BitNSBitmapImageRepAndPrepareForVImageOperations(image, true);
    if (!converted) return nullptr;
    // True because the conversion above already produced A, R, G, B; it also spares a second
    // permutation, which would scramble the channels.
    return scaledImageWithSize(*converted, {std::floor(size.width), std::floor(size.height)}, true);
}

std::shared_ptr<MultiImage> scaledAndCroppedImageWithSize(MultiImage& image, Size size, bool centered) {
    auto biggest = biggestImageRepConsideringBitmapRepsOnly(image, false);
    if (!biggest) return nullptr;
    const Size pixels{double(biggest->pixelsWide()), double(biggest->pixelsHigh())};
    // Changes the caller's image: from here on one point is one pixel, and the new size stays
    // after the return, even a null one.
    image.setSize(pixels);
    const Size target{std::floor(size.width), std::floor(size.height)};
    // Compared after rounding down, so asking for 100.7 x 50.2 of a 100 x 50 image takes this
    // path, with no resampling.
    if (target == pixels) {
        auto copy = MultiImage::make(image.size());
        // The copy is given the same representation pointers, with no pixels redrawn.
        for (const auto& rep : image.representations()) copy->addRepresentation(rep);
        return copy;
    }
    const Rect cover = VQNSRectBySizeCoveringSize(centered, pixels, target);
    // The crop lies inside the scaled picture: its origin is where the target box begins in it.
    const Rect fit = VQNSRectByRectFittingNonIntegralInRect(centered, Rect{{0, 0}, target}, Rect{{0, 0}, cover.size});
    // The crop is measured in the scaled picture's pixels, so it is floored to start on a whole
    // one: an origin of 16.7 becomes 16.
    const Rect crop = Rect::make(std::floor(fit.origin.x), std::floor(fit.origin.y), std::floor(fit.size.width),
                                 std::floor(fit.size.height));
    // The scaler rounds cover.size down as well, so a cover of 133.3 x 100 yields a picture of 133
    // x 100 pixels for the crop to cut from.
    auto scaled = scaledImageWithSize(image, cover.size);
    return scaled ? croppedImageFromRect(*scaled, crop) : nullptr;
}
