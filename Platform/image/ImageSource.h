#pragma once
// ImageSource: a decoder over an image file's bytes (JPEG, PNG, GIF, TIFF, WebP, HEIF; the type is
// sniffed from the bytes, whatever the file is called). It counts the frames, reads each frame's
// properties, and decodes a frame whole, as a thumbnail, or to a size into the caller's memory.
//
// Sizes are checked before any pixel memory is allocated: a side above 131072 pixels or more than
// 2^28 pixels is refused (logged). A damaged file that still decodes in part gives the partial
// picture, logged. Library messages go to the log, never to standard error.
//
// A source is immutable and may be used from several threads at once; decoding is slow work: never
// on the main loop or in a frame callback for large pictures.
#include <Platform/foundation/Types.h>
#include <Platform/foundation/Value.h>
#include <Platform/image/Image.h>
#include <Platform/image/Resampler.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::image {

namespace detail {
class Codec;
struct Metadata;
}

class ImageSource {
public:
    // A source over the bytes; null when no decoder knows them.
    static std::shared_ptr<ImageSource> make(std::shared_ptr<const Data> bytes);
    static std::shared_ptr<ImageSource> make(Data bytes);

    ImageSource(std::shared_ptr<const Data> bytes, const detail::Codec& codec);
    ~ImageSource();

    // The type identifier of the format ("public.jpeg").
    const std::string& type() const { return type_; }
    size_t count() const { return count_; }
    size_t byteCount() const { return bytes_->size(); }

    // Property keys.
    static constexpr const char* PixelWidthKey = "PixelWidth";
    static constexpr const char* PixelHeightKey = "PixelHeight";
    static constexpr const char* OrientationKey = "Orientation";  // only when stored
    static constexpr const char* FileSizeKey = "FileSize";
    static constexpr const char* ColorModelKey = "ColorModel";  // "RGB", "Gray" or "CMYK"
    static constexpr const char* ProfileNameKey = "ProfileName";
    static constexpr const char* DPIWidthKey = "DPIWidth";  // 72 when unstated
    static constexpr const char* DPIHeightKey = "DPIHeight";
    static constexpr const char* DepthKey = "Depth";  // bits per sample
    static constexpr const char* HasAlphaKey = "HasAlpha";
    static constexpr const char* ExifDictionaryKey = "{Exif}";
    static constexpr const char* TIFFDictionaryKey = "{TIFF}";
    static constexpr const char* GPSDictionaryKey = "{GPS}";
    static constexpr const char* IPTCDictionaryKey = "{IPTC}";

    // The properties of frame `index` as a dictionary; null for a frame that cannot be read. The
    // metadata dictionaries hold exiv2's tag names, rationals as doubles, repeated values as arrays.
    Value properties(size_t index) const;
    // The stored pixel size of a frame (no orientation applied); nothing when unreadable.
    std::optional<Size> pixelSize(size_t index) const;
    // The stored EXIF orientation (1 to 8), 0 when none is stored.
    int orientation() const;

    // The whole frame; null (logged) when it cannot be decoded.
    std::shared_ptr<const Image> image(size_t index, PixelFormat format = PixelFormat::ARGB) const;

    struct ThumbnailOptions {
        double maxPixelSize = 0;       // the long side at most this (never enlarged); 0: full size
        bool fromImageAlways = false;  // ignore a thumbnail stored in the file
        bool fromImageIfAbsent = true; // decode the frame when the file stores none
        bool applyOrientation = false; // turn the result upright by the stored orientation
        PixelFormat format = PixelFormat::ARGB;
    };
    // A thumbnail of frame `index`: the file's EXIF thumbnail unless `fromImageAlways` (frame 0
    // only), otherwise the frame decoded at a reduced size; null when none can be made.
    std::shared_ptr<const Image> thumbnail(size_t index, const ThumbnailOptions& options) const;

    // Decodes frame `index` scaled to exactly width x height into `dst` (rowBytes apart), in
    // `format`. JPEG decodes at the smallest M/8 scale not below the size, row by row into the
    // destination or through the row resampler, so the frame never exists whole at the decoded
    // size; other formats decode whole, then are resampled. Rows a damaged file does not give are
    // transparent. False (logged) when the frame cannot be decoded, a size is 0 or rowBytes is below
    // width x 4.
    bool decode(size_t index, size_t width, size_t height, PixelFormat format, uint8_t* dst, size_t rowBytes,
                ResampleFilter filter = ResampleFilter::Triangle) const;

    std::string description() const;

private:
    const detail::Metadata& metadata() const;

    std::shared_ptr<const Data> bytes_;
    const detail::Codec& codec_;
    std::string type_;
    size_t count_;
    mutable std::once_flag metadataOnce_;
    mutable std::unique_ptr<detail::Metadata> metadata_;
};

// The picture turned upright for an EXIF orientation (1 to 8; other values: unchanged). Orientations
// 5 to 8 swap width and height. Null when the memory cannot be had.
std::shared_ptr<const Image> orientedImage(const std::shared_ptr<const Image>& image, int orientation);

}  // namespace platform::image
