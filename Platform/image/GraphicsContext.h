#pragma once
// GraphicsContext: 2-D drawing into caller memory of 32-bit premultiplied pixels, on pixman.
//
// User space has its origin at the bottom left with y up; memory row 0 is the top row of the
// picture. The state (current transform, a rectangle clip, alpha, blend mode, interpolation,
// antialiasing, fill colour) is saved and restored as a stack. Drawing: rectangle fills and
// outlines, and images into rectangles. Image sampling: None is nearest-neighbour, Default bilinear (with a box
// prefilter when shrinking below one half), High a separable Lanczos-3; samples clamp at the
// image's edges and the rectangle's edge clips, so a scaled image has no half-transparent rim;
// results are clamped so that colour never exceeds alpha.
//
// One thread at a time; the memory must outlive the context and is not owned by it.
#include <Platform/foundation/AffineTransform.h>
#include <Platform/foundation/Color.h>
#include <Platform/foundation/Geometry.h>
#include <Platform/image/ColorSpace.h>
#include <Platform/image/Image.h>
#include <Platform/image/PixelFormat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

typedef union pixman_image pixman_image_t;

namespace platform::image {

class GraphicsContext {
public:
    enum class BlendMode { Normal, Copy };
    enum class InterpolationQuality { None, Default, High };

    // A context over the memory; null (logged) when a size is 0 or rowBytes is below width x 4 or
    // not a multiple of 4.
    static std::unique_ptr<GraphicsContext> make(uint8_t* pixels, size_t width, size_t height, size_t rowBytes,
                                                 PixelFormat format,
                                                 std::shared_ptr<const ColorSpace> colorSpace = ColorSpace::sRGB());
    ~GraphicsContext();
    GraphicsContext(const GraphicsContext&) = delete;
    GraphicsContext& operator=(const GraphicsContext&) = delete;

    size_t width() const { return width_; }
    size_t height() const { return height_; }
    size_t rowBytes() const { return rowBytes_; }
    PixelFormat format() const { return format_; }
    uint8_t* pixels() const { return pixels_; }
    const std::shared_ptr<const ColorSpace>& colorSpace() const { return colorSpace_; }

    void saveGState();
    // Restores the last saved state; without one, logged and nothing changes.
    void restoreGState();

    const AffineTransform& ctm() const { return state_.ctm; }
    void concatCTM(const AffineTransform& transform);
    void translateCTM(double x, double y) { concatCTM(AffineTransform::translation(x, y)); }
    void scaleCTM(double sx, double sy) { concatCTM(AffineTransform::scale(sx, sy)); }
    void rotateCTM(double radians) { concatCTM(AffineTransform::rotation(radians)); }

    // Narrows the clip to the device pixels the rectangle (in user space) covers, rounded to whole
    // pixels (a rotated rectangle clips to its bounding box).
    void clipToRect(const Rect& rect);
    void setAlpha(double alpha);
    void setBlendMode(BlendMode mode) { state_.blend = mode; }
    void setInterpolationQuality(InterpolationQuality quality) { state_.interpolation = quality; }
    void setShouldAntialias(bool antialias) { state_.antialias = antialias; }
    // Straight colour components, clamped to 0..1 (non-finite ones read 0).
    void setFillColor(double red, double green, double blue, double alpha);
    void setFillColor(const Color& color);

    void fillRect(const Rect& rect);
    // A line of the width in the fill colour, centred on the rectangle's edge (four fills, so the
    // corners are covered once).
    void strokeRect(const Rect& rect, double lineWidth);
    void drawImage(const Rect& rect, const Image& image);

private:
    struct DeviceRect {
        long x0, y0, x1, y1;
        bool empty() const { return x1 <= x0 || y1 <= y0; }
    };
    struct State {
        AffineTransform ctm;
        DeviceRect clip;
        double alpha = 1;
        BlendMode blend = BlendMode::Normal;
        InterpolationQuality interpolation = InterpolationQuality::Default;
        bool antialias = true;
        double fill[4] = {0, 0, 0, 1};  // premultiplied
    };

    GraphicsContext(uint8_t* pixels, size_t width, size_t height, size_t rowBytes, PixelFormat format,
                    std::shared_ptr<const ColorSpace> colorSpace, pixman_image_t* target);
    AffineTransform deviceTransform() const;
    // Composites the source (through the rectangle's coverage and the alpha) onto the target.
    void composite(pixman_image_t* source, const Rect& rect, bool clampToAlpha);

    uint8_t* pixels_;
    size_t width_, height_, rowBytes_;
    PixelFormat format_;
    std::shared_ptr<const ColorSpace> colorSpace_;
    pixman_image_t* target_;
    State state_;
    std::vector<State> saved_;
};

}  // namespace platform::image
