// GIF through giflib: frames counted from the block structure without decoding, a frame decoded by
// playing the frames before it onto the logical screen with their disposal methods.
#include <Platform/image/detail/Codec.h>

#include <Platform/foundation/Log.h>
#include <Platform/foundation/TypeIdentifier.h>

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace platform::image::detail {

namespace {

// Walks the block structure; returns the number of image descriptors met before the trailer or
// the first malformed block.
size_t countFrames(const Data& b) {
    // The optional global colour table follows these 13 bytes. Its size comes from the low three
    // bits n of byte 10 as 3 << (n + 1) bytes: n = 7 gives 768, so the first block then starts at
    // offset 781.
    size_t p = 13;  // header and logical screen descriptor
    if (b.size() < p) return 0;
    if (b[10] & 0x80) p += 3u << ((b[10] & 7) + 1);
    // Sub-blocks are a length byte and that many bytes, ended by a length of zero. A length
    // reaching past the end only moves `at` beyond the data; the loop test then ends the walk with
    // false.
    auto skipSubBlocks = [&](size_t& at) {
        while (at < b.size()) {
            const size_t length = b[at++];
            if (length == 0) return true;
            at += length;
        }
        return false;
    };
    size_t frames = 0;
    while (p < b.size()) {
        const uint8_t kind = b[p++];
        if (kind == 0x21) {
            if (++p > b.size() || !skipSubBlocks(p)) break;
        } else if (kind == 0x2C) {
            // Nine bytes of descriptor follow the 0x2C: left, top, width and height in two bytes
            // each, then the flags, whose low bits size a local colour table as they do the global
            // one.
            if (p + 9 > b.size()) break;
            const uint8_t packed = b[p + 8];
            p += 9;
            if (packed & 0x80) p += 3u << ((packed & 7) + 1);
            if (++p > b.size() || !skipSubBlocks(p)) break;  // LZW minimum code size, then the data
            // An image counts only once its data has reached the zero terminator, so one cut off
            // by the end of the file is left out.
            ++frames;
        } else {
            break;  // the trailer, or garbage
        }
    }
    return frames;
}

// Read position for giflib, which keeps a pointer to it in UserData. It owns nothing, so both it
// and the bytes must outlive the GifFileType.
struct MemoryInput {
    const Data* bytes;
    size_t offset;
};

// Answers fewer bytes than asked at the end of the data, which giflib takes as a read error. The
// offset never passes the size, so the subtraction cannot wrap.
extern "C" int gifRead(GifFileType* gif, GifByteType* out, int length) {
    auto* in = static_cast<MemoryInput*>(gif->UserData);
    const size_t n = std::min(size_t(std::max(length, 0)), in->bytes->size() - in->offset);
    std::memcpy(out, in->bytes->data() + in->offset, n);
    in->offset += n;
    return int(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

// Reads the header and screen descriptor too, so the screen size and global colours are there on
// return. Null, logged, on failure.
GifPtr open(MemoryInput& input) {
    int error = 0;
    GifFileType* gif = DGifOpen(&input, gifRead, &error);
    if (!gif) logFormat("GIF unreadable: %s", GifErrorString(error));
    return GifPtr(gif);
}

class GIFCodec final : public Codec {
public:
    const char* type() const override { return "com.compuserve.gif"; }
    size_t count(const Data& bytes) const override { return countFrames(bytes); }

    // The size is the logical screen's, the same for each frame, since decode() gives the whole
    // canvas and not a frame's own rectangle. The fields are little-endian: bytes 0x40 0x01 make
    // 320.
    bool info(const Data& bytes, size_t index, FrameInfo& info) const override {
        if (index >= countFrames(bytes) || bytes.size() < 13) return false;
        info.width = size_t(bytes[6] | bytes[7] << 8);
        info.height = size_t(bytes[8] | bytes[9] << 8);
        info.hasAlpha = true;
        info.depth = 8;
        info.model = ColorSpace::Model::RGB;
        return info.width > 0 && info.height > 0;
    }

    // A frame may draw just part of the canvas, so all frames up to `index` are decoded in order
    // and the cost grows with the index. The target size is ignored.
    bool decode(const Data& bytes, size_t index, size_t, size_t, PixelFormat format, Decoded& out) const override {
        MemoryInput input{&bytes, 0};
        GifPtr gif = open(input);
        if (!gif) return false;
        const size_t width = size_t(gif->SWidth), height = size_t(gif->SHeight);
        if (!allocateFrame(out, width, height, "GIF")) return false;
        uint8_t* canvas = out.pixels.data();  // straight R, G, B, A until the end
        PixelBuffer saved;  // the canvas before a frame that is to be undone
        // Applies to the next image only, hence the reset after each frame; otherwise a frame
        // without its own control block would inherit the previous one's transparency and
        // disposal.
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        size_t frame = 0;
        bool drewTarget = false;
        const char* failure = nullptr;

        while (!drewTarget && !failure) {
            GifRecordType record;
            if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
                failure = GifErrorString(gif->Error);
                break;
            }
            if (record == TERMINATE_RECORD_TYPE) break;
            if (record == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
                    failure = GifErrorString(gif->Error);
                    break;
                }
                if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
                    DGifExtensionToGCB(block[0], block + 1, &control);
                // The remaining sub-blocks must be read even when unused, or the next record type
                // would be taken from the middle of the extension.
                while (block) {
                    if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
                        failure = GifErrorString(gif->Error);
                        break;
                    }
                }
                continue;
            }
            if (record != IMAGE_DESC_RECORD_TYPE) continue;
            if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
                failure = GifErrorString(gif->Error);
                break;
            }
            const GifImageDesc& desc = gif->Image;
            const ColorMapObject* colors = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
            const bool isTarget = frame == index;
            // The canvas is kept before drawing, as DISPOSE_PREVIOUS restores it afterwards. The
            // target needs no copy: it is shown before its own disposal would take place.
            if (control.DisposalMode == DISPOSE_PREVIOUS && !isTarget) {
                if (saved.empty()) saved = PixelBuffer::allocate(out.rowBytes * height);
                if (saved.empty()) {
                    failure = "no memory for the canvas";
                    break;
                }
                std::memcpy(saved.data(), canvas, saved.size());
            }
            std::vector<GifPixelType> line(size_t(std::max(desc.Width, 0)));
            // Interlaced rows arrive in four passes. With a height of 10 they are 0, 8, then 4,
            // then 2, 6, then 1, 3, 5, 7, 9.
            static constexpr int offsets[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
            const int passes = desc.Interlace ? 4 : 1;
            for (int pass = 0; pass < passes && !failure; ++pass) {
                for (int y = desc.Interlace ? offsets[pass] : 0; y < desc.Height; y += desc.Interlace ? steps[pass] : 1) {
                    if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR) {
                        failure = GifErrorString(gif->Error);
                        break;
                    }
                    const long cy = long(desc.Top) + y;
                    // Skipped only after the line has been read: giflib delivers lines in
                    // sequence, so those off the canvas or without a colour table must still be
                    // consumed.
                    if (cy < 0 || size_t(cy) >= height || !colors) continue;
                    for (int x = 0; x < desc.Width; ++x) {
                        const long cx = long(desc.Left) + x;
                        const int c = line[size_t(x)];
                        // A transparent index leaves what earlier frames drew.
                        // NO_TRANSPARENT_COLOR is negative and so matches no index.
                        if (cx < 0 || size_t(cx) >= width || c == control.TransparentColor || c >= colors->ColorCount) continue;
                        uint8_t* p = canvas + size_t(cy) * out.rowBytes + size_t(cx) * 4;
                        p[0] = colors->Colors[c].Red, p[1] = colors->Colors[c].Green, p[2] = colors->Colors[c].Blue;
                        p[3] = 255;
                    }
                }
            }
            if (isTarget) {
                drewTarget = true;
                break;
            }
            // Clears the frame's rectangle, clipped to the canvas, to transparent rather than to
            // the file's background colour.
            if (control.DisposalMode == DISPOSE_BACKGROUND) {
                for (long y = std::max(0L, long(desc.Top)); y < std::min(long(height), long(desc.Top) + desc.Height); ++y) {
                    const long x0 = std::max(0L, long(desc.Left)), x1 = std::min(long(width), long(desc.Left) + desc.Width);
                    if (x1 > x0) std::memset(canvas + size_t(y) * out.rowBytes + size_t(x0) * 4, 0, size_t(x1 - x0) * 4);
                }
            } else if (control.DisposalMode == DISPOSE_PREVIOUS && !saved.empty()) {
                std::memcpy(canvas, saved.data(), saved.size());
            }
            control = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
            ++frame;
        }
        // After an error the canvas is still given if `frame` has reached `index`. For index 2, an
        // error in the rows of frame 1 leaves frame = 2 and a partial picture, while one in frame
        // 0 leaves 1 and is refused.
        if (!drewTarget && (failure ? frame < index : true)) {
            logFormat("GIF frame %zu not decoded: %s", index, failure ? failure : "no such frame");
            return false;
        }
        if (failure) logFormat("GIF frame %zu decoded in part: %s", index, failure);
        // Converted in place, and only now: drawing and restoring both work on straight RGBA.
        for (size_t y = 0; y < height; ++y) packStraightRGBA(canvas + y * out.rowBytes, canvas + y * out.rowBytes, width, format);
        return true;
    }
};

}  // namespace

const Codec& gifCodec() {
    static const GIFCodec codec;
    return codec;
}

}  // namespace platform::image::detail
