#pragma once
// TextGraphicsContext: a Cairo image surface over caller memory on which attributed text is drawn:
// width × height premultiplied 32-bit pixels, each a native 0xAARRGGBB word (bytes blue, green, red,
// alpha), rows of `rowBytes`, row 0 at the top. User space starts as device pixels, x to the right
// and y down from the top-left corner; scale and translate it to draw in points.
//
// One thread at a time. The memory must outlive the context and is not to be read by another thread
// while drawing goes on.
#include <Platform/foundation/Color.h>
#include <Platform/foundation/Geometry.h>

#include <cstddef>
#include <cstdint>
#include <memory>

typedef struct _cairo cairo_t;

namespace platform::text {

class TextGraphicsContext {
public:
    // Null when Cairo refuses the memory: a size of 0 or above 32767 pixels a side, row bytes not a
    // multiple of 4 or below 4 × width, no pixels.
    static std::unique_ptr<TextGraphicsContext> makeWithPixels(uint8_t* pixels, int width, int height, size_t rowBytes);
    ~TextGraphicsContext();
    TextGraphicsContext(const TextGraphicsContext&) = delete;
    TextGraphicsContext& operator=(const TextGraphicsContext&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    void saveGraphicsState();
    void restoreGraphicsState();
    void scaleBy(double sx, double sy);
    void translateBy(double dx, double dy);

    // Fills the rectangle (user space) with the colour, compositing source-over. A colour without an
    // RGB form draws nothing.
    void fillRect(Rect rect, const Color& color);

    // Finishes pending drawing, so the memory holds every pixel drawn so far.
    void flush();

    // The Cairo context, for the text layout that draws on it.
    cairo_t* cairo() const { return cairo_; }

private:
    TextGraphicsContext(cairo_t* cairo, int width, int height) : cairo_(cairo), width_(width), height_(height) {}
    cairo_t* cairo_;
    int width_, height_;
};

}  // namespace platform::text
