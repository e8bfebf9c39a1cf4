// TIFF through libtiff's RGBA interface (premultiplied R, G, B, A in stored row order); one frame
// per directory. libtiff's messages go to the log.
#include <Platform/image/detail/Codec.h>

#include <Platform/foundation/Log.h>
#include <Platform/foundation/TypeIdentifier.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>

namespace platform::image::detail {

namespace {

// Lets libtiff read a byte buffer as if it were a file, to count the pictures in it, describe one
// or decode one. The three entry points keep nothing between calls: they silence the global
// handlers, put a MemoryFile on the stack and open a new TIFF over it. libtiff then pulls bytes
// through the callbacks, which move the MemoryFile's offset. The MemoryFile has to be declared
// before the TIFF handle, so that it still exists when the handle closes.
constexpr tmsize_t kMaxSingleAllocation = tmsize_t(256) << 20;

struct MemoryFile {
    const Data* bytes;
    toff_t offset;
};

// Gives a short count near the end and 0 beyond it: with 100 bytes and the offset at 90, a request
// for 20 copies 10. The offset is tested first because the subtraction is unsigned and would wrap
// for an offset past the end.
extern "C" tmsize_t tiffRead(thandle_t h, void* out, tmsize_t length) {
    auto* f = static_cast<MemoryFile*>(h);
    if (length <= 0 || f->offset >= f->bytes->size()) return 0;
    const size_t n = std::min(size_t(length), size_t(f->bytes->size() - f->offset));
    std::memcpy(out, f->bytes->data() + f->offset, n);
    f->offset += n;
    return tmsize_t(n);
}
// libtiff refuses to open a client file that has no write callback, so there must be one even for
// reading.
extern "C" tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return 0; }
// A target past the end is accepted and the next read then returns 0: SEEK_END with 20 on 100
// bytes gives 120. A sum too large for toff_t becomes its highest value, which again leaves
// nothing to read.
extern "C" toff_t tiffSeek(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    toff_t base = whence == SEEK_CUR ? f->offset : whence == SEEK_END ? toff_t(f->bytes->size()) : 0;
    if (__builtin_add_overflow(base, offset, &f->offset)) f->offset = toff_t(-1);
    return f->offset;
}
extern "C" int tiffClose(thandle_t) { return 0; }
extern "C" toff_t tiffSize(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes->size(); }

// Returning 1 tells libtiff that the message has been dealt with, so it is not passed on to the
// global handlers.
extern "C" int tiffMessage(TIFF*, void*, const char* module, const char* format, va_list args) {
    logLine("TIFF " + std::string(module ? module : "") + ": " + formatV(format, args));
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// The options can be freed straight after opening because libtiff copies their values. The m in
// the mode turns memory mapping off, which matches the null map and unmap callbacks. The result is
// null when libtiff rejects the bytes.
TiffPtr open(MemoryFile& file) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffMessage, nullptr);
    TIFF* tif = TIFFClientOpenExt("memory", "rm", &file, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, nullptr,
                                  nullptr, options);
    TIFFOpenOptionsFree(options);
    return TiffPtr(tif);
}

// Silences libtiff's process-wide handlers: every message goes through the per-file ones above.
void silenceGlobalHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

class TIFFCodec final : public Codec {
public:
    const char* type() const override { return "public.tiff"; }

    size_t count(const Data& bytes) const override {
        silenceGlobalHandlers();
        MemoryFile file{&bytes, 0};
        TiffPtr tif = open(file);
        return tif ? size_t(TIFFNumberOfDirectories(tif.get())) : 0;
    }

    bool info(const Data& bytes, size_t index, FrameInfo& info) const override {
        silenceGlobalHandlers();
        MemoryFile file{&bytes, 0};
        TiffPtr tif = open(file);
        // The limit comes before the cast: where tdir_t has 16 bits, 65536 would become 0 and
        // select the first directory.
        if (!tif || index > 65535 || !TIFFSetDirectory(tif.get(), tdir_t(index))) return false;
        uint32_t width = 0, height = 0;
        // TIFFGetField leaves its variable alone when the tag is absent, so the values set here
        // stand for a missing tag. The Defaulted calls put in the TIFF standard's default instead.
        uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_RGB, extra = 0, unit = RESUNIT_INCH;
        uint16_t* extraTypes = nullptr;
        float xres = 0, yres = 0;
        TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
        info.width = width;
        info.height = height;
        info.depth = bits;
        // The number of extra samples decides; extraTypes is there because the tag yields two
        // values.
        info.hasAlpha = extra > 0;
        info.model = photometric == PHOTOMETRIC_SEPARATED                                          ? ColorSpace::Model::CMYK
                     : photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ? ColorSpace::Model::Gray
                                                                                                    : ColorSpace::Model::RGB;
        uint32_t profileLength = 0;
        void* profile = nullptr;
        // The profile bytes belong to the open TIFF and go away when it closes, so they are used
        // while tif is alive.
        if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &profileLength, &profile) && profile)
            info.profile = ColorSpace::withICCProfile(static_cast<const uint8_t*>(profile), profileLength);
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
        if (TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &yres) &&
            xres > 0 && yres > 0 && unit != RESUNIT_NONE) {
            // The result is in dots per inch: 100 pixels per centimetre become 254. Without both
            // resolutions, or with no absolute unit, the dpi fields stay as they were.
            const double perInch = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
            info.dpiWidth = xres * perInch;
            info.dpiHeight = yres * perInch;
        }
        return width > 0 && height > 0;
    }

    bool decode(const Data& bytes, size_t index, size_t, size_t, PixelFormat format, Decoded& out) const override {
        silenceGlobalHandlers();
        MemoryFile file{&bytes, 0};
        TiffPtr tif = open(file);
        if (!tif || index > 65535 || !TIFFSetDirectory(tif.get(), tdir_t(index))) return false;
        uint32_t width = 0, height = 0;
        TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
        if (!sizeAllowed(width, height, "TIFF")) return false;
        char message[1024] = {};
        TIFFRGBAImage img;
        // The 0 asks libtiff to carry on after a strip or tile it cannot read, so damage costs a
        // part of the picture and not the whole. Both calls write their reason into message.
        if (!TIFFRGBAImageOK(tif.get(), message) || !TIFFRGBAImageBegin(&img, tif.get(), 0, message)) {
            logFormat("TIFF not decoded: %s", message);
            return false;
        }
        // Declared once Begin has succeeded, so End does not run on an image that was not set up.
        // Being declared after tif, it also runs before the TIFF closes.
        struct End {
            TIFFRGBAImage* img;
            ~End() { TIFFRGBAImageEnd(img); }
        } end{&img};
        if (!allocateFrame(out, img.width, img.height, "TIFF")) return false;
        // Rows as stored: the orientation tag is reported, not applied.
        img.req_orientation = ORIENTATION_TOPLEFT;
        // With both orientations equal libtiff flips nothing. Begin asks for a bottom-left origin,
        // which would turn a top-left picture upside down.
        img.orientation = ORIENTATION_TOPLEFT;
        // libtiff fills width x height words without gaps, and the conversion below runs over the
        // frame as a single stretch. Both rely on rows of exactly 4 x width bytes.
        auto* raster = reinterpret_cast<uint32_t*>(out.pixels.data());
        if (!TIFFRGBAImageGet(&img, raster, img.width, img.height))
            logFormat("TIFF decoded in part");  // libtiff logged the cause; what was read stays
        // The raster words hold R in the low byte: bytes R, G, B, A, already premultiplied.
        convertPixels(out.pixels.data(), PixelFormat::RGBA, out.pixels.data(), format, out.width * out.height);
        return true;
    }
};

}  // namespace

// The codec has no fields, so one instance can serve several threads.
const Codec& tiffCodec() {
    static const TIFFCodec codec;
    return codec;
}

}  // namespace platform::image::detail
