#pragma once
// CIImage(VQAdditions): drawing slide items without OpenGL, for editing clients. A placed image
// (platform::image::PlacedImage: a premultiplied bitmap with its placement and extent, y up) is
// made from a view's contents, or drawn under a CITransform or a model transform with an opacity,
// source over, into the graphics context of a VQBitmapContext (or any GraphicsContext).
//
// A view is anything that has `bounds()` and draws a rectangle of them with
// `drawRect(rect, context)` into a GraphicsContext whose user space is the view's own.
//
// One thread at a time per context, as the context requires; nothing here is shared.
#include <PVCore/render/CITransform.h>

#include <Platform/foundation/Geometry.h>
#include <Platform/image/GraphicsContext.h>
#include <Platform/image/PlacedImage.h>

#include <concepts>
#include <functional>
#include <memory>

class PVSimpleTransform;

template <class View>
concept CIImageSourceView = requires(View& view, platform::image::GraphicsContext& context) {
    { view.bounds() } -> std::convertible_to<platform::Rect>;
    view.drawRect(platform::Rect{}, context);
};

// A transparent bitmap the size of the bounds (rounded up to whole pixels), into which `draw` paints
// with the bounds' origin at the bitmap's lower-left corner; null for bounds below one pixel a side.
std::shared_ptr<const platform::image::PlacedImage> imageWithViewBounds(
    const platform::Rect& bounds, const std::function<void(platform::image::GraphicsContext&)>& draw);

// The view's current contents: its bounds drawn into a cleared bitmap.
template <CIImageSourceView View>
std::shared_ptr<const platform::image::PlacedImage> imageWithView(View& view) {
    const platform::Rect bounds = view.bounds();
    return imageWithViewBounds(bounds, [&](platform::image::GraphicsContext& context) { view.drawRect(bounds, context); });
}

// Draws the image placed by the transform (CITransform::transformedImageForImage) over its whole
// extent, source over, with the opacity (clamped to 0..1) as its alpha. Nothing for a null image.
// The context's state is left as it was.
void drawWithCITransform(const std::shared_ptr<const platform::image::PlacedImage>& image, const CITransform& transform,
                         double opacity, platform::image::GraphicsContext& context);
// The same under CITransform::transformWithTransform of the model transform.
void drawWithPVTransform(const std::shared_ptr<const platform::image::PlacedImage>& image,
                         const PVSimpleTransform& transform, double opacity, platform::image::GraphicsContext& context);
