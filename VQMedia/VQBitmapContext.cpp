/*
 * Wraps a block of four-byte pixels, lent by the caller or allocated here, and keeps a drawing
 * context over the same memory. Initialisation checks the size, settles the row length, gets
 * memory when none is lent and makes the context last, since that needs the other fields. Drawing
 * goes through the context, while colour correction, sub-sampling, alpha filling and flipping edit
 * the bytes directly. With a null buffer those edits touch nothing.
 */
#include <VQMedia/VQBitmapContext.h>

#include <Platform/image/ImageDestination.h>
#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

using platform::image::ColorSpace;
using platform::image::GraphicsContext;
using platform::image::PixelBuffer;
using platform::image::PixelFormat;

namespace {

constexpr const char* kInit = "VQBitmapContext::initWithBuffer";
constexpr unsigned long kMaxPixels = 1ul << 28;

}  // namespace

std::shared_ptr<VQBitmapContext> VQBitmapContext::bitmapContextWithBuffer(uint8_t* buffer, unsigned long width,
                                                                          unsigned long height, unsigned long rowBytes,
                                                                          std::shared_ptr<const ColorSpace> colorspace) {
    auto context = std::make_shared<VQBitmapContext>();
    if (!context->initWithBuffer(buffer, width, height, rowBytes, std::move(colorspace))) return nullptr;
    return context;
}

bool VQBitmapContext::initWithBuffer(uint8_t* buffer, unsigned long width, unsigned long height, unsigned long rowBytes,
                                     std::shared_ptr<const ColorSpace> colorspace) {
    buffer_ = buffer;
    width_ = width;
    height_ = height;
    rowBytes_ = rowBytes;
    colorspace_ = colorspace ? std::move(colorspace) : ColorSpace::sRGB();
    bool failed = false;
    if (width == 0) {
        VQLog("%s: inWidth is 0...", kInit);
        failed = true;
    }
    if (height == 0) {
        VQLog("%s: inHeight is 0...", kInit);
        failed = true;
    }
    unsigned long minimumRow = 0, total = 0;
    // The division needs a non-zero height, hence the failed test first; dividing the limit avoids
    // overflow in width times height.
    if (!failed && (__builtin_mul_overflow(width, 4ul, &minimumRow) || width > kMaxPixels / height)) {
        VQLog("%s: %lu x %lu pixels is too large...", kInit, width, height);
        failed = true;
    }
    // Only memory allocated here gets a default row length: a width of 10 needs 40 bytes and is
    // rounded up to 64. A lent buffer with a row length of 0 fails the minimum-row check below.
    if (!failed && rowBytes_ == 0 && !buffer_) rowBytes_ = ((minimumRow + 31) / 32) * 32;
    if (!failed && __builtin_mul_overflow(rowBytes_, height, &total)) {
        VQLog("%s: %lu row bytes x %lu rows overflows...", kInit, rowBytes_, height);
        failed = true;
    }
    if (!failed && !buffer_) {
        owned_ = PixelBuffer::allocate(total);
        if (owned_.empty()) {
            VQLog("%s: Failed to allocte buffer...", kInit);
            failed = true;
        }
        buffer_ = owned_.data();
    }
    // Alpha first whenever the rows hold four bytes a pixel in an RGB space; anything else has no
    // 32-bit layout and is refused.
    if (!failed && (rowBytes_ < minimumRow || colorspace_->model() != ColorSpace::Model::RGB)) {
        VQLog("%s: Failed to create bitmap context...", kInit);
        failed = true;
    }
    if (!failed && !makeContext(PixelFormat::ARGB, kInit)) failed = true;
    // Each failed step ends here, so a rejected bitmap frees its own memory and keeps no pointer
    // to it or to the caller's buffer.
    if (failed) {
        owned_ = PixelBuffer();
        buffer_ = nullptr;
        return false;
    }
    return true;
}

// Reads the buffer, size and row length from the fields, so they must be up to date before the
// call. On failure the context is left null.
bool VQBitmapContext::makeContext(PixelFormat format, const char* caller) {
    format_ = format;
    context_ = GraphicsContext::make(buffer_, width_, height_, rowBytes_, format, colorspace_);
    if (!context_) VQLog("%s: Failed to create bitmap context...", caller);
    return context_ != nullptr;
}

std::shared_ptr<const platform::image::Image> VQBitmapContext::image() const {
    if (!context_) return nullptr;
    return platform::image::Image::copyOf(buffer_, width_, height_, rowBytes_, format_, colorspace_);
}

void VQBitmapContext::eraseToColor(const platform::Color& color) {
    if (!context_) return;
    // Copy mode makes a translucent colour replace the old pixels instead of blending with them.
    context_->setBlendMode(GraphicsContext::BlendMode::Copy);
    context_->setFillColor(color);
    context_->fillRect(platform::Rect::make(0, 0, double(width_), double(height_)));
    context_->setBlendMode(GraphicsContext::BlendMode::Normal);
}

bool VQBitmapContext::savePNGFileAtPath(const std::string& path) const {
    auto contents = image();
    if (!path.empty() && contents) platform::image::ImageDestination::write(*contents, path, "public.png");
    std::error_code error;
    return !path.empty() && std::filesystem::exists(path, error);
}

void VQBitmapContext::colorCorrectWithRedFactor(double rf, double gf, double bf, double s, double g) {
    const size_t total = size_t(rowBytes_) * size_t(height_);
    if ((rf == 1.0 && gf == 1.0 && bf == 1.0 && s == 1.0 && g == 1.0) || total < 1 || !buffer_) return;
    // The three weights sum to 1 - s. At s = 1 they vanish and each channel is only multiplied by
    // its factor: a red byte of 200 with rf = 0.5 and g = 1 becomes 100.
    const double wr = 0.299 * (1 - s), wg = 0.587 * (1 - s), wb = 0.114 * (1 - s);
    // Clamping comes before the power because a negative base with a fractional exponent gives
    // NaN. With g = 2, 0.5 becomes 0.25 and is stored as 64.
    auto store = [g](double x) {
        x = std::clamp(x, 0.0, 1.0);  // NaN factors give NaN: clamp sends them to 0 below
        if (g != 1.0) x = std::pow(x, g);
        if (!(x >= 0)) x = 0;
        return uint8_t(std::min(255.0, x * 255 + 0.5));
    };
    for (uint8_t* p = buffer_; p + 4 <= buffer_ + total; p += 4) {
        const double R = p[1] / 255.0, G = p[2] / 255.0, B = p[3] / 255.0;
        // Each line uses the new values of the lines before it, unclamped.
        const double r = (wr + rf * s) * R + wg * G + wb * B;
        const double gn = wr * r + (wg + gf * s) * G + wb * B;
        const double b = wr * r + wg * gn + (wb + bf * s) * B;
        p[1] = store(r);
        p[2] = store(gn);
        p[3] = store(b);
    }
}

void VQBitmapContext::subSampleWithFactor(unsigned long n) {
    if (!buffer_) return;
    if (n == 0) {
        VQLog("VQBitmapContext::subSampleWithFactor: factor 0 refused");
        return;
    }
    // Remainders are dropped: a width of 10 with a factor of 3 gives 3 pixels, from columns 0, 3
    // and 6.
    const unsigned long newWidth = width_ / n, newHeight = height_ / n;
    uint8_t* out = buffer_;
    // Packing in place works because the write position never gets ahead of the read position;
    // with a factor of 1 the two can coincide, which memmove allows.
    for (unsigned long i = 0; i < newHeight; ++i) {
        const uint8_t* row = buffer_ + size_t(i) * n * rowBytes_;
        for (unsigned long x = 0; x < newWidth; ++x, out += 4) std::memmove(out, row + size_t(x) * n * 4, 4);
    }
    width_ = newWidth;
    height_ = newHeight;
    rowBytes_ = newWidth * 4;
    // The old context describes the former size and row length. It stays null when no pixels are
    // left.
    context_.reset();
    if (width_ == 0 || height_ == 0) {
        VQLog("%s: Failed to create bitmap context...", "VQBitmapContext::subSampleWithFactor");
        return;
    }
    makeContext(PixelFormat::XRGB, "VQBitmapContext::subSampleWithFactor");
}

void VQBitmapContext::fillAlphaWithValue(uint8_t value) {
    if (!buffer_) return;
    const size_t groups = size_t(rowBytes_) * size_t(height_) / 4;
    for (size_t i = 0; i < groups; ++i) buffer_[i * 4] = value;
}

void VQBitmapContext::flipVertical() {
    if (buffer_) {
        const size_t bytes = size_t(width_) * 4;
        // The zero test keeps height_ - 1 from wrapping to a huge number. Five rows swap 0 with 4
        // and 1 with 3, and row 2 stays.
        for (unsigned long top = 0, bottom = height_ ? height_ - 1 : 0; top < bottom; ++top, --bottom)
            std::swap_ranges(buffer_ + top * rowBytes_, buffer_ + top * rowBytes_ + bytes, buffer_ + bottom * rowBytes_);
    }
    VQLogError(0, "vImageVerticalReflect_ARGB8888", __FILE__, __LINE__);
}

void VQBitmapContext::flipHorizotal() {
    if (buffer_) {
        for (unsigned long y = 0; y < height_; ++y) {
            auto* row = buffer_ + y * rowBytes_;
            // Whole four-byte pixels are swapped, so the byte order within each is kept.
            for (unsigned long l = 0, r = width_ ? width_ - 1 : 0; l < r; ++l, --r)
                std::swap_ranges(row + l * 4, row + l * 4 + 4, row + r * 4);
        }
    }
    VQLogError(0, "vImageHorizontalReflect_ARGB8888", __FILE__, __LINE__);
}
