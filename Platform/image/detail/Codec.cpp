/*
 * Chooses a codec from the leading bytes of the data and holds the steps that decoding shares.
 * allocateFrame() checks a size before it reserves memory. RowPacker turns a row of samples into
 * straight sRGB RGBA in its scratch row, and packStraightRGBA() then premultiplies and reorders
 * it. decodeRows() runs a whole decode and passes the result on row by row.
 */
#include <Platform/image/detail/Codec.h>

#include <Platform/foundation/Log.h>

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace platform::image::detail {

bool sizeAllowed(uint64_t width, uint64_t height, const char* format) {
    if (width == 0 || height == 0) {
        logFormat("%s image of size %llu x %llu refused", format, (unsigned long long)width, (unsigned long long)height);
        return false;
    }
    // The sides are compared first, so the product is computed only for sides within kMaxSide.
    if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) {
        logFormat("%s image of %llu x %llu pixels refused: larger than %llu a side or %llu pixels", format,
                  (unsigned long long)width, (unsigned long long)height, (unsigned long long)kMaxSide,
                  (unsigned long long)kMaxPixels);
        return false;
    }
    return true;
}

bool allocateFrame(Decoded& out, size_t width, size_t height, const char* format) {
    if (!sizeAllowed(width, height, format)) return false;
    out.width = width;
    out.height = height;
    out.rowBytes = width * kBytesPerPixel;
    // The memory comes zeroed, so rows that are never written stay zero. On failure the sizes in
    // `out` are already set, but its pixels are empty.
    out.pixels = PixelBuffer::allocate(out.rowBytes * height);
    if (out.pixels.empty()) {
        logFormat("%s image of %zu x %zu pixels: out of memory", format, width, height);
        return false;
    }
    out.colorSpace = ColorSpace::sRGB();
    return true;
}

void packStraightRGBA(const uint8_t* rgba, uint8_t* out, size_t pixels, PixelFormat format) {
    const PixelLayout l = layoutOf(format);
    const bool keepAlpha = hasAlpha(format);
    for (size_t i = 0; i < pixels; ++i, rgba += 4, out += 4) {
        // Read the whole pixel first: `rgba` and `out` may be the same memory.
        unsigned r = rgba[0], g = rgba[1], b = rgba[2];
        const unsigned a = keepAlpha ? rgba[3] : 255;
        if (a != 255) {
            // c a / 255 rounded, without a division.
            auto premultiply = [a](unsigned c) {
                // For c = 200 and a = 128, t is 25728 and the result (25728 + 100) >> 8 = 100,
                // where the exact quotient is 100.39. A full sample of 255 gives exactly a, so
                // colour does not exceed alpha.
                unsigned t = c * a + 128;
                return (t + (t >> 8)) >> 8;
            };
            r = premultiply(r), g = premultiply(g), b = premultiply(b);
        }
        out[l.red] = uint8_t(r), out[l.green] = uint8_t(g), out[l.blue] = uint8_t(b);
        out[l.alpha] = uint8_t(a);
    }
}

bool Codec::decodeRows(const Data& bytes, size_t index, size_t targetWidth, size_t targetHeight, PixelFormat format,
                       RowSink& sink) const {
    Decoded decoded;
    if (!decode(bytes, index, targetWidth, targetHeight, format, decoded)) return false;
    // The sink is started only after the decode has succeeded, with the size actually decoded,
    // which is what the loop below follows.
    if (!sink.begin(decoded.width, decoded.height)) return false;
    for (size_t y = 0; y < decoded.height; ++y) {
        std::memcpy(sink.nextRow(), decoded.pixels.data() + y * decoded.rowBytes, decoded.width * kBytesPerPixel);
        sink.commitRow();
    }
    return true;
}

RowPacker::RowPacker(const std::shared_ptr<const ColorSpace>& profile, ColorConverter::Input input, size_t width)
    : rgba_(width * 4), width_(width) {
    if (profile) converter_ = ColorConverter::toSRGB(*profile, input);
    // Without a profile, or when no converter can be made from it, the samples are taken as sRGB.
    if (!converter_) converter_ = ColorConverter::toSRGB(*ColorSpace::sRGB(), input);
}

// Uses the packer's one scratch row, so a packer serves one thread at a time; `samples` must hold
// a full row of the width given at construction.
void RowPacker::pack(const uint8_t* samples, uint8_t* out, PixelFormat format) {
    converter_->convert(samples, rgba_.data(), width_);
    packStraightRGBA(rgba_.data(), out, width_, format);
}

}  // namespace platform::image::detail

namespace platform::image::detail {

const Codec& jpegCodec();
const Codec& pngCodec();
const Codec& gifCodec();
const Codec& tiffCodec();
const Codec& webpCodec();
const Codec& heifCodec();

namespace {

bool startsWith(const Data& b, std::initializer_list<uint8_t> prefix, size_t at = 0) {
    if (b.size() < at + prefix.size()) return false;
    size_t i = at;
    for (uint8_t c : prefix)
        if (b[i++] != c) return false;
    return true;
}

}  // namespace

const Codec* codecFor(const Data& b) {
    if (startsWith(b, {0xFF, 0xD8, 0xFF})) return &jpegCodec();
    if (startsWith(b, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return &pngCodec();
    // The size test comes before b[4] and b[5] are read, as the prefix vouches for four bytes
    // only.
    if (startsWith(b, {'G', 'I', 'F', '8'}) && b.size() > 5 && (b[4] == '7' || b[4] == '9') && b[5] == 'a')
        return &gifCodec();
    if (startsWith(b, {'I', 'I', 42, 0}) || startsWith(b, {'M', 'M', 0, 42})) return &tiffCodec();
    // Bytes 4 to 7 of a RIFF file hold its length, so the format's name is looked for at 8.
    if (startsWith(b, {'R', 'I', 'F', 'F'}) && startsWith(b, {'W', 'E', 'B', 'P'}, 8)) return &webpCodec();
    // Other media files, such as MP4, also carry "ftyp" at 4, so libheif decides from at most the
    // first 64 bytes whether it can read this one.
    if (startsWith(b, {'f', 't', 'y', 'p'}, 4) &&
        heif_check_filetype(b.data(), int(std::min<size_t>(b.size(), 64))) == heif_filetype_yes_supported)
        return &heifCodec();
    return nullptr;
}

}  // namespace platform::image::detail
