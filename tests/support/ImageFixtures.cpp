/*
 * Makes the image and PDF bytes that tests feed to readers, and measures the memory of the test
 * process. Pictures start as packed ARGB images in memory; the encoders for other formats fetch
 * their pixels through pixelAt and hand them to the format's library, whose output is collected in
 * a Data by a write callback, a library buffer or a temporary file. A second group of functions
 * takes finished JPEG or PNG bytes and alters headers, chunks, scans or metadata, so calls can be
 * nested, as in withPNGSize(encodePNG(...)). The builders share no state with one another.
 */
#include <tests/support/ImageFixtures.h>

#include <Platform/image/ImageDestination.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <exiv2/exiv2.hpp>
#include <gif_lib.h>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <unistd.h>

using platform::Data;
using platform::image::Image;
using platform::image::PixelBuffer;
using platform::image::PixelFormat;

namespace pvtest {

std::shared_ptr<const Image> solidImage(size_t width, size_t height, Pixel fill) {
    PixelBuffer pixels = PixelBuffer::allocate(width * height * 4);
    // Rows have no padding, so one flat loop covers the picture. The fill is copied as it stands
    // and must already be premultiplied.
    for (size_t i = 0; i < width * height; ++i) std::memcpy(pixels.data() + i * 4, fill.data(), 4);
    return Image::make(width, height, width * 4, PixelFormat::ARGB, std::move(pixels));
}

std::shared_ptr<const Image> quadrantImage(size_t width, size_t height) {
    PixelBuffer pixels = PixelBuffer::allocate(width * height * 4);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            // With an odd size the right and bottom parts get the extra line: at width 5 the split
            // is at 2, so columns 0 and 1 are left and 2 to 4 are right.
            const bool right = x >= width / 2, bottom = y >= height / 2;
            const Pixel& p = bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
            std::memcpy(pixels.data() + (y * width + x) * 4, p.data(), 4);
        }
    return Image::make(width, height, width * 4, PixelFormat::ARGB, std::move(pixels));
}

Pixel pixelAt(const Image& image, size_t x, size_t y) {
    const uint8_t* p = image.row(y) + x * 4;
    // The layout gives the byte offset of each channel within the 4-byte pixel, so callers get A,
    // R, G, B whatever order the image stores. Without an alpha channel the spare byte is ignored
    // and 255 is reported.
    const auto l = platform::image::layoutOf(image.format());
    const uint8_t a = platform::image::hasAlpha(image.format()) ? p[l.alpha] : 255;
    return {a, p[l.red], p[l.green], p[l.blue]};
}

Data encodeJPEG(const Image& image, double quality) {
    auto bytes = platform::image::ImageDestination::encode(image, "public.jpeg", quality);
    // A failed fixture stops the test here by an exception, so it can't be mistaken for a fault in
    // the reader under test.
    if (!bytes) throw std::runtime_error("JPEG fixture not encoded");
    return *bytes;
}

Data encodePNG(const Image& image) {
    auto bytes = platform::image::ImageDestination::encode(image, "public.png");
    if (!bytes) throw std::runtime_error("PNG fixture not encoded");
    return *bytes;
}

Data withMetadata(const Data& encoded, const MetadataFixture& m) {
    auto image = Exiv2::ImageFactory::open(encoded.data(), long(encoded.size()));
    // Loads the metadata already in the file, so that writing back below adds to it instead of
    // replacing it.
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    // The cast picks the value type exiv2 stores: orientation is a 16-bit short in EXIF, and a
    // plain int would be written as a long.
    if (m.orientation) exif["Exif.Image.Orientation"] = uint16_t(m.orientation);
    if (m.exposureOneOver125) exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 125);
    exif["Exif.Image.Make"] = "Fixture Camera";
    if (!m.exifThumbnail.empty()) {
        Exiv2::ExifThumb thumb(exif);
        thumb.setJpegThumbnail(m.exifThumbnail.data(), long(m.exifThumbnail.size()));
    }
    // These come after the fixed tags, so a caller can override them: an entry for
    // "Exif.Image.Make" replaces "Fixture Camera".
    for (const auto& [key, text] : m.exifTags) exif[key].setValue(text);
    for (const auto& [key, text] : m.iptcTags) image->iptcData()[key] = text;
    for (const std::string& keyword : m.keywords) {
        Exiv2::StringValue value(keyword);
        // Keywords is a repeatable dataset, and add appends another one each time. Indexing by
        // key, as for the tags above, would overwrite the previous keyword.
        image->iptcData().add(Exiv2::IptcKey("Iptc.Application2.Keywords"), &value);
    }
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    // The size has changed with the new metadata, so it is asked for after writing, and reading
    // has to start from the beginning again.
    io.seek(0, Exiv2::BasicIo::beg);
    Exiv2::DataBuf buffer = io.read(long(io.size()));
    return Data(buffer.pData_, buffer.pData_ + buffer.size_);
}

Data jpegWithScans(size_t scans) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    // Given a null buffer, libjpeg allocates one itself and leaves it to the caller to free. The
    // pointer and length are final once jpeg_finish_compress has run, so the bytes are copied
    // after that.
    jpeg_mem_dest(&cinfo, &buffer, &length);
    cinfo.image_width = 16;
    cinfo.image_height = 16;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on the input colour space, so that is set first; they also reset the
    // scan script, so the progression has to be chosen after them.
    jpeg_set_defaults(&cinfo);
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(16);
    for (int y = 0; y < 16; ++y) {
        // The gradient peaks at 15 * 16 + 15 = 255, so it fits a byte without wrapping.
        for (int x = 0; x < 16; ++x) row[size_t(x)] = uint8_t(x * 16 + y);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Data jpeg(buffer, buffer + length);
    free(buffer);

    // Each scan runs from its SOS marker to the next marker that is not a stuffed byte or a restart.
    std::vector<size_t> sos;
    // Starts past the two-byte SOI marker. Coded data can't be taken for a marker, because the
    // encoder puts a 0 byte after each 0xFF in it.
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) sos.push_back(i);
    const size_t eoi = jpeg.size() - 2;
    // The copy holds the scan header and its data up to the end marker. Huffman tables defined
    // before it stay in force, so the repeats decode without bringing their own.
    const Data lastScan(jpeg.begin() + long(sos.back()), jpeg.begin() + long(eoi));
    Data out(jpeg.begin(), jpeg.begin() + long(eoi));
    // Starting from 6 scans, a request for 10 adds four copies. A request at or below the number
    // already present adds none and keeps them all.
    for (size_t n = sos.size(); n < scans; ++n) out.insert(out.end(), lastScan.begin(), lastScan.end());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

Data withJPEGSize(Data jpeg, uint16_t width, uint16_t height) {
    // Looks for the first frame header, SOF0 to SOF2. After the marker come a 2-byte length and
    // one precision byte, which puts the height at offset 5 and the width at 7, high byte first.
    // The coded data is left alone, so the file claims a size it doesn't hold.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xC2) {
            jpeg[i + 5] = uint8_t(height >> 8), jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8), jpeg[i + 8] = uint8_t(width);
            return jpeg;
        }
    throw std::runtime_error("no frame header");
}

namespace {

void put32(Data& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 24), b[at + 1] = uint8_t(v >> 16), b[at + 2] = uint8_t(v >> 8), b[at + 3] = uint8_t(v);
}
uint32_t get32(const Data& b, size_t at) {
    // The casts come before the shifts because a byte is promoted to int, where shifting a value
    // of 128 or more by 24 would reach the sign bit.
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

}  // namespace

Data withPNGSize(Data png, uint32_t width, uint32_t height) {
    // The signature takes bytes 0 to 7, the IHDR length 8 to 11 and its type 12 to 15, so width
    // and height lie at 16 and 20. The CRC at 29 covers the type and 13 data bytes, 17 from offset
    // 12. With a stale CRC, a reader could reject the file before it ever looked at the size.
    put32(png, 16, width);
    put32(png, 20, height);
    put32(png, 29, uint32_t(crc32(0, png.data() + 12, 17)));
    return png;
}

Data withPNGText(const Data& png, const std::vector<std::pair<std::string, std::string>>& entries) {
    constexpr size_t kAfterHeader = 8 + 12 + 13;  // signature, then the IHDR chunk
    Data out(png.begin(), png.begin() + kAfterHeader);
    for (const auto& [keyword, text] : entries) {
        Data chunk(8, 0);
        // The length field counts the data alone: "Title" with "Harbour" gives 5 + 1 + 7 = 13, the
        // 1 being the zero byte between them.
        put32(chunk, 0, uint32_t(keyword.size() + 1 + text.size()));
        std::memcpy(chunk.data() + 4, "tEXt", 4);
        chunk.insert(chunk.end(), keyword.begin(), keyword.end());
        chunk.push_back(0);
        chunk.insert(chunk.end(), text.begin(), text.end());
        chunk.resize(chunk.size() + 4);
        // The CRC leaves out the length field and itself, 8 bytes together: a chunk of 25 bytes is
        // summed over 17, starting at the type.
        put32(chunk, chunk.size() - 4, uint32_t(crc32(0, chunk.data() + 4, uInt(chunk.size() - 8))));
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    out.insert(out.end(), png.begin() + kAfterHeader, png.end());
    return out;
}

Data withBadDataCRC(Data png) {
    for (size_t at = 8; at + 8 <= png.size();) {
        const uint32_t length = get32(png, at);
        if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0) {
            // The CRC follows the 8-byte chunk head and the data. XOR with a nonzero value is
            // certain to change the byte, and the image data stays intact.
            png[at + 8 + length] ^= 0x55;
            return png;
        }
        // A chunk is its data plus 12 bytes: length, type and CRC.
        at += 12 + length;
    }
    throw std::runtime_error("no data chunk");
}

namespace {

int gifWrite(GifFileType* gif, const GifByteType* bytes, int length) {
    auto* out = static_cast<Data*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + length);
    // giflib takes a count other than the one it passed in as a write error.
    return length;
}

std::filesystem::path temporaryPath(const char* suffix) {
    std::string path = (std::filesystem::temp_directory_path() / "pvfixture-XXXXXX").string();
    // mkstemp fills in the X's in place, which is why the path is a plain mutable string. The file
    // it creates is removed again, since the caller writes to the name with the suffix.
    int fd = mkstemp(path.data());
    close(fd);
    std::filesystem::remove(path);
    return path + suffix;
}

}  // namespace

Data encodeGIF(const std::vector<std::shared_ptr<const Image>>& frames) {
    // First pass: gathers the distinct colours of all frames, ignoring alpha. They share one
    // global table, so together they may have at most 256.
    std::map<uint32_t, int> palette;
    for (const auto& frame : frames)
        for (size_t y = 0; y < frame->height(); ++y)
            for (size_t x = 0; x < frame->width(); ++x) {
                Pixel p = pixelAt(*frame, x, y);
                palette.emplace(uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3], 0);
            }
    std::vector<GifColorType> colors(256);
    int index = 0;
    for (auto& [rgb, i] : palette) {
        // The map is sorted, so indices follow the RGB value: with red and green alone, 0x00FF00
        // gets 0 and 0xFF0000 gets 1.
        i = index;
        colors[size_t(index++)] = {GifByteType(rgb >> 16), GifByteType(rgb >> 8), GifByteType(rgb)};
    }
    // The table size must be a power of two; entries past the last colour stay black.
    ColorMapObject* map = GifMakeMapObject(256, colors.data());
    Data out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gifWrite, &error);
    EGifSetGifVersion(gif, true);
    // The first frame sets the size for the whole file, so the list can't be empty and the other
    // frames must match it.
    const int width = int(frames[0]->width()), height = int(frames[0]->height());
    EGifPutScreenDesc(gif, width, height, 8, 0, map);
    std::vector<GifPixelType> line(static_cast<size_t>(width));
    for (const auto& frame : frames) {
        EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                Pixel p = pixelAt(*frame, size_t(x), size_t(y));
                line[size_t(x)] = GifPixelType(palette[uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]]);
            }
            EGifPutLine(gif, line.data(), width);
        }
    }
    // Closing writes the trailer, so the bytes are complete from here on. The screen descriptor
    // took its own copy of the colour map, and ours is freed separately.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

Data encodeTIFF(const std::vector<std::shared_ptr<const Image>>& images) {
    const auto path = temporaryPath(".tiff");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    for (const auto& image : images) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(image->width()));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(image->height()));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
        std::vector<uint8_t> row(image->width() * 3);
        for (size_t y = 0; y < image->height(); ++y) {
            for (size_t x = 0; x < image->width(); ++x) {
                Pixel p = pixelAt(*image, x, y);
                row[x * 3] = p[1], row[x * 3 + 1] = p[2], row[x * 3 + 2] = p[3];
            }
            TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
        }
        // Ends the current directory and begins an empty one, which is why the tags are set again
        // for each image.
        TIFFWriteDirectory(tif);
    }
    // The file is complete once closed, so it must not be read back earlier.
    TIFFClose(tif);
    Data bytes = readFile(path);
    std::filesystem::remove(path);
    return bytes;
}

Data encodeWebP(const Image& image) {
    std::vector<uint8_t> rgba(image.width() * image.height() * 4);
    for (size_t y = 0; y < image.height(); ++y)
        for (size_t x = 0; x < image.width(); ++x) {
            Pixel p = pixelAt(image, x, y);
            uint8_t* q = &rgba[(y * image.width() + x) * 4];
            // WebP wants R, G, B, A. The premultiplied values go in unchanged, which is exact for
            // the opaque pictures this is meant for.
            q[0] = p[1], q[1] = p[2], q[2] = p[3], q[3] = p[0];
        }
    uint8_t* out = nullptr;
    size_t length = WebPEncodeLosslessRGBA(rgba.data(), int(image.width()), int(image.height()), int(image.width() * 4), &out);
    Data bytes(out, out + length);
    WebPFree(out);
    return bytes;
}

namespace {

heif_error heifWrite(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<Data*>(userdata);
    auto* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

Data encodeHEIF(const Image& image) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    // A libheif build may lack an HEVC encoder. Empty bytes tell the caller to skip, where other
    // encoders here throw.
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
        heif_context_free(context);
        return {};
    }
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_image* picture = nullptr;
    heif_image_create(int(image.width()), int(image.height()), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &picture);
    heif_image_add_plane(picture, heif_channel_interleaved, int(image.width()), int(image.height()), 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
    for (size_t y = 0; y < image.height(); ++y)
        for (size_t x = 0; x < image.width(); ++x) {
            Pixel p = pixelAt(image, x, y);
            // The library chooses the stride, which can exceed width * 3, so rows are found
            // through it.
            uint8_t* q = plane + y * size_t(stride) + x * 3;
            q[0] = p[1], q[1] = p[2], q[2] = p[3];
        }
    Data out;
    // If encoding fails, the output stays empty and the releases below still run.
    if (heif_context_encode_image(context, picture, encoder, nullptr, nullptr).code == heif_error_Ok) {
        heif_writer writer{1, heifWrite};
        heif_context_write(context, &writer, &out);
    }
    heif_image_release(picture);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return out;
}

namespace {

cairo_status_t cairoWrite(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<Data*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// A PDF of `pages` pages of the size in points, each drawn by `draw`.
template <class Draw>
Data pdfOf(double width, double height, size_t pages, Draw&& draw) {
    Data out;
    // The surface keeps the address of the output and writes to it until it is finished, so both
    // must live in this function.
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(cairoWrite, &out, width, height);
    cairo_t* cr = cairo_create(surface);
    for (size_t i = 0; i < pages; ++i) {
        draw(cr);
        // Emits the page and starts a blank one, so each call of draw has to paint its page from
        // scratch.
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing writes the end of the PDF; the bytes would be incomplete if returned before it.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return out;
}

}  // namespace

Data pdfWithPage(double width, double height, size_t pages) {
    return pdfOf(width, height, pages, [&](cairo_t* cr) {
        cairo_set_source_rgb(cr, 1, 0, 0);
        cairo_rectangle(cr, 0, 0, width, height);
        cairo_fill(cr);
    });
}

Data pdfChartPage(double width, double height, const std::string& heading) {
    return pdfOf(width, height, 1, [&](cairo_t* cr) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        const double margin = width / 12;
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.2);
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, height / 10);
        cairo_move_to(cr, margin, margin + height / 10);
        cairo_show_text(cr, heading.c_str());
        // Six bars on a base line, in colours round the wheel.
        const double base = height - margin, top = margin + height / 5, slot = (width - 2 * margin) / 6;
        for (int i = 0; i < 6; ++i) {
            // The remainders run 0, 5, 3, 1, 6, 4, giving six different heights from 0.35 to 0.95
            // of the space, so no bar reaches the heading.
            const double share = 0.35 + 0.1 * ((i * 5) % 7);
            cairo_set_source_rgb(cr, 0.2 + 0.13 * i, 0.8 - 0.1 * i, 0.3 + 0.1 * ((i * 3) % 6));
            // y grows downwards in Cairo, so a bar starts at its upper edge, the base less its
            // height. It fills 0.7 of the slot with 0.15 free on either side.
            cairo_rectangle(cr, margin + slot * (i + 0.15), base - (base - top) * share, slot * 0.7,
                            (base - top) * share);
            cairo_fill(cr);
        }
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.2);
        cairo_set_line_width(cr, 2);
        cairo_move_to(cr, margin, base);
        cairo_line_to(cr, width - margin, base);
        cairo_stroke(cr);
    });
}

void writeFile(const std::filesystem::path& path, const Data& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Data readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The stream buffer iterator keeps whitespace bytes, which a formatted read would skip. A file
    // that can't be opened gives empty bytes, not an exception.
    return Data(std::istreambuf_iterator<char>(in), {});
}

namespace {

// A "Name:   N kB" field of /proc/self/status, in bytes.
size_t statusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    // Finding the label at position 0 means the line starts with it. Parsing skips the blanks and
    // stops at the unit: "VmRSS:   2048 kB" gives 2048 * 1024 = 2097152. Without such a line the
    // result is 0.
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return size_t(std::stoull(line.substr(field.size()))) * 1024;
    return 0;
}

}  // namespace

size_t peakResidentBytes() { return statusBytes("VmHWM:"); }

size_t residentBytes() { return statusBytes("VmRSS:"); }

void resetPeakResident() {
    // On Linux, writing 5 here sets the peak back to the current resident size, so a later
    // peakResidentBytes covers just the work done since.
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::vector<std::string> writeUnshowablePictures(const std::filesystem::path& folder) {
    const std::filesystem::path truncated = folder / "truncated.jpg", empty = folder / "empty.png",
                                huge = folder / "huge.png";
    const Data jpeg = encodeJPEG(*solidImage(64, 64, kBlue));
    writeFile(truncated, Data(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 3)));
    writeFile(empty, {});
    // The CRC is correct, so the header passes as valid; at 4 bytes a pixel the claimed size would
    // need 40 GB, though the file holds 8 x 8 pixels.
    writeFile(huge, withPNGSize(encodePNG(*solidImage(8, 8, kRed)), 100000, 100000));
    return {(folder / "missing.png").string(), truncated.string(), empty.string(), huge.string()};
}

}  // namespace pvtest

// The HEVC encoder behind encodeHEIF keeps one allocation for the life of the process; the leak
// checker of the sanitizer builds is told to pass over it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
