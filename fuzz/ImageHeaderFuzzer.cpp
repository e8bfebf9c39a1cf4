// libFuzzer target: each input is an image file read as the show reads pictures before it decodes
// them: the format sniffed, the frames counted, each frame's properties and size, the orientation,
// the metadata, and for a picture stated at most 256 x 256 a small thumbnail and a decode to a
// small size. A PDF gives its page count and page boxes. Pixel decoding itself is the format
// libraries', so larger pictures are not decoded, and HEIF pictures not at all: libheif decodes the
// coded picture whatever size the header states, taking seconds and gigabytes for a few bytes.
#include <fuzz/FuzzProcess.h>

#include <Platform/image/ImageSource.h>
#include <Platform/pdf/PDFDocument.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void readPDF(platform::Data bytes) {
    const auto pdf = platform::pdf::PDFDocument::make(std::move(bytes));
    if (!pdf) return;
    const size_t pages = pdf->pageCount();
    for (size_t page = 0; page < std::min<size_t>(pages, 4); ++page) pdf->pageSize(page);
    if (pdf->pageSize(pages)) {
        std::fprintf(stderr, "image-header fuzzer: a PDF of %zu pages has a box past its end\n", pages);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::image;
    if (size >= 4 && std::memcmp(data, "%PDF", 4) == 0) {
        readPDF(platform::Data(data, data + size));
        return 0;
    }
    const auto source = ImageSource::make(platform::Data(data, data + size));
    if (!source) return 0;
    source->description();
    source->orientation();
    const size_t frames = std::min<size_t>(source->count(), 4);
    for (size_t frame = 0; frame < frames; ++frame) {
        source->properties(frame);
        const auto stored = source->pixelSize(frame);
        if (source->type() == "public.heic" || !stored || !(stored->width * stored->height <= 1 << 16)) continue;
        ImageSource::ThumbnailOptions options;
        options.maxPixelSize = 16;
        options.applyOrientation = true;
        source->thumbnail(frame, options);
        std::vector<uint8_t> pixels(7 * 5 * 4);
        source->decode(frame, 7, 5, PixelFormat::ARGB, pixels.data(), 7 * 4);
    }
    return 0;
}
