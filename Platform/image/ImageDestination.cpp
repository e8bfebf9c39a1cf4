// Encoders. libpng and libjpeg report errors by longjmp: pngEncode and jpegEncode set the jump point
// and hold no C++ object with a destructor.
#include <Platform/image/ImageDestination.h>

#include <Platform/foundation/FileContents.h>
#include <Platform/foundation/Log.h>
#include <Platform/foundation/TypeIdentifier.h>

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform::image {

namespace {

// Reaches the callbacks as both libpng's error pointer and its I/O pointer. It lives in
// encodePNG's frame, above the jump point, so the message can still be read after a failure.
struct PngWriter {
    Data* out;
    char message[256];
    bool failed;
};

// libpng requires that an error handler does not return; the jump lands in pngEncode, which cleans
// up.
extern "C" void pngWriteError(png_structp png, png_const_charp text) {
    auto* w = static_cast<PngWriter*>(png_get_error_ptr(png));
    std::snprintf(w->message, sizeof w->message, "%s", text ? text : "error");
    png_longjmp(png, 1);
}
extern "C" void pngWriteWarning(png_structp, png_const_charp text) { logFormat("PNG warning: %s", text ? text : ""); }
// An exception must not travel through libpng's C frames, so it is caught and kept as a flag.
// png_error is raised after the handler has ended, so that its longjmp does not leave a live catch
// block.
extern "C" void pngWriteData(png_structp png, png_bytep data, size_t length) {
    auto* w = static_cast<PngWriter*>(png_get_io_ptr(png));
    try {
        w->out->insert(w->out->end(), data, data + length);
    } catch (...) {
        w->failed = true;
    }
    if (w->failed) png_error(png, "out of memory");
}
// Bytes go to memory, so there is nothing to flush. Passing null instead would select libpng's
// default, which treats the I/O pointer as a FILE.
extern "C" void pngFlush(png_structp) {}

bool pngEncode(PngWriter* w, png_bytepp rows, png_uint_32 width, png_uint_32 height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, w, pngWriteError, pngWriteWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // Errors from the calls below arrive here a second time. png and info are not changed after
    // this point, so their values are still defined after the jump.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, w, pngWriteData, pngFlush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// PNG stores straight alpha, so the premultiplied pixels are first rewritten as R, G, B, A in a
// separate buffer, with one pointer per row for libpng.
std::optional<Data> encodePNG(const Image& image) {
    const size_t width = image.width(), height = image.height();
    PixelBuffer straight = PixelBuffer::allocate(width * height * 4);
    std::vector<png_bytep> rows(height);
    if (straight.empty()) return std::nullopt;
    const PixelLayout l = layoutOf(image.format());
    const bool alpha = hasAlpha(image.format());
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* in = image.row(y);
        uint8_t* out = straight.data() + y * width * 4;
        rows[y] = out;
        for (size_t x = 0; x < width; ++x, in += 4, out += 4) {
            const unsigned a = alpha ? in[l.alpha] : 255;
            auto unpremultiply = [a](unsigned c) -> uint8_t {
                if (a == 255) return uint8_t(c);
                // Divides by alpha, rounding to nearest: colour 64 at alpha 128 gives (16320 + 64)
                // / 128 = 128. The minimum guards against a colour larger than its alpha, which
                // would wrap in 8 bits.
                return uint8_t(std::min(255u, (c * 255 + a / 2) / a));
            };
            // Alpha 0 would divide by zero; such a pixel carries no colour and is written as
            // transparent black.
            if (a == 0) {
                std::memset(out, 0, 4);
                continue;
            }
            out[0] = unpremultiply(in[l.red]), out[1] = unpremultiply(in[l.green]), out[2] = unpremultiply(in[l.blue]);
            out[3] = uint8_t(a);
        }
    }
    Data bytes;
    PngWriter writer{&bytes, {}, false};
    if (!pngEncode(&writer, rows.data(), png_uint_32(width), png_uint_32(height))) {
        logFormat("PNG not encoded: %s", writer.message);
        return std::nullopt;
    }
    return bytes;
}

// Holds everything the error callback needs, found again through client_data. The caller owns it,
// so the message outlives the jump.
struct JpegWriter {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errorManager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which ends the process.
extern "C" void jpegWriteError(j_common_ptr cinfo) {
    auto* w = static_cast<JpegWriter*>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, w->message);
    longjmp(w->jump, 1);
}
extern "C" void jpegWriteMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    logFormat("JPEG: %s", text);
}

// Names the byte order in memory so that libjpeg-turbo reads the pixels directly, skipping the
// fourth byte.
J_COLOR_SPACE inputSpace(PixelFormat format) {
    switch (format) {
    case PixelFormat::BGRA: return JCS_EXT_BGRA;
    case PixelFormat::RGBA: return JCS_EXT_RGBA;
    case PixelFormat::XRGB: return JCS_EXT_XRGB;
    case PixelFormat::ARGB: break;
    }
    return JCS_EXT_ARGB;
}

// On success *out holds libjpeg's malloc'ed buffer.
bool jpegEncode(JpegWriter* w, const uint8_t* pixels, size_t rowBytes, JDIMENSION width, JDIMENSION height,
                J_COLOR_SPACE space, int quality, unsigned char** out, unsigned long* length) {
    // The error manager and jump point must be in place before the compressor is created, since
    // creation itself can fail.
    w->cinfo.err = jpeg_std_error(&w->errorManager);
    w->errorManager.error_exit = jpegWriteError;
    w->errorManager.output_message = jpegWriteMessage;
    w->cinfo.client_data = w;
    if (setjmp(w->jump)) {
        jpeg_destroy_compress(&w->cinfo);
        return false;
    }
    jpeg_create_compress(&w->cinfo);
    jpeg_mem_dest(&w->cinfo, out, length);
    w->cinfo.image_width = width;
    w->cinfo.image_height = height;
    w->cinfo.input_components = 4;
    w->cinfo.in_color_space = space;
    // Must follow the input colour space, from which the defaults are derived, and precede the
    // quality, which it would otherwise reset.
    jpeg_set_defaults(&w->cinfo);
    jpeg_set_quality(&w->cinfo, quality, TRUE);
    jpeg_start_compress(&w->cinfo, TRUE);
    // The library advances next_scanline as it accepts rows, so it serves as the loop counter.
    while (w->cinfo.next_scanline < height) {
        JSAMPROW row = const_cast<uint8_t*>(pixels + size_t(w->cinfo.next_scanline) * rowBytes);
        jpeg_write_scanlines(&w->cinfo, &row, 1);
    }
    jpeg_finish_compress(&w->cinfo);
    jpeg_destroy_compress(&w->cinfo);
    return true;
}

// JPEG has no alpha and the colours are passed on premultiplied, so transparent parts look as if
// laid over black: white at half alpha becomes mid grey.
std::optional<Data> encodeJPEG(const Image& image, double quality) {
    if (image.width() > JPEG_MAX_DIMENSION || image.height() > JPEG_MAX_DIMENSION) {
        logFormat("JPEG not encoded: %zu x %zu is larger than the format allows", image.width(), image.height());
        return std::nullopt;
    }
    // Maps 0..1 to 0..100: 0.8 gives 80, 1.7 is held at 100 and NaN also reads as 100. The call
    // below raises 0 to 1, the lowest quality libjpeg uses.
    const int q = std::isfinite(quality) ? int(std::clamp(std::lround(quality * 100), 0L, 100L)) : 100;
    auto writer = std::make_unique<JpegWriter>();
    // Starting from null and 0 tells jpeg_mem_dest to allocate the output buffer itself and
    // enlarge it as needed.
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    const bool ok = jpegEncode(writer.get(), image.pixels(), image.rowBytes(), JDIMENSION(image.width()),
                               JDIMENSION(image.height()), inputSpace(image.format()), std::max(q, 1), &buffer, &length);
    std::optional<Data> bytes;
    if (ok && buffer)
        bytes = Data(buffer, buffer + length);
    else
        logFormat("JPEG not encoded: %s", writer->message);
    std::free(buffer);
    return bytes;
}

}  // namespace

// Makes the same two tests as encode(), so a format added there has to be added here as well.
bool ImageDestination::canEncode(std::string_view type) {
    return TypeIdentifier::conformsTo(type, TypeIdentifier::PNG) || TypeIdentifier::conformsTo(type, TypeIdentifier::JPEG);
}

// PNG is lossless and ignores the quality.
std::optional<Data> ImageDestination::encode(const Image& image, std::string_view type, double quality) {
    if (TypeIdentifier::conformsTo(type, TypeIdentifier::PNG)) return encodePNG(image);
    if (TypeIdentifier::conformsTo(type, TypeIdentifier::JPEG)) return encodeJPEG(image, quality);
    logFormat("ImageDestination: no encoder for type \"%.*s\"", int(type.size()), type.data());
    return std::nullopt;
}

bool ImageDestination::write(const Image& image, const std::filesystem::path& path, std::string_view type,
                             double quality) {
    // Encoding finishes in memory first, so a failed encode returns before the destination file is
    // touched.
    std::optional<Data> bytes = encode(image, type, quality);
    if (!bytes) return false;
    const int error = writeFileAtomically(path.string(), *bytes, 0644, false);
    if (error) logFormat("ImageDestination: cannot write \"%s\": %s", path.c_str(), std::strerror(error));
    return error == 0;
}

}  // namespace platform::image
