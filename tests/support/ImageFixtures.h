#pragma once
// Builders of small image and PDF files for the image tests: pictures made in memory, encoded by
// our own encoders or by the format libraries, metadata written with exiv2, PDF pages drawn with
// Cairo's PDF surface, and byte-level surgery for hostile files.
#include <Platform/foundation/Types.h>
#include <Platform/image/Image.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pvtest {

using Pixel = std::array<uint8_t, 4>;  // A, R, G, B (premultiplied)

inline constexpr Pixel kRed{255, 255, 0, 0};
inline constexpr Pixel kGreen{255, 0, 255, 0};
inline constexpr Pixel kBlue{255, 0, 0, 255};
inline constexpr Pixel kWhite{255, 255, 255, 255};

// An ARGB picture filled with one pixel.
std::shared_ptr<const platform::image::Image> solidImage(size_t width, size_t height, Pixel fill);
// An ARGB picture whose quadrants are red (top left), green (top right), blue (bottom left) and
// white (bottom right).
std::shared_ptr<const platform::image::Image> quadrantImage(size_t width, size_t height);
// The A, R, G, B of a pixel of any 32-bit image (x from the left, y from the top).
Pixel pixelAt(const platform::image::Image& image, size_t x, size_t y);

platform::Data encodeJPEG(const platform::image::Image& image, double quality = 0.9);
platform::Data encodePNG(const platform::image::Image& image);

// EXIF and IPTC values written into an encoded file with exiv2.
struct MetadataFixture {
    int orientation = 0;                      // 0: no orientation tag
    bool exposureOneOver125 = false;          // ExposureTime 1/125
    std::vector<std::string> keywords = {};   // IPTC Keywords, one dataset each
    platform::Data exifThumbnail = {};        // JPEG bytes, or empty
    // Further tags, each as exiv2 reads it from text in the tag's own type:
    // {"Exif.Photo.FNumber", "28/10"}, {"Iptc.Application2.ObjectName", "Harbour"}.
    std::vector<std::pair<std::string, std::string>> exifTags = {};
    std::vector<std::pair<std::string, std::string>> iptcTags = {};
};
platform::Data withMetadata(const platform::Data& encoded, const MetadataFixture& metadata);

// A progressive JPEG whose last scan is repeated until the file holds `scans` scans.
platform::Data jpegWithScans(size_t scans);
// The JPEG with the size in its frame header replaced.
platform::Data withJPEGSize(platform::Data jpeg, uint16_t width, uint16_t height);
// The PNG with the size in its header replaced (CRC recomputed).
platform::Data withPNGSize(platform::Data png, uint32_t width, uint32_t height);
// The PNG with one byte of its first data chunk's CRC changed.
platform::Data withBadDataCRC(platform::Data png);
// The PNG with a tEXt chunk for each keyword/text pair after its header, in order.
platform::Data withPNGText(const platform::Data& png, const std::vector<std::pair<std::string, std::string>>& entries);

// Other formats, written by their own libraries from an ARGB picture (opaque).
platform::Data encodeGIF(const std::vector<std::shared_ptr<const platform::image::Image>>& frames);
// One directory per image.
platform::Data encodeTIFF(const std::vector<std::shared_ptr<const platform::image::Image>>& images);
platform::Data encodeWebP(const platform::image::Image& image);
// Empty when the library has no HEVC encoder here.
platform::Data encodeHEIF(const platform::image::Image& image);

// A PDF of one page of the size in points, filled red, drawn by Cairo's PDF surface.
platform::Data pdfWithPage(double widthPoints, double heightPoints, size_t pages = 1);
// A PDF of one page of the size in points: the heading over a bar chart on white.
platform::Data pdfChartPage(double widthPoints, double heightPoints, const std::string& heading);

void writeFile(const std::filesystem::path& path, const platform::Data& bytes);

// Picture files in the folder that no reader can show: a name with no file, a JPEG cut short, an
// empty file and a PNG whose header claims 100000 x 100000 pixels.
std::vector<std::string> writeUnshowablePictures(const std::filesystem::path& folder);
platform::Data readFile(const std::filesystem::path& path);

// Whether memory rises can be measured: sanitizer builds keep shadow memory beside what they touch.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kMemoryIsMeasurable = false;
#else
inline constexpr bool kMemoryIsMeasurable = true;
#endif

// The process's peak resident memory, reset to the current size by resetPeakResident.
size_t peakResidentBytes();
void resetPeakResident();
// The process's resident memory now.
size_t residentBytes();

}  // namespace pvtest
