/*
 * Lays out attributed text with Pango and draws it with cairo. The text is cut into paragraphs,
 * each becomes a PangoLayout carrying the attributes of its runs, and the lines are then stacked
 * here, so that spacing and line heights follow the paragraph style. The result is cached: a new
 * text, a new container size or an explicit invalidation drops it, and the next measurement or
 * drawing builds it again. Drawing paints the shadows first and then the glyphs, from the same
 * line positions that gave the used rectangle.
 */
#include <Platform/text/LayoutManager.h>

#include <Platform/foundation/UTF8.h>
#include <Platform/text/FontManager.h>
#include <Platform/text/UTF16.h>

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform::text {

namespace {

constexpr double kPangoScale = PANGO_SCALE;
// The largest font size laid out, in points: a glyph as tall as several 4K stages.
constexpr double kMaxPointSize = 10000;

// One point is 1024 Pango units, so 12 points become 12288. Infinite and NaN input give 0, and the
// clamp comes before the cast because a double outside int's range has no defined conversion.
int pangoUnits(double points) {
    const double units = points * kPangoScale;
    if (!std::isfinite(units)) return 0;
    return int(std::clamp(std::round(units), -1e9, 1e9));
}

guint16 colorComponent(double value) { return guint16(std::clamp(std::round(value * 65535), 0.0, 65535.0)); }

// The thread's Pango context: points at 72 dpi, no hinting, unrounded glyph positions. Made once per
// thread from the thread's default font map and dropped when the thread ends.
PangoContext* threadContext() {
    struct Holder {
        PangoContext* context = nullptr;
        ~Holder() {
            if (context) g_object_unref(context);
        }
    };
    // Pango's default cairo font map is itself per thread, so the context must be too. Each
    // PangoLayout takes its own reference to the context, so dropping this one leaves theirs
    // valid.
    thread_local Holder holder;
    if (!holder.context) {
        PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
        pango_cairo_context_set_resolution(context, 72);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        pango_context_set_round_glyph_positions(context, FALSE);
        holder.context = context;
    }
    return holder.context;
}

// The limits lie about halfway between fontconfig's named widths: condensed is 75 and
// semi-condensed 87, so 81 is the last value taken as condensed.
PangoStretch stretchOfWidth(int width) {
    if (width <= 56) return PANGO_STRETCH_ULTRA_CONDENSED;
    if (width <= 68) return PANGO_STRETCH_EXTRA_CONDENSED;
    if (width <= 81) return PANGO_STRETCH_CONDENSED;
    if (width <= 93) return PANGO_STRETCH_SEMI_CONDENSED;
    if (width <= 106) return PANGO_STRETCH_NORMAL;
    if (width <= 118) return PANGO_STRETCH_SEMI_EXPANDED;
    if (width <= 137) return PANGO_STRETCH_EXPANDED;
    if (width <= 175) return PANGO_STRETCH_EXTRA_EXPANDED;
    return PANGO_STRETCH_ULTRA_EXPANDED;
}

// A Pango description of the face that draws the font; the caller frees it.
PangoFontDescription* describeFont(const Font& font) {
    // Any substitution is settled here, so Pango gets the family of the chosen face and not a
    // PostScript name.
    const FontFace face = FontManager::faceForFontNamed(font.fontName());
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, face.family.c_str());
    // Pango uses the OpenType weight scale: fontconfig's 80 becomes 400 and its 200 becomes 700.
    pango_font_description_set_weight(description, PangoWeight(FcWeightToOpenType(face.weight)));
    pango_font_description_set_style(description, face.slant == FC_SLANT_ROMAN    ? PANGO_STYLE_NORMAL
                                                  : face.slant == FC_SLANT_OBLIQUE ? PANGO_STYLE_OBLIQUE
                                                                                   : PANGO_STYLE_ITALIC);
    pango_font_description_set_stretch(description, stretchOfWidth(face.width));
    // Sizes past kMaxPointSize (a damaged document's) are drawn at it: the font engines refuse
    // glyphs that large, and their refusal loses the font objects made for them.
    pango_font_description_set_size(description,
                                    std::max(1, pangoUnits(std::min(font.pointSize(), kMaxPointSize))));
    return description;
}

const Font& defaultFont() {
    static const Font font("Helvetica", 12);
    return font;
}

void insert(PangoAttrList* list, PangoAttribute* attribute, guint start, guint end) {
    attribute->start_index = start;
    attribute->end_index = end;
    pango_attr_list_insert(list, attribute);
}

// Only the low byte picks the line, and higher bits are ignored: 0x109 gives 9, a double
// underline, and 0x100 gives 0, no underline. Other non-zero values draw a single line.
PangoUnderline underlineOfStyle(double style) {
    const long pattern = long(style) & 0xff;
    if (pattern == 0) return PANGO_UNDERLINE_NONE;
    return pattern == 9 ? PANGO_UNDERLINE_DOUBLE : PANGO_UNDERLINE_SINGLE;
}

// A stretch of a paragraph's bytes whose glyphs cast one shadow, and the alpha of their colour.
struct ShadowSpan {
    // Byte offsets in the paragraph's UTF-8, with `end` excluded; `shadow` is an index into
    // Layout::shadows.
    guint start, end;
    size_t shadow;
    double alpha;
};

// Where a paragraph lies in the text: [start, end) in UTF-16 units, without its separator.
struct ParagraphRange {
    unsigned long start, end;
};

// Gives at least one range, so empty text still has a line. "a\r\nb" gives [0, 1) and [3, 4), and
// "a\n" gives [0, 1) and the empty [2, 2), the line after the final break. U+2028 does not end a
// paragraph here.
std::vector<ParagraphRange> paragraphRanges(const std::u16string& text) {
    std::vector<ParagraphRange> ranges;
    unsigned long start = 0;
    for (unsigned long i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit != u'\n' && unit != u'\r' && unit != 0x2029) continue;
        ranges.push_back({start, i});
        if (unit == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    ranges.push_back({start, (unsigned long)text.size()});  // text after the last separator, maybe empty
    return ranges;
}

// One box blur pass with zero outside: `out[i]` is the mean of `in[i - r .. i + r]`.
void boxBlur(const float* in, float* out, size_t count, size_t stride, int radius) {
    // A running sum makes the cost independent of the radius. With radius 1, the samples 0, 3, 0
    // become 1, 1, 1. `in` and `out` must not overlap, because samples behind `i` are read again
    // after their outputs are written. `stride` is 1 along a row and the width down a column.
    const float scale = 1.0f / float(2 * radius + 1);
    float sum = 0;
    const long n = long(count);
    for (long i = 0; i < std::min<long>(radius, n); ++i) sum += in[size_t(i) * stride];
    for (long i = 0; i < n; ++i) {
        if (i + radius < n) sum += in[size_t(i + radius) * stride];
        out[size_t(i) * stride] = sum * scale;
        if (i - radius >= 0) sum -= in[size_t(i - radius) * stride];
    }
}

// Blurs an A8 surface in place, close to a Gaussian of `sigma` pixels: three box passes each way,
// with the box sizes that give the Gaussian's variance. The total alpha is kept, but for what spills
// over the edges.
void gaussianBlur(cairo_surface_t* mask, double sigma) {
    if (!(sigma >= 0.5)) return;
    cairo_surface_flush(mask);
    const int width = cairo_image_surface_get_width(mask);
    const int height = cairo_image_surface_get_height(mask);
    const int stride = cairo_image_surface_get_stride(mask);
    unsigned char* pixels = cairo_image_surface_get_data(mask);
    // Infinity passes the first test, and the cap keeps it from overflowing the int box size; NaN
    // has already returned there.
    sigma = std::min(sigma, 1000.0);

    int radii[3];
    // `ideal` is the width three equal boxes would need. Boxes must be odd to stay centred on a
    // pixel, so two odd sizes are mixed. A sigma of 2 gives 4.12, hence 3 and 5; lowerCount is
    // 1.5, rounded to 2, and the radii become 1, 1 and 2.
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double lowerCount = (12 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9) / (-4.0 * lower - 4);
    const long m = std::lround(lowerCount);
    for (int pass = 0; pass < 3; ++pass) radii[pass] = ((pass < m ? lower : upper) - 1) / 2;

    std::vector<float> a(size_t(width) * size_t(height)), b(a.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) a[size_t(y) * width + x] = pixels[size_t(y) * stride + x];
    for (int pass = 0; pass < 3; ++pass) {
        // Rows go from `a` to `b` and columns back to `a`, so each pass ends in `a`; floats put
        // off rounding until the end.
        for (int y = 0; y < height; ++y) boxBlur(&a[size_t(y) * width], &b[size_t(y) * width], width, 1, radii[pass]);
        for (int x = 0; x < width; ++x) boxBlur(&b[x], &a[x], height, width, radii[pass]);
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[size_t(y) * stride + x] = (unsigned char)std::clamp(std::lround(a[size_t(y) * width + x]), 0L, 255L);
    cairo_surface_mark_dirty(mask);
}

}  // namespace

struct LayoutManager::Layout {
    struct Line {
        PangoLayoutLine* line;  // referenced
        size_t paragraph;
        double x, top, height, baseline, width;  // points
    };
    struct Paragraph {
        PangoLayout* layout;  // owned
        std::vector<ShadowSpan> shadowSpans;
    };

    std::vector<Paragraph> paragraphs;
    std::vector<Line> lines;
    std::vector<Shadow> shadows;  // distinct shadows of the text
    Rect used;

    Layout() = default;
    // A copy would release the same Pango references twice.
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;
    ~Layout() {
        for (Line& line : lines) pango_layout_line_unref(line.line);
        for (Paragraph& paragraph : paragraphs) g_object_unref(paragraph.layout);
    }

    // Equal shadows share an index, so drawing makes one blurred mask for each distinct shadow
    // instead of one for each run.
    size_t shadowIndex(const Shadow& shadow) {
        auto found = std::find(shadows.begin(), shadows.end(), shadow);
        if (found != shadows.end()) return size_t(found - shadows.begin());
        shadows.push_back(shadow);
        return shadows.size() - 1;
    }

    void build(const AttributedString& text, double containerWidth);
    Paragraph makeParagraph(const AttributedString& text, ParagraphRange range, double containerWidth,
                            ParagraphStyle& style);
    void drawShadow(cairo_t* cairo, Point origin, size_t shadow, int width, int height) const;
};

// Builds the PangoLayout for one paragraph and hands its style back through `style`, because build
// needs it to place the lines. It also registers the shadows it meets. The returned layout is
// freed by the destructor of the Layout that stores it.
LayoutManager::Layout::Paragraph LayoutManager::Layout::makeParagraph(const AttributedString& text,
                                                                      ParagraphRange range, double containerWidth,
                                                                      ParagraphStyle& style) {
    const std::u16string& utf16 = text.utf16();
    // The paragraph as UTF-8, with the byte offset of every UTF-16 index in it.
    std::string utf8;
    // One entry more than the paragraph has units, for its end. For an é followed by a character
    // of two UTF-16 units and four UTF-8 bytes, the entries are 0, 2, 2 and 6.
    std::vector<guint> byteAt(range.end - range.start + 1, 0);
    for (unsigned long i = range.start; i < range.end;) {
        size_t units = 1;
        const char32_t code = codePointAt(utf16, i, &units);
        // Both halves of a surrogate pair map to the character's first byte, so an attribute edge
        // can't land inside a UTF-8 sequence. A run over the first half alone comes out empty and
        // is skipped below.
        for (size_t k = 0; k < units && i + k <= range.end; ++k) byteAt[i + k - range.start] = guint(utf8.size());
        appendUTF8(utf8, uint32_t(code));
        i += units;
    }
    byteAt.back() = guint(utf8.size());

    // The attributes of an empty paragraph are those of its separator, or of the last character.
    const unsigned long styleIndex =
        range.start < utf16.size() ? range.start : (utf16.empty() ? 0 : (unsigned long)utf16.size() - 1);
    const Attributes first = text.attributesAtIndex(styleIndex);
    const ParagraphStyle* paragraphStyle = attributeAs<ParagraphStyle>(first, ParagraphStyleAttributeName);
    style = paragraphStyle ? *paragraphStyle : ParagraphStyle{};

    Paragraph paragraph{pango_layout_new(threadContext()), {}};
    PangoLayout* layout = paragraph.layout;
    const Font* firstFont = attributeAs<Font>(first, FontAttributeName);
    // The layout's own font gives an empty paragraph its line height, as it has no runs to take
    // one from.
    PangoFontDescription* description = describeFont(firstFont ? *firstFont : defaultFont());
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_text(layout, utf8.data(), int(utf8.size()));

    PangoAttrList* list = pango_attr_list_new();
    text.enumerateAttributes(Range{range.start, range.end - range.start}, [&](const Attributes& attributes,
                                                                               Range part, bool&) {
        const guint start = byteAt[part.location - range.start];
        const guint end = byteAt[part.location + part.length - range.start];
        if (start >= end) return;
        const Font* font = attributeAs<Font>(attributes, FontAttributeName);
        PangoFontDescription* runFont = describeFont(font ? *font : defaultFont());
        insert(list, pango_attr_font_desc_new(runFont), start, end);
        pango_font_description_free(runFont);

        // Every run gets its own colour attributes, so Pango splits its glyph runs at every run of
        // the text (shadows find their runs by that).
        const Color* color = attributeAs<Color>(attributes, ForegroundColorAttributeName);
        const Color::RGBA rgba = (color ? color->rgba() : std::nullopt).value_or(Color::RGBA{});
        insert(list, pango_attr_foreground_new(colorComponent(rgba.red), colorComponent(rgba.green),
                                               colorComponent(rgba.blue)),
               start, end);
        // Pango takes alpha 0 for "unset" (opaque): the least alpha it has stands for transparent.
        insert(list, pango_attr_foreground_alpha_new(std::max<guint16>(1, colorComponent(rgba.alpha))), start, end);
        // Here alpha 0 adds no attribute, since the least alpha used for text would still ask
        // Pango to paint a background.
        if (const Color* background = attributeAs<Color>(attributes, BackgroundColorAttributeName)) {
            if (std::optional<Color::RGBA> back = background->rgba(); back && back->alpha > 0) {
                insert(list, pango_attr_background_new(colorComponent(back->red), colorComponent(back->green),
                                                       colorComponent(back->blue)),
                       start, end);
                insert(list, pango_attr_background_alpha_new(std::max<guint16>(1, colorComponent(back->alpha))), start,
                       end);
            }
        }
        if (std::optional<double> kern = numberAttribute(attributes, KernAttributeName); kern && *kern != 0)
            insert(list, pango_attr_letter_spacing_new(pangoUnits(*kern)), start, end);
        if (std::optional<double> rise = numberAttribute(attributes, BaselineOffsetAttributeName); rise && *rise != 0)
            insert(list, pango_attr_rise_new(pangoUnits(*rise)), start, end);
        if (std::optional<double> underline = numberAttribute(attributes, UnderlineStyleAttributeName))
            if (PangoUnderline kind = underlineOfStyle(*underline); kind != PANGO_UNDERLINE_NONE)
                insert(list, pango_attr_underline_new(kind), start, end);
        if (std::optional<double> strike = numberAttribute(attributes, StrikethroughStyleAttributeName);
            strike && *strike != 0)
            insert(list, pango_attr_strikethrough_new(TRUE), start, end);
        // The text's alpha goes with the span, so half-transparent glyphs cast a weaker shadow.
        if (const Shadow* shadow = attributeAs<Shadow>(attributes, ShadowAttributeName))
            paragraph.shadowSpans.push_back({start, end, shadowIndex(*shadow), rgba.alpha});
    });
    pango_layout_set_attributes(layout, list);
    pango_attr_list_unref(list);

    switch (style.alignment) {
        case TextAlignment::Left: pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT); break;
        case TextAlignment::Right: pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT); break;
        case TextAlignment::Center: pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER); break;
        case TextAlignment::Justified: pango_layout_set_justify(layout, TRUE); break;
        case TextAlignment::Natural: break;
    }
    // Left and right are absolute; natural and justified text follow the paragraph's direction.
    pango_layout_set_auto_dir(layout, style.alignment == TextAlignment::Natural ||
                                          style.alignment == TextAlignment::Justified);

    // The lines start at the smaller of the two head indents; Pango's indent moves the first line
    // (a negative one moves the others).
    const double left = std::min(style.firstLineHeadIndent, style.headIndent);
    // A first-line indent of 20 with a head indent of 0 gives +20; the reverse gives -20, which
    // shifts every line but the first. In both cases `left` is 0, and build adds it to the line
    // positions.
    pango_layout_set_indent(layout, pangoUnits(style.firstLineHeadIndent - style.headIndent));
    if (std::isfinite(containerWidth) && containerWidth > 0) {
        // A positive tail indent is measured from the container's left edge, zero or less from its
        // right edge: in a width of 300, -20 with a `left` of 10 gives a right edge at 280 and a
        // line width of 270.
        const double right = style.tailIndent > 0 ? style.tailIndent : containerWidth + style.tailIndent;
        // A width of -1 turns wrapping off in Pango, so a negative result must stop at 0.
        pango_layout_set_width(layout, std::max(0, pangoUnits(right - left)));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }

    // Tab stops; without any, the text system's default of one every 28 points.
    const std::vector<TextTab> defaultTabs{{TextAlignment::Left, 28}};
    const std::vector<TextTab>& tabs = style.tabStops.empty() ? defaultTabs : style.tabStops;
    // FALSE means Pango units, not pixels. Past the last stop Pango repeats the last interval, so
    // the single default gives 28, 56, 84 and so on when `left` is 0.
    PangoTabArray* tabArray = pango_tab_array_new(int(tabs.size()), FALSE);
    for (size_t i = 0; i < tabs.size(); ++i) {
        const PangoTabAlign align = tabs[i].alignment == TextAlignment::Right    ? PANGO_TAB_RIGHT
                                    : tabs[i].alignment == TextAlignment::Center ? PANGO_TAB_CENTER
                                                                                 : PANGO_TAB_LEFT;
        // Stops are measured from the container's edge but Pango counts from `left`: a stop at 100
        // with a `left` of 20 is set at 80.
        pango_tab_array_set_tab(tabArray, int(i), align, std::max(0, pangoUnits(tabs[i].location - left)));
    }
    pango_layout_set_tabs(layout, tabArray);
    pango_tab_array_free(tabArray);
    return paragraph;
}

// Stacks the paragraphs' lines downwards from y = 0. `gap` collects the spacing owed before the
// next line and is added only when that line comes, so space after the last line never enters the
// used height.
void LayoutManager::Layout::build(const AttributedString& text, double containerWidth) {
    double y = 0, gap = 0;
    double minX = 0, maxX = 0;
    bool anyInk = false;
    for (ParagraphRange range : paragraphRanges(text.utf16())) {
        ParagraphStyle style;
        paragraphs.push_back(makeParagraph(text, range, containerWidth, style));
        const size_t index = paragraphs.size() - 1;
        // The first paragraph gets no space before it. Between paragraphs the amounts add up: line
        // spacing 2, spacing after 4 and spacing before 6 leave 12 points.
        if (index > 0) gap += std::max(0.0, style.paragraphSpacingBefore);
        // Must equal the `left` in makeParagraph, since Pango's x positions start from it.
        const double left = std::min(style.firstLineHeadIndent, style.headIndent);
        const double lineSpacing = std::max(0.0, style.lineSpacing);

        PangoLayoutIter* iter = pango_layout_get_iter(paragraphs.back().layout);
        do {
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            const double natural = logical.height / kPangoScale;
            const double descent = (logical.y + logical.height - pango_layout_iter_get_baseline(iter)) / kPangoScale;
            // The multiple is applied first, then the minimum, then the maximum, so a maximum of
            // 16 beats a minimum of 20. Extra height goes above the glyphs: natural 14 with
            // descent 3 and a multiple of 2 gives height 28 and a baseline at y + 25.
            double height = style.lineHeightMultiple > 0 ? natural * style.lineHeightMultiple : natural;
            if (style.minimumLineHeight > 0) height = std::max(height, style.minimumLineHeight);
            if (style.maximumLineHeight > 0) height = std::min(height, style.maximumLineHeight);
            y += gap;
            Line line{pango_layout_line_ref(pango_layout_iter_get_line_readonly(iter)), index,
                      left + logical.x / kPangoScale, y, height, y + height - descent, logical.width / kPangoScale};
            // Lines without width add height but don't stretch the used rectangle sideways.
            if (line.width > 0) {
                minX = anyInk ? std::min(minX, line.x) : line.x;
                maxX = anyInk ? std::max(maxX, line.x + line.width) : line.x + line.width;
                anyInk = true;
            }
            lines.push_back(line);
            y += height;
            gap = lineSpacing;
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
        gap += std::max(0.0, style.paragraphSpacing);
    }
    used = Rect::make(anyInk ? minX : 0, 0, anyInk ? maxX - minX : 0, y);
}

// Paints one shadow for all the runs that use it: their glyphs go into an alpha mask, the mask is
// blurred, and the shadow's colour is painted through it at the offset. Blur and offset are in
// device pixels and are not scaled by the context's matrix.
void LayoutManager::Layout::drawShadow(cairo_t* cairo, Point origin, size_t shadowIndex, int width, int height) const {
    const Shadow& shadow = shadows[shadowIndex];
    std::optional<Color::RGBA> color = shadow.shadowColor.rgba();
    if (!color || !(color->alpha > 0)) return;
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    // cairo reports failure through a surface in an error state, which still has to be destroyed;
    // the text is then drawn without this shadow.
    if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(mask);
        return;
    }
    cairo_t* maskCairo = cairo_create(mask);
    cairo_matrix_t matrix;
    cairo_get_matrix(cairo, &matrix);
    // The same matrix puts the mask's glyphs on the pixels where the text will be drawn. The mask
    // is painted under the identity matrix later, or the transform would apply twice.
    cairo_set_matrix(maskCairo, &matrix);
    for (const Line& line : lines) {
        const std::vector<ShadowSpan>& spans = paragraphs[line.paragraph].shadowSpans;
        if (spans.empty()) continue;
        // The runs in visual order, placed as Pango's renderer places them.
        int offset = 0;
        for (GSList* link = line.line->runs; link; link = link->next) {
            auto* run = static_cast<PangoLayoutRun*>(link->data);
            const int runWidth = pango_glyph_string_get_width(run->glyphs);
            // Runs without this shadow must advance `offset` too, or the ones after them would be
            // misplaced.
            offset += run->start_x_offset;
            // The run's first byte in the paragraph decides for the whole run, which relies on
            // makeParagraph making Pango split at attribute changes.
            const guint byte = guint(run->item->offset);
            auto span = std::find_if(spans.begin(), spans.end(),
                                     [&](const ShadowSpan& s) { return byte >= s.start && byte < s.end; });
            if (span != spans.end() && span->shadow == shadowIndex) {
                cairo_set_source_rgba(maskCairo, 0, 0, 0, std::clamp(span->alpha, 0.0, 1.0));
                cairo_move_to(maskCairo, origin.x + line.x + offset / kPangoScale,
                              origin.y + line.baseline - run->y_offset / kPangoScale);
                pango_cairo_show_glyph_string(maskCairo, run->item->analysis.font, run->glyphs);
            }
            offset += runWidth + run->end_x_offset;
        }
    }
    cairo_destroy(maskCairo);
    // Half the radius serves as sigma: a radius of 10 blurs with 5, and a radius under 1 stays
    // sharp.
    gaussianBlur(mask, shadow.shadowBlurRadius / 2);

    cairo_save(cairo);
    cairo_identity_matrix(cairo);
    cairo_set_source_rgba(cairo, color->red, color->green, color->blue, std::min(color->alpha, 1.0));
    const double dx = std::isfinite(shadow.shadowOffset.width) ? shadow.shadowOffset.width : 0;
    const double dy = std::isfinite(shadow.shadowOffset.height) ? shadow.shadowOffset.height : 0;
    // A positive shadow height points up while device y grows down: a height of -3 moves the
    // shadow down 3 pixels.
    cairo_mask_surface(cairo, mask, dx, -dy);
    cairo_restore(cairo);
    cairo_surface_destroy(mask);
}

LayoutManager::LayoutManager() = default;
LayoutManager::~LayoutManager() = default;

void LayoutManager::setTextContainerSize(Size size) {
    containerSize_ = size;
    layout_.reset();
}

// The text is shared, not copied: after a change made through another owner, invalidateLayout must
// be called for it to show.
void LayoutManager::setTextStorage(std::shared_ptr<const AttributedString> text) {
    text_ = std::move(text);
    layout_.reset();
}

void LayoutManager::invalidateLayout() { layout_.reset(); }

// Builds on first use after a reset, so setting both the text and the size costs one build.
// Without text the Layout has no lines, and drawing paints nothing.
LayoutManager::Layout& LayoutManager::layout() {
    if (!layout_) {
        layout_ = std::make_unique<Layout>();
        if (text_) layout_->build(*text_, containerSize_.width);
    }
    return *layout_;
}

Rect LayoutManager::usedRectForTextContainer() { return layout().used; }

void LayoutManager::drawGlyphsAtPoint(TextGraphicsContext& context, Point origin) {
    const Layout& laid = layout();
    cairo_t* cairo = context.cairo();
    // All shadows go down before the first glyph, so a shadow never covers neighbouring text.
    for (size_t shadow = 0; shadow < laid.shadows.size(); ++shadow)
        laid.drawShadow(cairo, origin, shadow, context.width(), context.height());
    for (const Layout::Line& line : laid.lines) {
        cairo_move_to(cairo, origin.x + line.x, origin.y + line.baseline);
        pango_cairo_show_layout_line(cairo, line.line);
    }
}

}  // namespace platform::text
