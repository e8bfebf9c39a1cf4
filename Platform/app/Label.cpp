/*
 * Draws wrapped text through Pango onto a cairo context. A label keeps its text and style and
 * passes them to the static drawText(), which builds a fresh layout on each call and keeps
 * nothing.
 */
#include <Platform/app/Label.h>

#include <pango/pangocairo.h>

namespace platform::app {

Label::Label(const Rect& frame, std::string text) : Label(frame, std::move(text), Style{}) {}

void Label::setText(std::string text) {
    text_ = std::move(text);
    setNeedsDisplay();
}

void Label::draw(cairo_t* cr) {
    drawText(cr, text_, bounds(), style_);
}

void Label::drawText(cairo_t* cr, const std::string& text, const Rect& rect, const Style& style) {
    if (text.empty() || rect.size.width <= 0) return;
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    // An absolute size is in device units, so the font does not scale with the resolution as a
    // point size would.
    pango_font_description_set_absolute_size(font, style.fontSize * PANGO_SCALE);
    if (style.bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_width(layout, int(rect.size.width * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, style.alignment == Alignment::Center ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
    pango_layout_set_text(layout, text.c_str(), int(text.size()));
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    // Text 16 pixels high in a rect of 40 starts 12 below its top. Text taller than the rect
    // starts at the top and runs over the bottom.
    double top = rect.minY() + std::max(0.0, (rect.size.height - height) / 2);
    Color::RGBA rgba = style.color.rgba().value_or(Color::RGBA{0, 0, 0, 1});
    cairo_set_source_rgba(cr, rgba.red, rgba.green, rgba.blue, rgba.alpha);
    cairo_move_to(cr, rect.minX(), top);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

}  // namespace platform::app
