/*
 * Paints drawing code into a fresh bitmap, and composites placed images into a graphics context.
 * The model-transform variant only converts its argument and hands over to drawWithCITransform,
 * which does the drawing.
 */
#include <PVCore/render/CIImage+VQAdditions.h>

#include <PVCore/model/PVSimpleTransform.h>

#include <VQMedia/VQBitmapContext.h>

#include <cmath>

using platform::Rect;
using platform::image::GraphicsContext;
using platform::image::PlacedImage;

std::shared_ptr<const PlacedImage> imageWithViewBounds(const Rect& bounds,
                                                       const std::function<void(GraphicsContext&)>& draw) {
    const double width = std::ceil(bounds.size.width), height = std::ceil(bounds.size.height);
    // The negated form also rejects NaN. The area is limited to 2^28 pixels and tested in double
    // before the casts, so it cannot overflow: 16384 by 16384 just passes.
    if (!(width >= 1 && height >= 1 && width * height <= double(1u << 28))) return nullptr;
    // The context's own memory starts zeroed: fully transparent.
    auto bitmap = VQBitmapContext::bitmapContextWithBuffer(nullptr, (unsigned long)width, (unsigned long)height, 0);
    if (!bitmap || !bitmap->context()) return nullptr;
    GraphicsContext& context = *bitmap->context();
    context.saveGState();
    // With bounds starting at (10, 20), something drawn at (10, 20) lands on the bitmap's (0, 0).
    context.translateCTM(-bounds.origin.x, -bounds.origin.y);
    if (draw) draw(context);
    context.restoreGState();
    return PlacedImage::make(bitmap->image());
}

void drawWithCITransform(const std::shared_ptr<const PlacedImage>& image, const CITransform& transform, double opacity,
                         GraphicsContext& context) {
    const auto placed = transform.transformedImageForImage(image);
    if (!placed || !placed->bitmap()) return;
    const auto& bitmap = *placed->bitmap();
    context.saveGState();
    // The clip comes before concatCTM because the extent is already in the context's coordinates;
    // afterwards it would be transformed a second time. The bitmap itself is drawn at its pixel
    // size and placed by the matrix.
    context.clipToRect(placed->extent());
    context.concatCTM(placed->transform());
    context.setBlendMode(GraphicsContext::BlendMode::Normal);
    context.setAlpha(opacity);
    context.drawImage(Rect::make(0, 0, double(bitmap.width()), double(bitmap.height())), bitmap);
    context.restoreGState();
}

void drawWithPVTransform(const std::shared_ptr<const PlacedImage>& image, const PVSimpleTransform& transform,
                         double opacity, GraphicsContext& context) {
    drawWithCITransform(image, *CITransform::transformWithTransform(transform), opacity, context);
}
