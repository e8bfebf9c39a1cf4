#pragma once
// Label: read-only text in a view, laid out by Pango: wrapped at the view's width, left-aligned or
// centred, in the window's sans-serif face. `drawText` is the one text drawing of the controls
// (buttons and toolbar items use it too).
//
// Main thread only, like every view.
#include <Platform/app/View.h>
#include <Platform/foundation/Color.h>

#include <string>

namespace platform::app {

class Label : public View {
public:
    enum class Alignment { Left, Center };
    struct Style {
        double fontSize = 13;  // pixels
        bool bold = false;
        Alignment alignment = Alignment::Left;
        Color color = Color::rgb(0.1, 0.1, 0.1, 1);
    };

    Label(const Rect& frame, std::string text);
    Label(const Rect& frame, std::string text, Style style) : View(frame), text_(std::move(text)), style_(style) {}

    const std::string& text() const { return text_; }
    void setText(std::string text);
    const Style& style() const { return style_; }

    void draw(cairo_t* cr) override;

    // Draws UTF-8 text wrapped in `rect`, vertically centred when it is shorter than the rect.
    static void drawText(cairo_t* cr, const std::string& text, const Rect& rect, const Style& style);

private:
    std::string text_;
    Style style_;
};

}  // namespace platform::app
