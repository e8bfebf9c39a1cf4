/*
 * Answers questions about image and PDF files and turns them into pictures of bounded size. The
 * path-based calls that handle both kinds choose between a PDF and an image branch by the type of
 * the extension, and the image-source forms do the decoding. No state is kept between calls, so
 * each call by path reads the file again; a caller with several questions about an image can hold
 * one source and use the image-source forms. Pictures pass through one size cap before their
 * pixels are allocated, and scaling and colour correction draw into a fresh bitmap, leaving the
 * given image as it was.
 */
#include <PVCore/document/PVImageIO.h>

#include <VQFoundation/VQFoundation.h>
#include <VQFoundation/VQLog.h>
#include <VQMedia/VQBitmapContext.h>

#include <Platform/foundation/FileContents.h>
#include <Platform/foundation/TypeIdentifier.h>
#include <Platform/foundation/URL.h>
#include <Platform/image/ImageDestination.h>
#include <Platform/media/MediaAsset.h>
#include <Platform/pdf/PDFDocument.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>

using platform::Size;
using platform::image::Image;
using platform::image::ImageSource;
using platform::image::PixelBuffer;
using platform::image::PixelFormat;

namespace {

// An empty path gives null silently, while a failed read also leaves a trace with the system's
// error text. Callers need only test for null.
std::shared_ptr<const platform::Data> contentsOf(const std::string& path) {
    if (path.empty()) return nullptr;
    platform::FileContents contents = platform::readFileContents(path);
    if (!contents.data) VQTrace(kVQLogDomainFileIO, 2, "PVImageIO: %s not read: %s", path.c_str(), std::strerror(contents.error));
    return contents.data;
}

// The extension alone decides, not the content: PDF bytes in a file named .png go down the image
// branch.
bool isPDF(const std::string& path) {
    return platform::TypeIdentifier::conformsTo(PVImageIO::utiForFile(path), platform::TypeIdentifier::PDF);
}

std::shared_ptr<platform::pdf::PDFDocument> pdfAt(const std::string& path) {
    auto bytes = contentsOf(path);
    return bytes ? platform::pdf::PDFDocument::make(bytes) : nullptr;
}

// The size of at most kMaxImagePixels pixels with the aspect of width x height (unchanged when it
// fits), sides at least 1.
std::pair<size_t, size_t> cappedSize(double width, double height) {
    // The product is taken in double, so very large sides cannot wrap around as an integer product
    // could.
    const double pixels = width * height;
    if (pixels <= double(PVImageIO::kMaxImagePixels)) return {size_t(width), size_t(height)};
    // Scaling both sides by f scales the area by f squared, hence the root. For 16384 x 8192 (2^27
    // pixels), f is about 0.7071 and the result is 11585 x 5792, just under 2^26.
    const double f = std::sqrt(double(PVImageIO::kMaxImagePixels) / pixels);
    // The small addend keeps a product that rounding left just under a whole number from losing a
    // pixel. Raising a side to 1 can push the area over the cap again, which the loop takes back
    // from the longer side.
    size_t w = std::max<size_t>(1, size_t(width * f + 1e-6)), h = std::max<size_t>(1, size_t(height * f + 1e-6));
    while (uint64_t(w) * h > PVImageIO::kMaxImagePixels) (w >= h ? w : h)--;
    return {w, h};
}

}  // namespace

PVImageIO::ImageSourcePtr PVImageIO::imageSourceForFile(const std::string& path) {
    auto bytes = contentsOf(path);
    return bytes ? ImageSource::make(std::move(bytes)) : nullptr;
}

std::string PVImageIO::utiForFile(const std::string& path) {
    const std::string extension = platform::URL::fileURLWithPath(path).pathExtension();
    std::string type = platform::TypeIdentifier::forFilenameExtension(extension);
    return type.empty() ? VQUtiForExtension(extension) : type;
}

platform::Value PVImageIO::metadataForFile(const std::string& path) {
    return metadataForImageSource(imageSourceForFile(path));
}

// The properties are those of the first image in the file; a null source gives an empty value.
platform::Value PVImageIO::metadataForImageSource(const ImageSourcePtr& source) {
    return source ? source->properties(0) : platform::Value();
}

uint64_t PVImageIO::fileSizeForFile(const std::string& path) {
    if (path.empty()) return 0;
    // A size of 0 here means that the source could not be made or does not report one, so the file
    // system is asked instead.
    if (uint64_t size = fileSizeForImageSource(imageSourceForFile(path))) return size;
    std::error_code error;
    // The form with an error code does not throw; a missing file ends as 0.
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : uint64_t(size);
}

uint64_t PVImageIO::fileSizeForImageSource(const ImageSourcePtr& source) {
    // A negative number is raised to 0 before the cast, which would otherwise turn it into a huge
    // unsigned size.
    return source ? uint64_t(std::max(0L, source->properties(0).get("FileSize").integerValue())) : 0;
}

// For a PDF the count is its number of pages, though only the first page is ever drawn.
unsigned long PVImageIO::imageCountForFile(const std::string& path) {
    if (path.empty()) return 0;
    if (isPDF(path)) return imageCountForPDF(path);
    return imageCountForImageSource(imageSourceForFile(path));
}

unsigned long PVImageIO::imageCountForPDF(const std::string& path) {
    auto document = pdfAt(path);
    return document ? document->pageCount() : 0;
}

unsigned long PVImageIO::imageCountForImageSource(const ImageSourcePtr& source) { return source ? source->count() : 0; }

Size PVImageIO::imageSizeForFile(const std::string& path) {
    if (path.empty()) return {};
    if (isPDF(path)) return imageSizeForPDF(path);
    return imageSizeForImageSource(imageSourceForFile(path));
}

Size PVImageIO::imageSizeForPDF(const std::string& path) {
    auto document = pdfAt(path);
    auto box = document ? document->pageSize(0) : std::nullopt;
    if (!box) return {};
    // The page size is not rounded or capped here: 612 x 792 points give 1530 x 1980 pixels.
    return {box->width * kPDFScale, box->height * kPDFScale};
}

Size PVImageIO::imageSizeForImageSource(const ImageSourcePtr& source, unsigned long index) {
    if (!source) return {};
    // An index whose size the source cannot tell gives a zero size, so callers can compute an area
    // without a further test.
    return source->pixelSize(index).value_or(Size{});
}

long PVImageIO::imageOrientationForFile(const std::string& path) {
    return imageOrientationForImageSource(imageSourceForFile(path));
}

long PVImageIO::imageOrientationForImageSource(const ImageSourcePtr& source) {
    return source ? source->orientation() : 0;
}

// Only existence and the extension's type are tested. Nothing is opened, so a damaged file with a
// supported extension still answers true and may later load as null.
bool PVImageIO::canLoadFile(const std::string& path) {
    std::error_code error;
    if (path.empty() || !std::filesystem::exists(path, error)) return false;
    using platform::TypeIdentifier;
    const std::string type = utiForFile(path);
    if (TypeIdentifier::conformsTo(type, "com.microsoft.bmp") || TypeIdentifier::conformsTo(type, TypeIdentifier::Movie))
        return false;
    if (TypeIdentifier::conformsTo(type, TypeIdentifier::PDF)) return true;
    // The formats our image sources decode; a fixed list, so nothing needs fetching.
    static const char* const supported[] = {TypeIdentifier::JPEG, TypeIdentifier::PNG, "com.compuserve.gif",
                                            "public.tiff", "org.webmproject.webp", "public.heif-standard"};
    return std::any_of(std::begin(supported), std::end(supported),
                       [&](const char* s) { return TypeIdentifier::conformsTo(type, s); });
}

PVImageIO::ImagePtr PVImageIO::newImageForFile(const std::string& path) {
    std::error_code error;
    // The early test lets a missing file answer null without the trace that a failed read would
    // write.
    if (path.empty() || !std::filesystem::exists(path, error)) return nullptr;
    if (isPDF(path)) return newImageForPDF(path);
    return newImageForImageSource(imageSourceForFile(path));
}

PVImageIO::ImagePtr PVImageIO::newImageForPDF(const std::string& path) {
    auto document = pdfAt(path);
    auto box = document ? document->pageSize(0) : std::nullopt;
    if (!box) return nullptr;
    // Points are floored before scaling and the pixels again after, so the picture can be slightly
    // smaller than imageSizeForPDF says: 595.28 points give 595 * 2.5 = 1487.5, drawn as 1487
    // pixels, against a reported 1488.2.
    const double width = std::floor(std::floor(box->width) * kPDFScale);
    const double height = std::floor(std::floor(box->height) * kPDFScale);
    // Written as a negated test so that NaN is refused too, before the sides are cast to integers.
    if (!(width >= 1 && height >= 1)) return nullptr;
    auto [w, h] = cappedSize(width, height);
    // The drawing scale shrinks with the capped width, so the whole page still fills the bitmap. A
    // page of 7200 x 7200 points would be 18000 pixels wide; it is capped to 8192, and the scale
    // falls from 2.5 to about 1.138.
    const double scale = kPDFScale * double(w) / width;
    if (w != size_t(width) || h != size_t(height))
        VQLog("PVImageIO: page 1 of %s (%.0f x %.0f pixels) drawn at %zu x %zu, the largest size allowed", path.c_str(),
              width, height, w, h);
    PixelBuffer pixels = PixelBuffer::allocate(w * h * 4);
    if (pixels.empty() || !document->renderPage(0, pixels.data(), w, h, w * 4, PixelFormat::ARGB, scale))
        return nullptr;
    return Image::make(w, h, w * 4, PixelFormat::ARGB, std::move(pixels), platform::image::ColorSpace::genericRGB());
}

// A file may hold several images, such as one picture in several sizes; the one with the largest
// area is taken.
PVImageIO::ImagePtr PVImageIO::newImageForImageSource(const ImageSourcePtr& source) {
    if (!source) return nullptr;
    unsigned long best = 0;
    // Starting below zero lets the first image win even when its area is 0. The strict comparison
    // keeps the earlier of equals: 16 x 16, 256 x 256, 256 x 256 picks index 1.
    double bestArea = -1;
    for (unsigned long i = 0; i < source->count(); ++i) {
        const Size s = imageSizeForImageSource(source, i);
        if (s.width * s.height > bestArea) best = i, bestArea = s.width * s.height;
    }
    const Size stored = imageSizeForImageSource(source, best);
    auto [w, h] = cappedSize(stored.width, stored.height);
    if (w == size_t(stored.width) && h == size_t(stored.height)) return source->image(best);
    VQLog("PVImageIO: image of %.0f x %.0f pixels decoded at %zu x %zu, the largest size allowed", stored.width,
          stored.height, w, h);
    PixelBuffer pixels = PixelBuffer::allocate(w * h * 4);
    // Decoding goes straight to the capped size, so no buffer of the full size is allocated here.
    // Rows are packed at 4 bytes a pixel, with no padding.
    if (pixels.empty() || !source->decode(best, w, h, PixelFormat::ARGB, pixels.data(), w * 4)) return nullptr;
    return Image::make(w, h, w * 4, PixelFormat::ARGB, std::move(pixels));
}

PVImageIO::ImagePtr PVImageIO::newThumbnailForFile(const std::string& path, double maxSize, bool exact) {
    if (path.empty()) return nullptr;
    // For a PDF, maxSize and exact play no part: the result is page 1 just as newImageForPDF draws
    // it.
    if (isPDF(path)) return newImageForPDF(path);
    return newThumbnailForImageSource(imageSourceForFile(path), maxSize, exact);
}

PVImageIO::ImagePtr PVImageIO::newThumbnailForImageSource(const ImageSourcePtr& source, double maxSize, bool exact) {
    if (!source) return nullptr;
    ImageSource::ThumbnailOptions options;
    // NaN, infinite, zero and negative limits all become 0, which the test below treats as no
    // limit.
    options.maxPixelSize = std::isfinite(maxSize) && maxSize > 0 ? maxSize : 0;
    options.fromImageAlways = exact;
    options.fromImageIfAbsent = true;
    options.applyOrientation = true;
    // The long side that keeps the picture within the pixel cap.
    const Size stored = imageSizeForImageSource(source);
    auto [w, h] = cappedSize(stored.width, stored.height);
    const double cap = double(std::max(w, h));
    // The limit is lowered only for an image over the cap, and only when the caller's own limit
    // would not keep it within. For 16384 x 8192 the cap is 11585: a request of 0 or 20000 becomes
    // 11585, while 512 stays.
    if (stored.width * stored.height > double(kMaxImagePixels) && (options.maxPixelSize == 0 || options.maxPixelSize > cap)) {
        VQLog("PVImageIO: thumbnail of an image of %.0f x %.0f pixels made at most %.0f pixels long", stored.width,
              stored.height, cap);
        options.maxPixelSize = cap;
    }
    // The first image is used, the same one measured above, and not the largest as in
    // newImageForImageSource.
    return source->thumbnail(0, options);
}

PVImageIO::ImagePtr PVImageIO::imageFromData(std::shared_ptr<const platform::Data> data) {
    return data ? newImageForImageSource(ImageSource::make(std::move(data))) : nullptr;
}

bool PVImageIO::saveImage(const ImagePtr& image, const std::string& path, const std::string& type, double quality) {
    if (!image || path.empty()) return false;
    return platform::image::ImageDestination::write(*image, path, type, quality);
}

platform::Data PVImageIO::dataFromImage(const ImagePtr& image, bool isTransparent) {
    if (!image) return {};
    auto bytes = platform::image::ImageDestination::encode(*image, isTransparent ? "public.png" : "public.jpeg", 0.5);
    return bytes ? std::move(*bytes) : platform::Data{};
}

Size PVImageIO::mapSize(Size size, Size bounds) {
    // The negated comparisons also catch NaN, which would pass a plain test for being at most
    // zero.
    if (!(size.width > 0) || !(size.height > 0) || !std::isfinite(size.width) || !std::isfinite(size.height)) return {};
    // The smaller ratio makes both sides fit: 4000 x 3000 in 1000 x 1000 has ratios 0.25 and
    // 0.333, giving 1000 x 750.
    const double factor = std::min(bounds.width / size.width, bounds.height / size.height);
    if (!std::isfinite(factor)) return {};
    return {size.width * factor, size.height * factor};
}

namespace {

// A context of the size over its own memory in the image's colour space, erased to transparent
// black, with the image drawn into the rectangle by default interpolation.
std::shared_ptr<VQBitmapContext> drawnContext(const Image& image, double width, double height, const platform::Rect& into) {
    // The area is checked in double before the casts below, so NaN, sides under 1 and oversized
    // requests end here as null.
    if (!(width >= 1 && height >= 1) || width * height > double(PVImageIO::kMaxImagePixels)) return nullptr;
    // The bitmap has four bytes a pixel, so only an RGB image can lend it its colour space; for
    // other models null is passed.
    auto space = image.colorSpace()->model() == platform::image::ColorSpace::Model::RGB ? image.colorSpace() : nullptr;
    auto context = VQBitmapContext::bitmapContextWithBuffer(nullptr, (unsigned long)width, (unsigned long)height,
                                                            (unsigned long)width * 4, space);
    if (!context) return nullptr;
    context->eraseToColor(platform::Color::rgb(0, 0, 0, 0));
    context->context()->setShouldAntialias(true);
    context->context()->setInterpolationQuality(platform::image::GraphicsContext::InterpolationQuality::Default);
    context->context()->drawImage(into, image);
    return context;
}

}  // namespace

PVImageIO::ImagePtr PVImageIO::scaleImage(const ImagePtr& image, Size size) {
    if (!image || !std::isfinite(size.width) || !std::isfinite(size.height)) return nullptr;
    // The bitmap is rounded up while the drawing rectangle keeps the exact size: 100.4 x 50.2
    // draws into 101 x 51 pixels, leaving the last column and row partly covered over the
    // transparent ground.
    auto context = drawnContext(*image, std::ceil(size.width), std::ceil(size.height),
                                platform::Rect{{0, 0}, size});
    return context ? context->image() : nullptr;
}

PVImageIO::ImagePtr PVImageIO::colorCorrectedImage(const ImagePtr& image, double redFactor, double greenFactor,
                                                   double blueFactor, double saturation, double gamma) {
    if (!image) return nullptr;
    // The correction works on a drawn copy of the same size, so the shared, const input stays
    // unchanged. An image over the pixel cap gives null.
    auto context = drawnContext(*image, double(image->width()), double(image->height()),
                                platform::Rect{{0, 0}, image->size()});
    if (!context) return nullptr;
    context->colorCorrectWithRedFactor(redFactor, greenFactor, blueFactor, saturation, gamma);
    return context->image();
}

bool PVAudio::isAudioFile(const std::string& path) {
    std::string extension = platform::URL::fileURLWithPath(path).pathExtension();
    // The parameter is an unsigned char because tolower is undefined for negative values, which
    // bytes beyond ASCII can be as plain char.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    static const char* const audio[] = {"mp3", "m4a", "m4p", "aif", "aiff", "wav", "caf", "band"};
    return std::find(std::begin(audio), std::end(audio), extension) != std::end(audio);
}

double PVAudio::durationOfAudioFile(const std::string& path) {
    const auto asset = platform::media::MediaAsset::open(path);
    return asset ? asset->audioDuration() : 0.0;
}

bool PVMovie::isMovieFile(const std::string& path) {
    // The foundation's table is asked directly here, without the platform table that utiForFile
    // tries first.
    return platform::TypeIdentifier::conformsTo(VQUtiForExtension(platform::URL::fileURLWithPath(path).pathExtension()),
                                                platform::TypeIdentifier::Movie);
}
