#pragma once
// LayoutManager: lays attributed text out in lines with Pango and draws the lines on a
// TextGraphicsContext. Layout is in points on a 72-dpi Pango context of its own, with hinting and
// metric hinting off and glyph positions not rounded, so the lines break alike at every drawing
// scale; drawing scales the glyph outlines, never the line breaks.
//
// Each paragraph (text up to a line feed, a carriage return, CR LF or U+2029) is one Pango layout;
// the paragraph style's alignment, indents, tab stops, line height limits and multiple, line spacing
// and paragraph spacing place its lines, and spacing goes between lines (none above the first or
// below the last). Runs map fonts (through FontManager::faceForFontNamed; no font is Helvetica 12),
// colours, background colours, kerning (letter spacing between characters), baseline offset
// (rise), underline and strikethrough. Shadows, which Pango lacks, are drawn under the text: the
// glyphs' alpha is drawn on an 8-bit mask in device pixels, blurred (Gaussian, sigma = radius / 2,
// by three box passes), tinted with the shadow colour and offset, y up (a positive height moves it
// up). Offset and blur are device pixels: they do not follow the context's scale. A shadow follows
// the alpha of its text, so it fades with it.
//
// Threads: a layout manager belongs to the thread that made it; its Pango objects come from that
// thread's default font map and are made only when the layout is first needed. Different threads may
// lay out at the same time, each with its own layout managers.
#include <Platform/foundation/Geometry.h>
#include <Platform/text/AttributedString.h>
#include <Platform/text/TextGraphicsContext.h>

#include <memory>

namespace platform::text {

class LayoutManager {
public:
    // A container of 1e7 × 1e7 points, the size that stands for "unlimited".
    static constexpr double kUnlimitedSize = 1e7;

    LayoutManager();
    ~LayoutManager();
    LayoutManager(const LayoutManager&) = delete;
    LayoutManager& operator=(const LayoutManager&) = delete;

    // The container's width wraps the lines; a width that is not a finite number above 0 wraps
    // nothing. The height is kept for callers: lines are never cut.
    Size textContainerSize() const { return containerSize_; }
    void setTextContainerSize(Size size);

    // The text laid out (null: none). It is read when the layout is made; after changing the text
    // itself, call invalidateLayout().
    const std::shared_ptr<const AttributedString>& textStorage() const { return text_; }
    void setTextStorage(std::shared_ptr<const AttributedString> text);
    void invalidateLayout();

    // The rectangle the lines take (their logical extents), in points from the container's top-left
    // corner, y down. Empty text takes one line of the default font; no text, nothing.
    Rect usedRectForTextContainer();

    // Draws the lines (shadows first) with the container's top-left corner at `origin`, in the
    // context's current user space.
    void drawGlyphsAtPoint(TextGraphicsContext& context, Point origin);

private:
    struct Layout;
    Layout& layout();

    Size containerSize_{kUnlimitedSize, kUnlimitedSize};
    std::shared_ptr<const AttributedString> text_;
    std::unique_ptr<Layout> layout_;
};

}  // namespace platform::text
