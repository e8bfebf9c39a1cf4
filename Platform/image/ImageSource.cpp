/*
 * Turns the encoded bytes of a picture into sizes, properties and pixels through the codec that
 * recognises them. The codec is chosen once, when the source is made, and every later call hands
 * it the same shared bytes and a frame index checked against the count. Whole frames and
 * thumbnails come back as decoded buffers that become images, resampled when the size differs,
 * while decode() has the codec push rows into a sink over the caller's memory. Metadata is parsed
 * on first need, then shared by the properties, the orientation and the thumbnail.
 */
#include <Platform/image/ImageSource.h>

#include <Platform/foundation/Log.h>
#include <Platform/image/Resampler.h>
#include <Platform/image/detail/Codec.h>
#include <Platform/image/detail/Metadata.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::image {

namespace {

constexpr double kDefaultDPI = 72;

const char* modelName(ColorSpace::Model model) {
    switch (model) {
    case ColorSpace::Model::Gray: return "Gray";
    case ColorSpace::Model::CMYK: return "CMYK";
    case ColorSpace::Model::RGB: break;
    }
    return "RGB";
}

// The size whose long side is at most maxSide, keeping the aspect; never larger than the size.
std::pair<size_t, size_t> fittedSize(size_t width, size_t height, double maxSide) {
    // The negated test also sends a NaN limit down the full-size path. For 4000 x 3000 and a limit
    // of 1000 the scale is 0.25, giving 1000 x 750. The floor of 1 matters for thin pictures:
    // 10000 x 3 with a limit of 100 would otherwise round its height, 0.03, to 0.
    const double longSide = double(std::max(width, height));
    if (!(maxSide > 0) || longSide <= maxSide) return {width, height};
    const double scale = maxSide / longSide;
    return {std::max<size_t>(1, size_t(std::lround(double(width) * scale))),
            std::max<size_t>(1, size_t(std::lround(double(height) * scale)))};
}

// A decoded frame as an image, resampled when it is not of the size asked for.
std::shared_ptr<const Image> imageFrom(detail::Decoded decoded, size_t width, size_t height, PixelFormat format) {
    // A zero side means no size was asked for, so the decoder's own size stands. In both cases
    // handled here the decoded buffer is moved into the image without copying pixels.
    if (width == 0 || height == 0 || (decoded.width == width && decoded.height == height))
        return Image::make(decoded.width, decoded.height, decoded.rowBytes, format, std::move(decoded.pixels),
                           decoded.colorSpace);
    PixelBuffer scaled = PixelBuffer::allocate(width * height * kBytesPerPixel);
    if (scaled.empty()) return nullptr;
    // An alpha index of -1 tells the resampler that the format has no alpha channel.
    if (!resample({decoded.pixels.data(), decoded.width, decoded.height, decoded.rowBytes},
                  {scaled.data(), width, height, width * kBytesPerPixel}, ResampleFilter::Triangle,
                  hasAlpha(format) ? layoutOf(format).alpha : -1))
        return nullptr;
    return Image::make(width, height, width * kBytesPerPixel, format, std::move(scaled), decoded.colorSpace);
}

}  // namespace

std::shared_ptr<ImageSource> ImageSource::make(std::shared_ptr<const Data> bytes) {
    if (!bytes) return nullptr;
    const detail::Codec* codec = detail::codecFor(*bytes);
    if (!codec) return nullptr;
    // Moving the pointer leaves the data where it is, but empties the local, so the check below
    // reads the bytes through the source.
    auto source = std::make_shared<ImageSource>(std::move(bytes), *codec);
    detail::FrameInfo info;
    // The header of frame 0 must be readable, so a source is never handed out for bytes that
    // merely begin like a known format.
    if (source->count() == 0 || !codec->info(*source->bytes_, 0, info)) return nullptr;
    return source;
}

std::shared_ptr<ImageSource> ImageSource::make(Data bytes) {
    return make(std::make_shared<const Data>(std::move(bytes)));
}

// The count reads the member, not the parameter, which is already moved from. This depends on
// bytes_ being declared before count_, because members are initialised in declaration order.
ImageSource::ImageSource(std::shared_ptr<const Data> bytes, const detail::Codec& codec)
    : bytes_(std::move(bytes)), codec_(codec), type_(codec.type()), count_(codec.count(*bytes_)) {}

ImageSource::~ImageSource() = default;

const detail::Metadata& ImageSource::metadata() const {
    // Concurrent first callers wait here until one of them has parsed. The result is never
    // replaced afterwards, so the returned reference stays valid for the life of the source and
    // later reads need no lock.
    std::call_once(metadataOnce_, [this] {
        // HEIF pictures come upright from their decoder: their stored orientation must not apply again.
        metadata_ = std::make_unique<detail::Metadata>(type_ == "public.heic" ? detail::Metadata{}
                                                                              : detail::readMetadata(*bytes_));
    });
    return *metadata_;
}

int ImageSource::orientation() const { return metadata().orientation; }

std::optional<Size> ImageSource::pixelSize(size_t index) const {
    detail::FrameInfo info;
    if (index >= count_ || !codec_.info(*bytes_, index, info)) return std::nullopt;
    return Size{double(info.width), double(info.height)};
}

Value ImageSource::properties(size_t index) const {
    detail::FrameInfo info;
    if (index >= count_ || !codec_.info(*bytes_, index, info)) return {};
    const detail::Metadata& m = metadata();
    Value p = Value::dictionary();
    p[PixelWidthKey] = (unsigned long)info.width;
    p[PixelHeightKey] = (unsigned long)info.height;
    p[FileSizeKey] = (unsigned long)bytes_->size();
    p[DepthKey] = long(info.depth);
    p[HasAlphaKey] = info.hasAlpha;
    // An embedded profile decides the colour model; the model from the frame header only serves
    // when there is none.
    p[ColorModelKey] = modelName(info.profile ? info.profile->model() : info.model);
    if (info.profile) p[ProfileNameKey] = info.profile->name();
    // Each axis is settled separately: the codec's value first, then the metadata's, then 72. A
    // frame with no resolution of its own in a file whose metadata says 300 reports 300.
    double dpiW = info.dpiWidth > 0 ? info.dpiWidth : m.dpiWidth > 0 ? m.dpiWidth : kDefaultDPI;
    double dpiH = info.dpiHeight > 0 ? info.dpiHeight : m.dpiHeight > 0 ? m.dpiHeight : kDefaultDPI;
    p[DPIWidthKey] = dpiW;
    p[DPIHeightKey] = dpiH;
    // The metadata is read once for the whole file and credited to frame 0 alone; later frames get
    // only what their own header gives.
    if (index == 0) {
        if (m.orientation != 0) p[OrientationKey] = long(m.orientation);
        if (!m.exif.empty()) p[ExifDictionaryKey] = m.exif;
        if (!m.tiff.empty()) p[TIFFDictionaryKey] = m.tiff;
        if (!m.gps.empty()) p[GPSDictionaryKey] = m.gps;
        if (!m.iptc.empty()) p[IPTCDictionaryKey] = m.iptc;
    }
    return p;
}

std::shared_ptr<const Image> ImageSource::image(size_t index, PixelFormat format) const {
    if (index >= count_) return nullptr;
    detail::Decoded decoded;
    if (!codec_.decode(*bytes_, index, 0, 0, format, decoded)) return nullptr;
    return imageFrom(std::move(decoded), 0, 0, format);
}

std::shared_ptr<const Image> ImageSource::thumbnail(size_t index, const ThumbnailOptions& options) const {
    if (index >= count_) return nullptr;
    std::shared_ptr<const Image> result;
    const detail::Metadata& m = metadata();
    if (!options.fromImageAlways && index == 0 && !m.thumbnail.empty()) {
        // The stored thumbnail is itself opened as a source. Forcing fromImageAlways keeps that
        // source from looking for a thumbnail of its own, so the recursion ends after one level.
        // Orientation is switched off because the outer file's value is applied once, at the end.
        ThumbnailOptions embedded = options;
        embedded.fromImageAlways = true;
        embedded.applyOrientation = false;
        if (auto source = make(m.thumbnail)) result = source->thumbnail(0, embedded);
    }
    // A stored thumbnail that cannot be opened or decoded also leaves the result empty, so the
    // frame itself is the fallback unless both options forbid it.
    if (!result && (options.fromImageAlways || options.fromImageIfAbsent)) {
        detail::FrameInfo info;
        if (!codec_.info(*bytes_, index, info)) return nullptr;
        auto [width, height] = fittedSize(info.width, info.height, options.maxPixelSize);
        detail::Decoded decoded;
        if (!codec_.decode(*bytes_, index, width, height, options.format, decoded)) return nullptr;
        // The decoder may give a picture of another aspect than its header (a damaged file): fit that.
        if (decoded.width * info.height != decoded.height * info.width || width > decoded.width)
            std::tie(width, height) = fittedSize(decoded.width, decoded.height, options.maxPixelSize);
        // The aspect test above compares cross products to avoid division. A 4000 x 3000 frame
        // decoded at 500 x 375 for a limit of 400 gives 1500000 on both sides, so 400 x 300 stands
        // and the buffer is resampled to it.
        result = imageFrom(std::move(decoded), width, height, options.format);
    } else if (result && options.maxPixelSize > 0) {
        auto [width, height] = fittedSize(result->width(), result->height(), options.maxPixelSize);
        if (width != result->width() || height != result->height()) {
            PixelBuffer scaled = PixelBuffer::allocate(width * height * kBytesPerPixel);
            if (scaled.empty() || !resample({result->pixels(), result->width(), result->height(), result->rowBytes()},
                                            {scaled.data(), width, height, width * kBytesPerPixel},
                                            ResampleFilter::Triangle, layoutOf(options.format).alpha))
                return nullptr;
            result = Image::make(width, height, width * kBytesPerPixel, options.format, std::move(scaled),
                                 result->colorSpace());
        }
    }
    // Turning comes last and may swap the sides, but the long side keeps its length, so the size
    // limit still holds.
    if (result && options.applyOrientation && index == 0) result = orientedImage(result, m.orientation);
    return result;
}

namespace {

// Rows of the decoded size straight into the caller's memory.
class CopySink final : public detail::RowSink {
public:
    CopySink(uint8_t* dst, size_t width, size_t height, size_t rowBytes)
        : dst_(dst), width_(width), height_(height), rowBytes_(rowBytes) {}
    // Refusing any other size keeps the decoder from writing past the caller's rows.
    bool begin(size_t width, size_t height) override { return width == width_ && height == height_; }
    // The address depends only on the committed count, so asking again before commitRow() gives
    // the same row.
    uint8_t* nextRow() override { return dst_ + row_ * rowBytes_; }
    void commitRow() override { ++row_; }
    // Rows the decoder did not reach become transparent.
    void finish() {
        // Starts after the last committed row and clears only the pixels, leaving any padding
        // between rows untouched.
        for (; row_ < height_; ++row_) std::memset(dst_ + row_ * rowBytes_, 0, width_ * kBytesPerPixel);
    }

private:
    uint8_t* dst_;
    size_t width_, height_, rowBytes_;
    size_t row_ = 0;
};

// Rows of another size through the row resampler, whatever size the codec decodes at.
class ResamplingSink final : public detail::RowSink {
public:
    ResamplingSink(const MutableBitmapView& dst, ResampleFilter filter, int alphaIndex)
        : dst_(dst), filter_(filter), alphaIndex_(alphaIndex) {}
    bool begin(size_t width, size_t height) override {
        // The resampler can only be built here, since the decoder's size is not known earlier. The
        // row calls below need it, so a false result must stop the decoding.
        resampler_ = RowResampler::make(width, height, dst_, filter_, alphaIndex_);
        if (!resampler_) logFormat("ImageSource::decode: no memory to scale %zu x %zu pixels", width, height);
        return resampler_ != nullptr;
    }
    uint8_t* nextRow() override { return resampler_->nextRow(); }
    void commitRow() override { resampler_->commitRow(); }
    void finish() { resampler_->finish(); }

private:
    MutableBitmapView dst_;
    ResampleFilter filter_;
    int alphaIndex_;
    std::unique_ptr<RowResampler> resampler_;
};

}  // namespace

bool ImageSource::decode(size_t index, size_t width, size_t height, PixelFormat format, uint8_t* dst,
                         size_t rowBytes, ResampleFilter filter) const {
    if (index >= count_ || !dst || width == 0 || height == 0 || rowBytes < width * kBytesPerPixel) {
        logFormat("ImageSource::decode: bad arguments (frame %zu, %zu x %zu, row bytes %zu)", index, width, height,
                  rowBytes);
        return false;
    }
    CopySink copy(dst, width, height, rowBytes);
    ResamplingSink scaled({dst, width, height, rowBytes}, filter, hasAlpha(format) ? layoutOf(format).alpha : -1);
    // Copy when the decoder's size is the target's, resample otherwise: try the copy first; a
    // decoder of another size refuses it at begin() before decoding anything.
    struct Chooser final : detail::RowSink {
        CopySink& copy;
        ResamplingSink& scaled;
        // Set by begin() and used unchecked by the row calls, so the decoder must call begin()
        // first.
        detail::RowSink* chosen = nullptr;
        Chooser(CopySink& copy, ResamplingSink& scaled) : copy(copy), scaled(scaled) {}
        bool begin(size_t w, size_t h) override {
            chosen = copy.begin(w, h) ? static_cast<detail::RowSink*>(&copy) : &scaled;
            return chosen == &copy || scaled.begin(w, h);
        }
        uint8_t* nextRow() override { return chosen->nextRow(); }
        void commitRow() override { chosen->commitRow(); }
    } chooser(copy, scaled);
    // On failure neither sink is finished, and rows already delivered may remain in the caller's
    // memory.
    if (!codec_.decodeRows(*bytes_, index, width, height, format, chooser)) return false;
    // Only the sink that received the rows may be finished: the copy clears the rows that never
    // came, the other completes the resampler's output.
    if (chooser.chosen == &copy) copy.finish();
    else scaled.finish();
    return true;
}

std::string ImageSource::description() const {
    return "<ImageSource " + type_ + ", " + std::to_string(count_) + " frame(s), " + std::to_string(bytes_->size()) +
           " bytes>";
}

std::shared_ptr<const Image> orientedImage(const std::shared_ptr<const Image>& image, int orientation) {
    // Orientation 1, or a value outside the range, returns the same shared image without a copy.
    if (!image || orientation < 2 || orientation > 8) return image;
    const size_t w = image->width(), h = image->height();
    // Orientations 5 to 8 exchange rows and columns, so a 4 x 3 source fills a 3 x 4 result.
    const bool swap = orientation >= 5;
    const size_t ow = swap ? h : w, oh = swap ? w : h;
    PixelBuffer out = PixelBuffer::allocate(ow * oh * kBytesPerPixel);
    if (out.empty()) return nullptr;
    for (size_t y = 0; y < oh; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(out.data() + y * ow * kBytesPerPixel);
        for (size_t x = 0; x < ow; ++x) {
            // The loop walks the result and looks up the source pixel for each place, so every
            // output pixel is written exactly once. With orientation 6 and a 4 x 3 source, the
            // result's (0, 0) reads source (0, 2): the bottom left corner moves to the top left, a
            // clockwise quarter turn. Orientation 8 reads (3, 0) there, turning the other way.
            size_t sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x, sy = h - 1 - y; break;
            case 4: sy = h - 1 - y; break;
            case 5: sx = y, sy = x; break;
            case 6: sx = y, sy = h - 1 - x; break;
            case 7: sx = w - 1 - y, sy = h - 1 - x; break;
            case 8: sx = w - 1 - y, sy = x; break;
            }
            // Pixels move as whole units, so the channel order is irrelevant and the format
            // carries over unchanged.
            std::memcpy(&row[x], image->row(sy) + sx * kBytesPerPixel, kBytesPerPixel);
        }
    }
    return Image::make(ow, oh, ow * kBytesPerPixel, image->format(), std::move(out), image->colorSpace());
}

}  // namespace platform::image
