// JPEG through libjpeg-turbo: scaled decoding (M/8), output straight in the asked pixel order
// where no colour conversion is needed, ICC profiles and CMYK through lcms2.
//
// libjpeg reports errors by longjmp. Every call that can raise one runs inside a small function
// below (jpegOpen, jpegStart, jpegReadRows, jpegReadICC) that sets the jump point and holds no C++
// object with a destructor, so a jump never skips one.
#include <Platform/image/detail/Codec.h>

#include <Platform/foundation/Log.h>
#include <Platform/foundation/TypeIdentifier.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace platform::image::detail {

namespace {

// Warnings logged per reader; later ones are only counted, so a badly damaged file does not flood
// the log.
constexpr int kLoggedWarnings = 3;

// One decoding's state. libjpeg keeps pointers to the error manager, the progress monitor and the
// struct itself, so it must stay at one address: it lives on the heap and is never copied. `jump`
// is valid only while the function that last called setjmp is still running.
struct JpegReader {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errorManager;
    jpeg_progress_mgr progress;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    int warnings;
    bool created;
};

JpegReader* readerOf(j_common_ptr cinfo) { return reinterpret_cast<JpegReader*>(cinfo->client_data); }

// libjpeg requires that this does not return. The text is stored first, so the caller can log it
// once the jump has made the wrapper answer false.
extern "C" void jpegErrorExit(j_common_ptr cinfo) {
    JpegReader* reader = readerOf(cinfo);
    (*cinfo->err->format_message)(cinfo, reader->message);
    longjmp(reader->jump, 1);
}

// Negative levels are warnings: libjpeg goes on with whatever data it has. The count kept here
// lets decodeRows() report damage even when all rows arrive.
extern "C" void jpegEmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // traces
    JpegReader* reader = readerOf(cinfo);
    cinfo->err->num_warnings++;
    if (reader->warnings++ < kLoggedWarnings) {
        char text[JMSG_LENGTH_MAX];
        (*cinfo->err->format_message)(cinfo, text);
        logFormat("JPEG warning: %s", text);
    }
}

// Replaces libjpeg's default, which prints to stderr.
extern "C" void jpegOutputMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    logFormat("JPEG: %s", text);
}

// Called by libjpeg while it works. A small file can hold a great many scans, each costing a pass
// over the picture, so scan 501 ends the decoding through the same message and jump as a library
// error.
extern "C" void jpegProgress(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxProgressiveScans) {
        JpegReader* reader = readerOf(cinfo);
        std::snprintf(reader->message, sizeof reader->message, "more than %d scans", kMaxProgressiveScans);
        longjmp(reader->jump, 1);
    }
}

bool jpegOpen(JpegReader* r, const uint8_t* data, size_t size, bool keepICC) {
    // The error manager, client_data and the jump point come first because creating the
    // decompressor can already raise an error. The memory limit and progress monitor come after
    // it, since creation clears the other fields and sets up `mem`.
    r->cinfo.err = jpeg_std_error(&r->errorManager);
    r->errorManager.error_exit = jpegErrorExit;
    r->errorManager.emit_message = jpegEmitMessage;
    r->errorManager.output_message = jpegOutputMessage;
    r->cinfo.client_data = r;
    if (setjmp(r->jump)) return false;
    jpeg_create_decompress(&r->cinfo);
    // Reached only when creation succeeded; ReaderDeleter destroys libjpeg's state on this flag.
    r->created = true;
    r->cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
    r->progress.progress_monitor = jpegProgress;
    r->cinfo.progress = &r->progress;
    jpeg_mem_src(&r->cinfo, data, (unsigned long)size);
    // ICC profiles sit in APP2 markers, which are dropped unless saving is requested before the
    // header is read.
    if (keepICC) jpeg_save_markers(&r->cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&r->cinfo, TRUE);
    return true;
}

// Needs the markers saved by jpegOpen. False both for an error and when there is no complete
// profile; on success the caller must free the buffer.
bool jpegReadICC(JpegReader* r, JOCTET** profile, unsigned int* length) {
    if (setjmp(r->jump)) return false;
    return jpeg_read_icc_profile(&r->cinfo, profile, length);
}

// Scale and output colour space must be set before this call, which fixes the output size. For a
// progressive file it also reads the scans.
bool jpegStart(JpegReader* r) {
    if (setjmp(r->jump)) return false;
    jpeg_start_decompress(&r->cinfo);
    return true;
}

// Reads rows into `dst` (rowBytes apart); `*done` counts the rows read even when an error stops it.
bool jpegReadRows(JpegReader* r, uint8_t* dst, size_t rowBytes, size_t rows, size_t* done) {
    if (setjmp(r->jump)) return false;
    // The count lives behind a pointer because a local changed after setjmp has no reliable value
    // after a jump.
    while (*done < rows) {
        JSAMPROW row = dst + *done * rowBytes;
        if (jpeg_read_scanlines(&r->cinfo, &row, 1) != 1) return false;
        ++*done;
    }
    return true;
}

// Owns the reader; destroying libjpeg's state never jumps.
struct ReaderDeleter {
    // Destroying works at any stage, so a decoding abandoned halfway needs no finishing call.
    void operator()(JpegReader* r) const {
        if (r->created) jpeg_destroy_decompress(&r->cinfo);
        delete r;
    }
};
using ReaderPtr = std::unique_ptr<JpegReader, ReaderDeleter>;

ReaderPtr open(const Data& bytes, bool keepICC) {
    // The braces zero the struct, so `created` is false and the message empty if opening fails
    // early.
    ReaderPtr reader(new JpegReader{});
    if (!jpegOpen(reader.get(), bytes.data(), bytes.size(), keepICC)) {
        logFormat("JPEG header unreadable: %s", reader->message);
        return nullptr;
    }
    return reader;
}

std::shared_ptr<const ColorSpace> embeddedProfile(JpegReader* r) {
    JOCTET* profile = nullptr;
    unsigned int length = 0;
    if (!jpegReadICC(r, &profile, &length) || !profile) return nullptr;
    auto space = ColorSpace::withICCProfile(profile, length);
    // libjpeg allocated the buffer with malloc, so it is released with free, not delete.
    std::free(profile);
    return space;
}

// The output order in which libjpeg writes the asked format itself, four bytes per pixel. A JPEG
// is opaque, so no premultiplying is needed.
J_COLOR_SPACE directOutput(PixelFormat format) {
    switch (format) {
    case PixelFormat::BGRA: return JCS_EXT_BGRA;
    case PixelFormat::XRGB: return JCS_EXT_XRGB;
    case PixelFormat::RGBA: return JCS_EXT_RGBA;
    case PixelFormat::ARGB: break;
    }
    return JCS_EXT_ARGB;
}

// The smallest M in 1..8 whose M/8 scaling is not below the target on either side.
unsigned scaleNumerator(size_t width, size_t height, size_t targetWidth, size_t targetHeight) {
    if (targetWidth == 0 && targetHeight == 0) return 8;
    // Sizes round up as libjpeg's do. For 4000 x 3000 and a target of 1000 x 700, M = 1 gives 500
    // x 375, too small, and M = 2 gives 1000 x 750, which is taken. A target above the full size
    // ends at 8, never enlarged.
    for (unsigned m = 1; m < 8; ++m) {
        size_t w = (width * m + 7) / 8, h = (height * m + 7) / 8;
        if (w >= targetWidth && h >= targetHeight) return m;
    }
    return 8;
}

class JPEGCodec final : public Codec {
public:
    const char* type() const override { return TypeIdentifier::JPEG; }
    size_t count(const Data&) const override { return 1; }

    bool info(const Data& bytes, size_t index, FrameInfo& info) const override {
        if (index != 0) return false;
        ReaderPtr r = open(bytes, true);
        if (!r) return false;
        const jpeg_decompress_struct& c = r->cinfo;
        info.width = c.image_width;
        info.height = c.image_height;
        info.depth = c.data_precision;
        info.hasAlpha = false;
        info.model = c.jpeg_color_space == JCS_GRAYSCALE                              ? ColorSpace::Model::Gray
                     : c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK ? ColorSpace::Model::CMYK
                                                                                      : ColorSpace::Model::RGB;
        info.profile = embeddedProfile(r.get());
        // Density unit 0 states only an aspect ratio, so no dpi is given. Unit 2 is dots per
        // centimetre: 118 becomes 299.72 per inch.
        if (c.saw_JFIF_marker && c.X_density > 0 && c.Y_density > 0 && c.density_unit != 0) {
            const double perInch = c.density_unit == 2 ? 2.54 : 1.0;
            info.dpiWidth = c.X_density * perInch;
            info.dpiHeight = c.Y_density * perInch;
        }
        return true;
    }

    bool decode(const Data& bytes, size_t index, size_t targetWidth, size_t targetHeight, PixelFormat format,
                Decoded& out) const override {
        // Rows the decoder does not reach stay transparent (the frame is allocated zeroed).
        struct FrameSink final : RowSink {
            Decoded& frame;
            size_t row = 0;
            explicit FrameSink(Decoded& frame) : frame(frame) {}
            bool begin(size_t width, size_t height) override { return allocateFrame(frame, width, height, "JPEG"); }
            // The position moves only in commitRow(), so a row that failed while being read is not
            // counted.
            uint8_t* nextRow() override { return frame.pixels.data() + row * frame.rowBytes; }
            void commitRow() override { ++row; }
        } sink(out);
        return decodeRows(bytes, index, targetWidth, targetHeight, format, sink);
    }

    bool decodeRows(const Data& bytes, size_t index, size_t targetWidth, size_t targetHeight, PixelFormat format,
                    RowSink& sink) const override {
        if (index != 0) return false;
        ReaderPtr r = open(bytes, true);
        if (!r) return false;
        jpeg_decompress_struct& c = r->cinfo;
        if (!sizeAllowed(c.image_width, c.image_height, "JPEG")) return false;

        std::shared_ptr<const ColorSpace> profile = embeddedProfile(r.get());
        ColorConverter::Input input = ColorConverter::Input::RGB;
        bool direct = false;
        // libjpeg turns YCCK into CMYK but not into RGB, so the packer does the rest. With an
        // Adobe marker the ink values are taken as stored inverted.
        if (c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK) {
            c.out_color_space = JCS_CMYK;
            input = c.saw_Adobe_marker ? ColorConverter::Input::InvertedCMYK : ColorConverter::Input::CMYK;
        } else if (c.jpeg_color_space == JCS_GRAYSCALE && profile && profile->model() == ColorSpace::Model::Gray) {
            c.out_color_space = JCS_GRAYSCALE;
            input = ColorConverter::Input::Gray;
        } else if (profile && profile->model() == ColorSpace::Model::RGB) {
            // A grey picture with an RGB profile also comes here; libjpeg repeats the grey in all
            // three channels.
            c.out_color_space = JCS_RGB;
        } else {
            c.out_color_space = directOutput(format);
            direct = true;
        }
        c.scale_num = scaleNumerator(c.image_width, c.image_height, targetWidth, targetHeight);
        c.scale_denom = 8;
        if (!jpegStart(r.get())) {
            logFormat("JPEG not decoded: %s", r->message);
            return false;
        }
        const size_t width = c.output_width, height = c.output_height;
        // Only after the start are the output dimensions final. A sink may have had begin() called
        // and still see this method answer false, when the first row fails.
        if (!sink.begin(width, height)) return false;

        std::vector<uint8_t> samples;
        std::unique_ptr<RowPacker> packer;
        if (!direct) {
            // One row of 1, 3 or 4 components per pixel, reused for each row.
            samples.resize(width * size_t(c.output_components));
            packer = std::make_unique<RowPacker>(profile, input, width);
        }
        size_t done = 0;
        bool complete = true;
        while (complete && done < height) {
            uint8_t* row = sink.nextRow();
            size_t one = 0;
            // One row per call, so the row distance of 0 is never used. `one` stays 0 after a
            // jump, and that row is not committed.
            complete = jpegReadRows(r.get(), direct ? row : samples.data(), 0, 1, &one);
            if (one == 0) break;
            if (!direct) packer->pack(samples.data(), row, format);
            sink.commitRow();
            ++done;
        }
        if (!complete) {
            if (done == 0) {
                logFormat("JPEG not decoded: %s", r->message);
                return false;
            }
            logFormat("JPEG decoded in part (%zu of %zu rows): %s", done, height, r->message);
        } else if (r->warnings > 0) {
            // libjpeg fills in for missing data with only a warning, so a truncated file can still
            // deliver its full height.
            logFormat("JPEG decoded with %d warning(s); the picture may be incomplete", r->warnings);
        }
        return true;
    }
};

}  // namespace

const Codec& jpegCodec() {
    static const JPEGCodec codec;
    return codec;
}

}  // namespace platform::image::detail
