// PNG through libpng: every format expanded to 8-bit straight R, G, B, A, then premultiplied in the
// encoded values (libpng's own alpha modes would linearise) and an embedded ICC profile applied.
//
// libpng reports errors by longjmp: pngOpen and pngReadRows set the jump point and hold no C++ object
// with a destructor.
#include <Platform/image/detail/Codec.h>

#include <Platform/foundation/Log.h>
#include <Platform/foundation/TypeIdentifier.h>

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>

namespace platform::image::detail {

namespace {

constexpr int kLoggedWarnings = 3;
constexpr png_alloc_size_t kMaxChunkBytes = 16u << 20;
constexpr png_uint_32 kMaxAncillaryChunks = 1000;

struct PngReader {
    png_structp png;
    png_infop info;
    const uint8_t* data;
    size_t size;
    size_t offset;
    char message[256];
    int warnings;
    size_t rowsDone;  // rows of the last pass fully read
};

extern "C" void pngError(png_structp png, png_const_charp text) {
    auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
    std::snprintf(r->message, sizeof r->message, "%s", text ? text : "error");
    png_longjmp(png, 1);
}

extern "C" void pngWarning(png_structp png, png_const_charp text) {
    auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
    if (r->warnings++ < kLoggedWarnings) logFormat("PNG warning: %s", text ? text : "");
}

extern "C" void pngRead(png_structp png, png_bytep out, size_t length) {
    auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
    if (length > r->size - r->offset) png_error(png, "unexpected end of file");
    std::memcpy(out, r->data + r->offset, length);
    r->offset += length;
}

// Reads the header and sets the expansion to 8-bit R, G, B, A.
bool pngOpen(PngReader* r) {
    r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, r, pngError, pngWarning);
    if (!r->png) return false;
    r->info = png_create_info_struct(r->png);
    if (!r->info) return false;
    if (setjmp(png_jmpbuf(r->png))) return false;
    png_set_user_limits(r->png, png_uint_32(kMaxSide), png_uint_32(kMaxSide));
    png_set_chunk_malloc_max(r->png, kMaxChunkBytes);
    png_set_chunk_cache_max(r->png, kMaxAncillaryChunks);
    // Chunks we never read through libpng (metadata comes from exiv2) are skipped unread: libpng
    // allocates their declared length before reading them, only warning past the chunk limit, so
    // a few hundred bytes could ask for gigabytes.
    static const png_byte kSkippedChunks[] = "tEXt\0zTXt\0iTXt\0sPLT\0pCAL\0sCAL\0eXIf";
    png_set_keep_unknown_chunks(r->png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, 7);
    png_set_read_fn(r->png, r, pngRead);
    png_read_info(r->png, r->info);
    return true;
}

bool pngPrepare(PngReader* r) {
    if (setjmp(png_jmpbuf(r->png))) return false;
    png_structp png = r->png;
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, r->info);
    return true;
}

// Reads every pass into the rows (rowBytes apart), counting the rows of the last pass.
bool pngReadRows(PngReader* r, uint8_t* dst, size_t rowBytes, size_t height, int passes) {
    if (setjmp(png_jmpbuf(r->png))) return false;
    for (int pass = 0; pass < passes; ++pass) {
        r->rowsDone = 0;
        for (size_t y = 0; y < height; ++y) {
            png_read_row(r->png, dst + y * rowBytes, nullptr);
            r->rowsDone = y + 1;
        }
    }
    return true;
}

struct ReaderDeleter {
    void operator()(PngReader* r) const {
        if (r->png) png_destroy_read_struct(&r->png, r->info ? &r->info : nullptr, nullptr);
        delete r;
    }
};
using ReaderPtr = std::unique_ptr<PngReader, ReaderDeleter>;

ReaderPtr open(const Data& bytes) {
    ReaderPtr r(new PngReader{});
    r->data = bytes.data();
    r->size = bytes.size();
    if (!pngOpen(r.get())) {
        logFormat("PNG header unreadable: %s", r->message[0] ? r->message : "out of memory");
        return nullptr;
    }
    return r;
}

std::shared_ptr<const ColorSpace> embeddedProfile(const PngReader& r) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(r.png, r.info, &name, &compression, &profile, &length) != PNG_INFO_iCCP) return nullptr;
    return ColorSpace::withICCProfile(profile, length);
}

class PNGCodec final : public Codec {
public:
    const char* type() const override { return TypeIdentifier::PNG; }
    size_t count(const Data&) const override { return 1; }

    bool info(const Data& bytes, size_t index, FrameInfo& info) const override {
        if (index != 0) return false;
        ReaderPtr r = open(bytes);
        if (!r) return false;
        info.width = png_get_image_width(r->png, r->info);
        info.height = png_get_image_height(r->png, r->info);
        info.depth = png_get_bit_depth(r->png, r->info);
        const int colorType = png_get_color_type(r->png, r->info);
        info.hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(r->png, r->info, PNG_INFO_tRNS);
        info.model = (colorType & PNG_COLOR_MASK_COLOR) ? ColorSpace::Model::RGB : ColorSpace::Model::Gray;
        info.profile = embeddedProfile(*r);
        png_uint_32 x = 0, y = 0;
        int unit = 0;
        if (png_get_pHYs(r->png, r->info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER && x > 0 && y > 0) {
            info.dpiWidth = x * 0.0254;
            info.dpiHeight = y * 0.0254;
        }
        return true;
    }

    bool decode(const Data& bytes, size_t index, size_t, size_t, PixelFormat format, Decoded& out) const override {
        if (index != 0) return false;
        ReaderPtr r = open(bytes);
        if (!r) return false;
        const size_t width = png_get_image_width(r->png, r->info);
        const size_t height = png_get_image_height(r->png, r->info);
        if (!sizeAllowed(width, height, "PNG")) return false;
        std::shared_ptr<const ColorSpace> profile = embeddedProfile(*r);
        if (profile && profile->model() != ColorSpace::Model::RGB) profile = nullptr;  // grey is expanded to RGB
        const int passes = png_get_interlace_type(r->png, r->info) == PNG_INTERLACE_ADAM7 ? 7 : 1;
        if (!pngPrepare(r.get())) {
            logFormat("PNG not decoded: %s", r->message);
            return false;
        }
        if (png_get_rowbytes(r->png, r->info) != width * 4) {
            logFormat("PNG not decoded: unexpected row layout");
            return false;
        }
        if (!allocateFrame(out, width, height, "PNG")) return false;

        // Straight samples land in the frame's own rows, then are converted in place.
        const bool complete = pngReadRows(r.get(), out.pixels.data(), out.rowBytes, height, passes);
        const size_t rows = complete ? height : (passes == 1 ? r->rowsDone : height);
        if (!complete) {
            if (passes == 1 && r->rowsDone == 0) {
                logFormat("PNG not decoded: %s", r->message);
                return false;
            }
            logFormat("PNG decoded in part (%zu of %zu rows%s): %s", passes == 1 ? r->rowsDone : height, height,
                      passes == 1 ? "" : ", interlaced", r->message);
        }
        RowPacker packer(profile, ColorConverter::Input::RGBA, width);
        for (size_t y = 0; y < rows; ++y) packer.pack(out.pixels.data() + y * out.rowBytes, out.pixels.data() + y * out.rowBytes, format);
        return true;
    }
};

}  // namespace

const Codec& pngCodec() {
    static const PNGCodec codec;
    return codec;
}

}  // namespace platform::image::detail
