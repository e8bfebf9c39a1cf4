#pragma once
// PVImageIO: stateless class operations on image and PDF files by path: image sources, type,
// metadata, sizes, orientation, a load test, full images and thumbnails, saving and encoding, size
// fitting, scaling and colour correction. PVAudio and PVMovie answer what kind of media a path is.
//
// Files are read whole with pread (regular files only, opened without blocking, at most 1 GiB), so
// a folder, a FIFO or a device is refused at once. Pictures handed out are capped at 2^26 pixels: a
// larger image or PDF page comes at the largest scale that fits (JPEG through a scaled decode), with
// a logged line; the size queries give the stored size. PDF pages are drawn at 2.5 pixels a point,
// page 1 only. Failures answer null, 0, false or a zero size.
//
// Any thread; decoding is slow work: not on the main loop or in a frame callback for large files.
#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/Types.h>
#include <Platform/foundation/Value.h>
#include <Platform/image/Image.h>
#include <Platform/image/ImageSource.h>

#include <cstdint>
#include <memory>
#include <string>

class PVImageIO {
public:
    using ImageSourcePtr = std::shared_ptr<platform::image::ImageSource>;
    using ImagePtr = std::shared_ptr<const platform::image::Image>;

    // Points to pixels for PDF pages, and the largest picture handed out.
    static constexpr double kPDFScale = 2.5;
    static constexpr uint64_t kMaxImagePixels = uint64_t(1) << 26;

    static ImageSourcePtr imageSourceForFile(const std::string& path);
    // The type of the path's extension; a type unknown to the platform table is the foundation's.
    static std::string utiForFile(const std::string& path);
    static platform::Value metadataForFile(const std::string& path);
    static platform::Value metadataForImageSource(const ImageSourcePtr& source);
    static uint64_t fileSizeForFile(const std::string& path);
    static uint64_t fileSizeForImageSource(const ImageSourcePtr& source);
    static unsigned long imageCountForFile(const std::string& path);
    static unsigned long imageCountForPDF(const std::string& path);
    static unsigned long imageCountForImageSource(const ImageSourcePtr& source);
    static platform::Size imageSizeForFile(const std::string& path);
    static platform::Size imageSizeForPDF(const std::string& path);
    static platform::Size imageSizeForImageSource(const ImageSourcePtr& source, unsigned long index = 0);
    static long imageOrientationForFile(const std::string& path);
    static long imageOrientationForImageSource(const ImageSourcePtr& source);
    static bool canLoadFile(const std::string& path);

    static ImagePtr newImageForFile(const std::string& path);
    static ImagePtr newImageForPDF(const std::string& path);
    static ImagePtr newImageForImageSource(const ImageSourcePtr& source);
    static ImagePtr newThumbnailForFile(const std::string& path, double maxSize, bool exact);
    static ImagePtr newThumbnailForImageSource(const ImageSourcePtr& source, double maxSize, bool exact);
    static ImagePtr imageFromData(std::shared_ptr<const platform::Data> data);

    // Writes one image in the type's format; false for a null image, an empty path or a failure.
    static bool saveImage(const ImagePtr& image, const std::string& path, const std::string& type, double quality);
    // PNG when transparent, else JPEG, quality 0.5; empty on failure.
    static platform::Data dataFromImage(const ImagePtr& image, bool isTransparent);
    // The size scaled by the smaller of the two ratios (it may grow); zero for a zero or non-finite
    // size.
    static platform::Size mapSize(platform::Size size, platform::Size bounds);
    static ImagePtr scaleImage(const ImagePtr& image, platform::Size size);
    static ImagePtr colorCorrectedImage(const ImagePtr& image, double redFactor, double greenFactor, double blueFactor,
                                        double saturation, double gamma);
};

class PVAudio {
public:
    // The extension is one of mp3, m4a, m4p, aif, aiff, wav, caf, band, in any case.
    static bool isAudioFile(const std::string& path);
    // The duration in seconds of the file's sound (MediaAsset::audioDuration); 0.0 for anything
    // that does not open as media.
    static double durationOfAudioFile(const std::string& path);
};

class PVMovie {
public:
    // The extension's type conforms to public.movie.
    static bool isMovieFile(const std::string& path);
};
