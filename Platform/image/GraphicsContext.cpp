/*
 * Draws rectangles and images into the caller's pixels through a pixman image laid over the same
 * memory. Fills, outlines and images end in one compositing step, which takes a source, finds the
 * device pixels the rectangle touches inside the clip, builds a coverage mask if needed and
 * blends. User coordinates pass through the current transform and then a vertical flip, since
 * memory row 0 is the top. Drawing reads the saved-and-restored state at the moment of the call,
 * so transform, clip, alpha and blend mode must be set beforehand.
 */
#include <Platform/image/GraphicsContext.h>

#include <Platform/foundation/Log.h>

#include <pixman.h>

#include <algorithm>
#include <cmath>

namespace platform::image {

namespace {

// pixman names formats by their 32-bit word; on little-endian memory the bytes come reversed.
pixman_format_code_t pixmanFormat(PixelFormat format) {
    // BGRA bytes in memory load as the word 0xAARRGGBB on little-endian, hence a8r8g8b8. ARGB
    // leaves the switch and takes the final return.
    switch (format) {
    case PixelFormat::BGRA: return PIXMAN_a8r8g8b8;
    case PixelFormat::XRGB: return PIXMAN_b8g8r8x8;
    case PixelFormat::RGBA: return PIXMAN_a8b8g8r8;
    case PixelFormat::ARGB: break;
    }
    return PIXMAN_b8g8r8a8;
}

// Owns one pixman reference and drops it on every way out of a scope. It may start null and be
// filled later, as the mask in composite() is; copying is barred because two owners would release
// the same reference twice.
struct ImageRef {
    pixman_image_t* image;
    explicit ImageRef(pixman_image_t* i) : image(i) {}
    ~ImageRef() {
        if (image) pixman_image_unref(image);
    }
    ImageRef(const ImageRef&) = delete;
    ImageRef& operator=(const ImageRef&) = delete;
};

// Clamping alone would let NaN through, so the finiteness test comes first; it also turns
// +infinity into 0, not 1.
double unit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

// Scales 0..1 to pixman's 16-bit channels, rounding to nearest: 0.5 gives 32768.
uint16_t to16(double v) { return uint16_t(std::lround(unit(v) * 65535.0)); }

// Lays the transform out for column vectors: x' = a x + c y + tx and y' = b x + d y + ty. The
// constant last row keeps it affine, with no perspective divide.
pixman_transform_t pixmanTransform(const AffineTransform& t) {
    pixman_transform_t m;
    m.matrix[0][0] = pixman_double_to_fixed(t.a);
    m.matrix[0][1] = pixman_double_to_fixed(t.c);
    m.matrix[0][2] = pixman_double_to_fixed(t.tx);
    m.matrix[1][0] = pixman_double_to_fixed(t.b);
    m.matrix[1][1] = pixman_double_to_fixed(t.d);
    m.matrix[1][2] = pixman_double_to_fixed(t.ty);
    m.matrix[2][0] = 0;
    m.matrix[2][1] = 0;
    m.matrix[2][2] = pixman_fixed_1;
    return m;
}

// The tolerance absorbs rounding left by multiplied transforms: 3.0000000001 passes, 3.001 does
// not. NaN fails, because the comparison is false.
bool isWhole(double v) { return std::fabs(v - std::round(v)) < 1e-9; }

// The kernels for one axis at a scale (destination pixels per source pixel).
void kernelsFor(GraphicsContext::InterpolationQuality quality, double scale, pixman_kernel_t& reconstruct,
                pixman_kernel_t& sample) {
    // When shrinking, Lanczos must be the sampling kernel, so that it widens over all the source
    // pixels that fall into one destination pixel; when enlarging, it reconstructs between source
    // pixels instead. The other role is an impulse, so the filter is applied once.
    if (quality == GraphicsContext::InterpolationQuality::High) {
        reconstruct = scale < 1 ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_LANCZOS3;
        sample = scale < 1 ? PIXMAN_KERNEL_LANCZOS3 : PIXMAN_KERNEL_IMPULSE;
    } else {
        reconstruct = PIXMAN_KERNEL_LINEAR;
        // Below one half a destination pixel spans more than two source pixels, and the box
        // averages those that linear interpolation alone would skip.
        sample = scale < 0.5 ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE;
    }
}

}  // namespace

std::unique_ptr<GraphicsContext> GraphicsContext::make(uint8_t* pixels, size_t width, size_t height, size_t rowBytes,
                                                       PixelFormat format, std::shared_ptr<const ColorSpace> colorSpace) {
    // The width limit keeps width x 4 within an int and makes the product in the row test unable
    // to overflow. With width 10, 40 row bytes pass, 36 are too few and 42 are no whole number of
    // 32-bit words, which pixman's stride requires.
    if (!pixels || width == 0 || height == 0 || width > INT32_MAX / 4 || height > INT32_MAX ||
        rowBytes < width * kBytesPerPixel || rowBytes % 4 != 0 || rowBytes > INT32_MAX) {
        logFormat("GraphicsContext: unusable memory (%zu x %zu, row bytes %zu)", width, height, rowBytes);
        return nullptr;
    }
    pixman_image_t* target = pixman_image_create_bits(pixmanFormat(format), int(width), int(height),
                                                      reinterpret_cast<uint32_t*>(pixels), int(rowBytes));
    if (!target) return nullptr;
    // The context takes over the reference to the target and releases it in its destructor.
    return std::unique_ptr<GraphicsContext>(
        new GraphicsContext(pixels, width, height, rowBytes, format, std::move(colorSpace), target));
}

GraphicsContext::GraphicsContext(uint8_t* pixels, size_t width, size_t height, size_t rowBytes, PixelFormat format,
                                 std::shared_ptr<const ColorSpace> colorSpace, pixman_image_t* target)
    : pixels_(pixels), width_(width), height_(height), rowBytes_(rowBytes), format_(format),
      colorSpace_(colorSpace ? std::move(colorSpace) : ColorSpace::sRGB()), target_(target) {
    // The clip is in device pixels with x1 and y1 exclusive, and starts as the whole bitmap. Later
    // clips only intersect with it, so drawing cannot leave the memory.
    state_.clip = {0, 0, long(width), long(height)};
}

// Frees pixman's wrapper only; the pixels stay the caller's, because pixman does not own bits that
// were handed to it.
GraphicsContext::~GraphicsContext() { pixman_image_unref(target_); }

// Copies the whole state, clip included. As clipToRect can only narrow, restoring a saved state is
// the way to widen the clip again.
void GraphicsContext::saveGState() { saved_.push_back(state_); }

void GraphicsContext::restoreGState() {
    if (saved_.empty()) {
        logFormat("GraphicsContext: restoreGState without a saved state");
        return;
    }
    state_ = saved_.back();
    saved_.pop_back();
}

// The new transform acts on points before the existing one: translate by (10, 0), then scale by 2,
// and user point (1, 0) lands at (12, 0).
void GraphicsContext::concatCTM(const AffineTransform& transform) { state_.ctm = state_.ctm.concatenating(transform); }

AffineTransform GraphicsContext::deviceTransform() const {
    // The current transform applies first, then the flip y' = height - y. In a context 100 high,
    // user y 30 becomes device y 70.
    return AffineTransform{1, 0, 0, -1, 0, double(height_)}.concatenating(state_.ctm);
}

void GraphicsContext::clipToRect(const Rect& rect) {
    const Rect r = deviceTransform().applyToRect(rect);
    // Rounds each edge to the nearest pixel boundary: device x 10.4 to 20.6 keeps columns 10 up
    // to, but not including, 21. A clip disjoint from the old one gives x1 <= x0, which counts as
    // empty.
    auto whole = [](double v) { return std::isfinite(v) ? long(std::clamp(std::round(v), -1e15, 1e15)) : 0L; };
    DeviceRect& c = state_.clip;
    c = {std::max(c.x0, whole(r.minX())), std::max(c.y0, whole(r.minY())), std::min(c.x1, whole(r.maxX())),
         std::min(c.y1, whole(r.maxY()))};
}

void GraphicsContext::setAlpha(double alpha) { state_.alpha = unit(alpha); }

// Stores the colour premultiplied, as pixman expects it: red 1 at alpha 0.5 is kept as red 0.5,
// alpha 0.5.
void GraphicsContext::setFillColor(double red, double green, double blue, double alpha) {
    const double a = unit(alpha);
    state_.fill[0] = unit(red) * a;
    state_.fill[1] = unit(green) * a;
    state_.fill[2] = unit(blue) * a;
    state_.fill[3] = a;
}

void GraphicsContext::setFillColor(const Color& color) {
    auto rgba = color.rgba();
    if (!rgba) {
        logFormat("GraphicsContext: colour %s has no RGB form; fill colour unchanged", color.description().c_str());
        return;
    }
    setFillColor(rgba->red, rgba->green, rgba->blue, rgba->alpha);
}

void GraphicsContext::fillRect(const Rect& rect) {
    // All four premultiplied components are scaled by the context alpha. In Copy mode an aligned
    // fill at half alpha therefore writes the half-transparent colour itself instead of mixing it
    // with what was there.
    const double a = state_.alpha;
    pixman_color_t color{to16(state_.fill[0] * a), to16(state_.fill[1] * a), to16(state_.fill[2] * a),
                         to16(state_.fill[3] * a)};
    ImageRef solid(pixman_image_create_solid_fill(&color));
    if (!solid.image) return;
    // The alpha is already in the colour.
    const double saved = state_.alpha;
    state_.alpha = 1;
    composite(solid.image, rect, false);
    // composite() reports nothing and its early exits come back here, so the caller's alpha is put
    // back even when nothing was drawn.
    state_.alpha = saved;
}

void GraphicsContext::strokeRect(const Rect& rect, double lineWidth) {
    // Written as a negated test so that a NaN width is refused too.
    if (!(lineWidth > 0)) return;
    const double h = lineWidth / 2;
    // The outer edge lies half a line outside the rectangle. For a 20 x 20 rectangle at (10, 10)
    // and width 2 it runs from 9 to 31; the sides then cover y 11 to 29, between the bottom and
    // top strips.
    const double x0 = rect.minX() - h, x1 = rect.maxX() + h, y0 = rect.minY() - h, y1 = rect.maxY() + h;
    fillRect(Rect::make(x0, y0, x1 - x0, lineWidth));                            // bottom
    fillRect(Rect::make(x0, y1 - lineWidth, x1 - x0, lineWidth));                // top
    fillRect(Rect::make(x0, y0 + lineWidth, lineWidth, y1 - y0 - 2 * lineWidth));  // left
    fillRect(Rect::make(x1 - lineWidth, y0 + lineWidth, lineWidth, y1 - y0 - 2 * lineWidth));  // right
}

void GraphicsContext::drawImage(const Rect& rect, const Image& image) {
    if (!(rect.size.width > 0) || !(rect.size.height > 0) || image.width() > INT32_MAX / 4 ||
        image.height() > INT32_MAX)
        return;
    // Image coordinates run down from the top row, so the height scale is negative and the origin
    // is the rectangle's top left. A 100 x 50 image in a 200 x 100 rectangle at (10, 20) sends
    // pixel corner (0, 0) to (10, 120) and (100, 50) to (210, 20).
    const AffineTransform imageToUser{rect.size.width / double(image.width()), 0, 0,
                                      -rect.size.height / double(image.height()), rect.origin.x,
                                      rect.origin.y + rect.size.height};
    const AffineTransform imageToDevice = deviceTransform().concatenating(imageToUser);
    // pixman asks, for each destination pixel, where to read in the source, so it needs the
    // inverse. A transform that cannot be inverted draws nothing.
    auto deviceToImage = imageToDevice.inverted();
    if (!deviceToImage) return;
    // The lengths of the transformed unit axes are the device pixels per image pixel, and stay
    // right under rotation.
    const double scaleX = std::hypot(imageToDevice.a, imageToDevice.b);
    const double scaleY = std::hypot(imageToDevice.c, imageToDevice.d);
    const InterpolationQuality quality = state_.interpolation;
    // At scale 1 with whole offsets each device pixel falls on one image pixel, so nearest
    // sampling copies exactly, whatever the quality setting.
    const bool exact = imageToDevice.isAxisAligned() && std::fabs(std::fabs(scaleX) - 1) < 1e-9 &&
                       std::fabs(std::fabs(scaleY) - 1) < 1e-9 && isWhole(imageToDevice.tx) && isWhole(imageToDevice.ty);
    const bool nearest = quality == InterpolationQuality::None || exact;
    const bool bilinear = !nearest && quality == InterpolationQuality::Default && scaleX >= 0.5 && scaleY >= 0.5;

    // pixman's separable convolution reads only its native-order formats correctly: other orders go
    // through a B, G, R, A copy.
    const uint8_t* pixels = image.pixels();
    size_t rowBytes = image.rowBytes();
    PixelFormat format = image.format();
    // Declared before the pixman source, which points into it without copying, so that it is
    // destroyed after the source.
    PixelBuffer copy;
    if (!nearest && !bilinear && format != PixelFormat::BGRA) {
        copy = PixelBuffer::allocate(image.width() * image.height() * kBytesPerPixel);
        if (copy.empty()) return;
        for (size_t y = 0; y < image.height(); ++y)
            convertPixels(image.row(y), format, copy.data() + y * image.width() * kBytesPerPixel, PixelFormat::BGRA,
                          image.width());
        pixels = copy.data();
        rowBytes = image.width() * kBytesPerPixel;
        format = PixelFormat::BGRA;
    }
    ImageRef source(pixman_image_create_bits(pixmanFormat(format), int(image.width()), int(image.height()),
                                             reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(pixels)), int(rowBytes)));
    if (!source.image) return;
    pixman_transform_t transform = pixmanTransform(*deviceToImage);
    pixman_image_set_transform(source.image, &transform);
    pixman_image_set_repeat(source.image, PIXMAN_REPEAT_PAD);
    if (nearest) {
        pixman_image_set_filter(source.image, PIXMAN_FILTER_NEAREST, nullptr, 0);
    } else if (bilinear) {
        pixman_image_set_filter(source.image, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    } else {
        pixman_kernel_t rx, sx, ry, sy;
        kernelsFor(quality, scaleX, rx, sx);
        kernelsFor(quality, scaleY, ry, sy);
        int count = 0;
        // pixman wants source pixels per destination pixel, so a scale of 0.25 is passed as 4.
        // Both reconstruction kernels come before both sampling kernels, and 4 subsample bits give
        // 16 filter phases per axis.
        pixman_fixed_t* params = pixman_filter_create_separable_convolution(
            &count, pixman_double_to_fixed(1 / scaleX), pixman_double_to_fixed(1 / scaleY), rx, ry, sx, sy, 4, 4);
        if (params) {
            pixman_image_set_filter(source.image, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, count);
            // pixman keeps its own copy of the parameters, so the allocated table is released
            // here.
            free(params);
        } else {
            pixman_image_set_filter(source.image, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        }
    }
    // Lanczos has negative lobes, so near edges a colour can overshoot its alpha and break
    // premultiplication. Linear and box weights are not negative and need no such correction.
    composite(source.image, rect, quality == InterpolationQuality::High && hasAlpha(format_));
}

void GraphicsContext::composite(pixman_image_t* source, const Rect& rect, bool clampToAlpha) {
    const AffineTransform device = deviceTransform();
    // The corners go round the rectangle in order, so the two triangles of the mask below share
    // the diagonal from 0 to 2.
    const Point corners[] = {device.apply({rect.minX(), rect.minY()}), device.apply({rect.maxX(), rect.minY()}),
                             device.apply({rect.maxX(), rect.maxY()}), device.apply({rect.minX(), rect.maxY()})};
    double minX = corners[0].x, maxX = minX, minY = corners[0].y, maxY = minY;
    for (const Point& p : corners) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    const DeviceRect& clip = state_.clip;
    // Rounds outward, so partly covered edge pixels are included: 10.25 to 20.5 becomes 10 to 21.
    // The mask then gives those pixels their fraction.
    DeviceRect area{std::max(clip.x0, long(std::floor(std::max(minX, -1e9)))),
                    std::max(clip.y0, long(std::floor(std::max(minY, -1e9)))),
                    std::min(clip.x1, long(std::ceil(std::min(maxX, 1e9)))),
                    std::min(clip.y1, long(std::ceil(std::min(maxY, 1e9))))};
    if (area.empty()) return;
    const int x = int(area.x0), y = int(area.y0), w = int(area.x1 - area.x0), h = int(area.y1 - area.y0);

    // A pixel-aligned rectangle covers its pixels whole; any other shape gets a coverage mask.
    const bool aligned = device.isAxisAligned() && isWhole(minX) && isWhole(maxX) && isWhole(minY) && isWhole(maxY);
    ImageRef mask(nullptr);
    if (!aligned) {
        mask.image = pixman_image_create_bits(state_.antialias ? PIXMAN_a8 : PIXMAN_a1, w, h, nullptr, 0);
        if (!mask.image) return;
        auto fixed = [](const Point& p) {
            return pixman_point_fixed_t{pixman_double_to_fixed(p.x), pixman_double_to_fixed(p.y)};
        };
        const pixman_triangle_t triangles[] = {{fixed(corners[0]), fixed(corners[1]), fixed(corners[2])},
                                               {fixed(corners[0]), fixed(corners[2]), fixed(corners[3])}};
        // The mask begins at the area's corner, not at the device origin, so the triangles are
        // shifted by -x, -y.
        pixman_add_triangles(mask.image, -x, -y, 2, triangles);
    }
    // Folds the context alpha into the coverage: a mask value of 128 at alpha 0.5 becomes about
    // 64. Without a mask, a solid fill of that alpha serves as one.
    if (state_.alpha < 1) {
        pixman_color_t alpha{0, 0, 0, to16(state_.alpha)};
        if (mask.image) {
            ImageRef solid(pixman_image_create_solid_fill(&alpha));
            pixman_image_composite32(PIXMAN_OP_IN, solid.image, nullptr, mask.image, 0, 0, 0, 0, 0, 0, w, h);
        } else {
            mask.image = pixman_image_create_solid_fill(&alpha);
        }
    }
    if (state_.blend == BlendMode::Normal) {
        // The source is read from x, y because its transform starts from device coordinates, while
        // the mask is read from its own 0, 0.
        pixman_image_composite32(PIXMAN_OP_OVER, source, mask.image, target_, x, y, 0, 0, x, y, w, h);
    } else if (!mask.image) {
        pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, target_, x, y, 0, 0, x, y, w, h);
    } else {
        // Copy through partial coverage: dest = dest (1 - m) + source m.
        pixman_image_composite32(PIXMAN_OP_OUT_REVERSE, mask.image, nullptr, target_, 0, 0, 0, 0, x, y, w, h);
        // Must follow the step that dims the target. With m = 0.25, a target of 200 and a source
        // of 100, the target falls to 150 and then gains 25, giving 175.
        pixman_image_composite32(PIXMAN_OP_ADD, source, mask.image, target_, x, y, 0, 0, x, y, w, h);
    }
    if (clampToAlpha) {
        const PixelLayout l = layoutOf(format_);
        for (int row = y; row < y + h; ++row) {
            uint8_t* p = pixels_ + size_t(row) * rowBytes_ + size_t(x) * kBytesPerPixel;
            for (int i = 0; i < w; ++i, p += kBytesPerPixel) {
                // A red of 130 over an alpha of 120 is cut to 120.
                const uint8_t a = p[l.alpha];
                p[l.red] = std::min(p[l.red], a), p[l.green] = std::min(p[l.green], a), p[l.blue] = std::min(p[l.blue], a);
            }
        }
    }
}

}  // namespace platform::image
