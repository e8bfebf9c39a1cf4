/*
 * Wraps caller-owned pixels in a Cairo surface and draws on it through one Cairo context. The
 * factory checks the geometry and releases what it made on each failing path; the object then owns
 * the context, which holds the surface. State and transform calls pass straight to Cairo, so saves
 * and restores must be paired by the caller.
 */
#include <Platform/text/TextGraphicsContext.h>

#include <cairo.h>

namespace platform::text {

std::unique_ptr<TextGraphicsContext> TextGraphicsContext::makeWithPixels(uint8_t* pixels, int width, int height,
                                                                         size_t rowBytes) {
    // Cairo takes the stride as an int, hence the upper limit; the size_t product keeps width
    // times 4 from overflowing.
    if (!pixels || width <= 0 || height <= 0 || rowBytes % 4 != 0 || rowBytes < size_t(width) * 4 ||
        rowBytes > size_t(INT32_MAX))
        return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, int(rowBytes));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cairo = cairo_create(surface);
    cairo_surface_destroy(surface);  // the context keeps its own reference
    if (cairo_status(cairo) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cairo);
        return nullptr;
    }
    return std::unique_ptr<TextGraphicsContext>(new TextGraphicsContext(cairo, width, height));
}

TextGraphicsContext::~TextGraphicsContext() {
    // Pending drawing must reach the caller's pixels before the context goes.
    flush();
    cairo_destroy(cairo_);
}

void TextGraphicsContext::flush() { cairo_surface_flush(cairo_get_target(cairo_)); }

void TextGraphicsContext::saveGraphicsState() { cairo_save(cairo_); }
void TextGraphicsContext::restoreGraphicsState() { cairo_restore(cairo_); }
void TextGraphicsContext::scaleBy(double sx, double sy) { cairo_scale(cairo_, sx, sy); }
void TextGraphicsContext::translateBy(double dx, double dy) { cairo_translate(cairo_, dx, dy); }

void TextGraphicsContext::fillRect(Rect rect, const Color& color) {
    std::optional<Color::RGBA> rgba = color.rgba();
    if (!rgba) return;
    // The save and restore keep the operator and source set here from leaking into later drawing.
    cairo_save(cairo_);
    cairo_set_operator(cairo_, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(cairo_, rgba->red, rgba->green, rgba->blue, rgba->alpha);
    cairo_rectangle(cairo_, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    cairo_fill(cairo_);
    cairo_restore(cairo_);
}

}  // namespace platform::text
