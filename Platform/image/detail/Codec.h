#pragma once
// The decoders behind ImageSource, one per file format, and what they share: the size limits
// checked before any pixel memory is allocated, straight-alpha packing, and the log of library
// messages. Internal to Platform/image.
#include <Platform/foundation/Types.h>
#include <Platform/image/ColorSpace.h>
#include <Platform/image/PixelBuffer.h>
#include <Platform/image/PixelFormat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::image::detail {

// Refused before allocation: a side above kMaxSide or more than kMaxPixels pixels.
inline constexpr uint64_t kMaxSide = 131072;
inline constexpr uint64_t kMaxPixels = uint64_t(1) << 28;
// libjpeg's memory for coefficient buffers and the like, and the most progressive scans read.
inline constexpr long kMaxDecoderMemory = 768L << 20;
inline constexpr int kMaxProgressiveScans = 500;

// Whether a stored size may be decoded; a refused one is logged with the format's name.
bool sizeAllowed(uint64_t width, uint64_t height, const char* format);

// What a decoder reads from a frame's header, without decoding pixels.
struct FrameInfo {
    size_t width = 0;
    size_t height = 0;
    bool hasAlpha = false;
    int depth = 8;  // bits per sample as stored
    ColorSpace::Model model = ColorSpace::Model::RGB;
    std::shared_ptr<const ColorSpace> profile;  // the embedded ICC profile's space, when one is
    double dpiWidth = 0;                        // 0 when unstated
    double dpiHeight = 0;
};

// A decoded frame at the size the decoder chose, premultiplied, in the order asked for.
struct Decoded {
    PixelBuffer pixels;
    size_t width = 0;
    size_t height = 0;
    size_t rowBytes = 0;
    std::shared_ptr<const ColorSpace> colorSpace;  // sRGB after conversion
};

// Takes a decoded frame row by row, top row first, each row width x 4 bytes in the asked order.
class RowSink {
public:
    virtual ~RowSink() = default;
    // The size the frame decodes at, before its first row; false stops the decoding.
    virtual bool begin(size_t width, size_t height) = 0;
    // Memory for the next row; the decoder writes it, then calls commitRow.
    virtual uint8_t* nextRow() = 0;
    virtual void commitRow() = 0;
};

class Codec {
public:
    virtual ~Codec() = default;
    // The type identifier of the format ("public.jpeg").
    virtual const char* type() const = 0;
    // Frames in the file, counted without decoding them.
    virtual size_t count(const Data& bytes) const = 0;
    virtual bool info(const Data& bytes, size_t index, FrameInfo& info) const = 0;
    // Decodes frame `index` in `format`: at the smallest size the codec reaches while decoding that
    // is not below targetWidth x targetHeight (the full size when it cannot scale, or for a target of
    // 0 x 0). False, logged, when the frame cannot be decoded at all; a damaged frame that still
    // gives a partial picture is decoded and the damage logged.
    virtual bool decode(const Data& bytes, size_t index, size_t targetWidth, size_t targetHeight, PixelFormat format,
                        Decoded& out) const = 0;
    // The same decoding handed to the sink row by row. A frame that stops early (a damaged file)
    // delivers fewer rows than begin() announced and answers true, logged; false when nothing could
    // be decoded or the sink refused. Decoders that can stream (JPEG) never hold the whole frame;
    // the others decode it whole first.
    virtual bool decodeRows(const Data& bytes, size_t index, size_t targetWidth, size_t targetHeight,
                            PixelFormat format, RowSink& sink) const;
};

// The decoder for the bytes' format, sniffed from their first bytes; null when none knows them.
const Codec* codecFor(const Data& bytes);

// Allocates out.pixels for width x height pixels, rows packed. False (nothing allocated) when the
// size is refused or the memory cannot be had.
bool allocateFrame(Decoded& out, size_t width, size_t height, const char* format);

// Premultiplies straight R, G, B, A samples into one row of `format`.
void packStraightRGBA(const uint8_t* rgba, uint8_t* out, size_t pixels, PixelFormat format);

// Converts rows of a colour space's samples to sRGB and packs them: the profile's converter when
// there is a profile, the formulas otherwise. One row at a time, on one thread.
class RowPacker {
public:
    // False (logged) when the profile's transform cannot be made; the plain formulas are then used.
    RowPacker(const std::shared_ptr<const ColorSpace>& profile, ColorConverter::Input input, size_t width);
    void pack(const uint8_t* samples, uint8_t* out, PixelFormat format);

private:
    std::unique_ptr<ColorConverter> converter_;
    std::vector<uint8_t> rgba_;
    size_t width_;
};

}  // namespace platform::image::detail
