/*
 * Shows an HTMLPage as one Pango layout and reports clicks on its links. The layout is built on
 * first need from the page's text and ranges, then shared by drawing, hit testing and range
 * rectangles, so the three agree on line breaks. Setting another page drops it. Both the page's
 * ranges and Pango count in UTF-8 bytes, so indices pass between them unconverted.
 */
#include <Platform/app/PageView.h>

#include <pango/pangocairo.h>

namespace platform::app {

PageView::~PageView() {
    dropLayout();
}

// Clearing the pointer makes the next layout() build anew and keeps a second call from releasing
// the object twice.
void PageView::dropLayout() {
    if (layout_) g_object_unref(layout_);
    layout_ = nullptr;
}

void PageView::setPage(HTMLPage page) {
    page_ = std::move(page);
    dropLayout();
    setNeedsDisplay();
}

PangoLayout* PageView::layout() {
    if (layout_) return layout_;
    PangoFontMap* fonts = pango_cairo_font_map_get_default();
    PangoContext* context = pango_font_map_create_context(fonts);
    layout_ = pango_layout_new(context);
    // The layout holds its own reference to the context.
    g_object_unref(context);
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    pango_font_description_set_absolute_size(font, 14 * PANGO_SCALE);
    pango_layout_set_font_description(layout_, font);
    pango_font_description_free(font);
    // The inset is taken off on both sides. The minimum of 1 matters in a narrow view, since Pango
    // reads a width of -1 as no wrapping at all.
    pango_layout_set_width(layout_, int(std::max(1.0, frame().size.width - 2 * kInset) * PANGO_SCALE));
    pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(layout_, page_.text.c_str(), int(page_.text.size()));
    PangoAttrList* attributes = pango_attr_list_new();
    auto add = [&](PangoAttribute* attribute, const HTMLPage::Range& range) {
        attribute->start_index = guint(range.start);
        attribute->end_index = guint(range.end);
        // The list takes ownership of the attribute, so it is not freed here.
        pango_attr_list_insert(attributes, attribute);
    };
    for (const HTMLPage::Range& range : page_.ranges) {
        switch (range.style) {
            case HTMLPage::Style::Bold: add(pango_attr_weight_new(PANGO_WEIGHT_BOLD), range); break;
            case HTMLPage::Style::Italic: add(pango_attr_style_new(PANGO_STYLE_ITALIC), range); break;
            case HTMLPage::Style::Underline: add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), range); break;
            case HTMLPage::Style::Heading1:
            case HTMLPage::Style::Heading2:
            case HTMLPage::Style::Heading3: {
                double scale = range.style == HTMLPage::Style::Heading1   ? 1.6
                               : range.style == HTMLPage::Style::Heading2 ? 1.35
                                                                          : 1.15;
                // The scale multiplies the base size of 14: a Heading1 comes out at 22.4 pixels, a
                // Heading2 at 18.9, a Heading3 at 16.1.
                add(pango_attr_scale_new(scale), range);
                add(pango_attr_weight_new(PANGO_WEIGHT_BOLD), range);
                break;
            }
            case HTMLPage::Style::Link:
                add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), range);
                // Pango colour channels have 16 bits, so this is about 10% red, 30% green and 80%
                // blue.
                add(pango_attr_foreground_new(0x1A1A, 0x4D4D, 0xCCCC), range);
                break;
        }
    }
    pango_layout_set_attributes(layout_, attributes);
    pango_attr_list_unref(attributes);
    return layout_;
}

std::vector<Rect> PageView::rectsOfRange(size_t start, size_t end) {
    std::vector<Rect> rects;
    PangoLayout* l = layout();
    // An empty or reversed range, or one past the text, gives no rectangles.
    if (start >= end || end > page_.text.size()) return rects;
    // One rectangle per line the range touches, from its first to its last character there.
    PangoLayoutIter* iter = pango_layout_get_iter(l);
    do {
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
        size_t lineStart = size_t(line->start_index), lineEnd = lineStart + size_t(line->length);
        size_t from = std::max(start, lineStart), to = std::min(end, lineEnd);
        if (from < to) {
            int x0 = 0, x1 = 0;
            pango_layout_line_index_to_x(line, int(from), FALSE, &x0);
            pango_layout_line_index_to_x(line, int(to), FALSE, &x1);
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            // In right-to-left text the later byte lies further left, so the two positions are
            // ordered before the width is taken.
            double left = std::min(x0, x1) / double(PANGO_SCALE), right = std::max(x0, x1) / double(PANGO_SCALE);
            rects.push_back(Rect::make(kInset + left, kInset + logical.y / double(PANGO_SCALE), right - left,
                                       logical.height / double(PANGO_SCALE)));
        }
    } while (pango_layout_iter_next_line(iter));
    // The iterator belongs to the caller and must be freed.
    pango_layout_iter_free(iter);
    return rects;
}

void PageView::draw(cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    PangoLayout* l = layout();
    // The layout was made without a cairo context, so it is matched to this one's transformation
    // and font options before it is shown.
    pango_cairo_update_layout(cr, l);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_move_to(cr, kInset, kInset);
    pango_cairo_show_layout(cr, l);
}

void PageView::mouseDown(const Point& point) {
    int index = 0, trailing = 0;
    // Takes off the inset that draw() adds and converts to Pango units. The call returns false for
    // a point outside the text, such as the blank space beside a short line, though it still sets
    // a nearest index; without the return, such a click could open a link.
    if (!pango_layout_xy_to_index(layout(), int((point.x - kInset) * PANGO_SCALE), int((point.y - kInset) * PANGO_SCALE),
                                  &index, &trailing))
        return;
    const HTMLPage::Range* link = page_.linkAtIndex(size_t(index));
    if (link && linkHandler_) {
        // A copy: the handler may close the window and drop this view.
        std::string href = link->href;
        auto handler = linkHandler_;
        handler(href);
    }
}

}  // namespace platform::app
