#include <Platform/image/DesktopThumbnails.h>

#include <Platform/foundation/FileContents.h>
#include <Platform/foundation/TypeIdentifier.h>
#include <Platform/foundation/UserFolders.h>
#include <Platform/image/ImageSource.h>

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

namespace fs = std::filesystem;

namespace platform::image {

namespace {

struct CacheFolder {
    const char* name;
    double size;  // the long side of the thumbnails it holds
};
constexpr CacheFolder kCacheFolders[] = {{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}};

// A thumbnail of 1024 pixels a side is a few MiB; anything far larger is not one.
constexpr size_t kMaxThumbnailFileBytes = size_t(64) << 20;

// The canonical "file://" URI of an absolute path, as the desktop's programs write it; "" when the
// path cannot be expressed as one.
std::string fileURI(const std::string& absolutePath) {
    gchar* uri = g_filename_to_uri(absolutePath.c_str(), nullptr, nullptr);
    if (!uri) return {};
    std::string text = uri;
    g_free(uri);
    return text;
}

uint32_t bigEndian32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// The keyword/text pairs of a PNG file's tEXt chunks (the first of a repeated keyword); empty for
// bytes that are not PNG. A chunk that runs past the end ends the walk.
std::map<std::string, std::string> pngTextEntries(const Data& png) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::map<std::string, std::string> entries;
    if (png.size() < sizeof kSignature || std::memcmp(png.data(), kSignature, sizeof kSignature) != 0) return entries;
    for (size_t at = sizeof kSignature; png.size() - at >= 12;) {
        const uint32_t length = bigEndian32(png.data() + at);
        if (length > png.size() - at - 12) break;
        const uint8_t* type = png.data() + at + 4;
        const auto* text = reinterpret_cast<const char*>(type + 4);
        if (std::memcmp(type, "IEND", 4) == 0) break;
        if (std::memcmp(type, "tEXt", 4) == 0) {
            if (const auto* end = static_cast<const char*>(std::memchr(text, 0, length)))
                entries.emplace(std::string(text, end), std::string(end + 1, text + length));
        }
        at += 12 + size_t(length);
    }
    return entries;
}

bool isNumber(const std::string& text, long long expected) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value == expected;
}

// Whether a thumbnail's entries say it was made from this file as it is now.
bool describesFile(const std::map<std::string, std::string>& entries, const std::string& uri,
                   const struct stat& file) {
    const auto entry = [&entries](const char* key) -> const std::string* {
        const auto found = entries.find(key);
        return found == entries.end() ? nullptr : &found->second;
    };
    const std::string* storedURI = entry("Thumb::URI");
    const std::string* mtime = entry("Thumb::MTime");
    const std::string* size = entry("Thumb::Size");
    return storedURI && *storedURI == uri && mtime && isNumber(*mtime, file.st_mtime) &&
           (!size || isNumber(*size, file.st_size));
}

// The folders to look in for a thumbnail of that long side: the sizes at least that big, smallest
// first, then the smaller ones, largest first.
std::vector<CacheFolder> foldersFor(double maxPixelSize) {
    std::vector<CacheFolder> folders(std::begin(kCacheFolders), std::end(kCacheFolders));
    const double wanted = maxPixelSize > 0 ? maxPixelSize : kCacheFolders[std::size(kCacheFolders) - 1].size;
    std::stable_sort(folders.begin(), folders.end(), [wanted](const CacheFolder& a, const CacheFolder& b) {
        const bool aFits = a.size >= wanted, bFits = b.size >= wanted;
        if (aFits != bFits) return aFits;
        return aFits ? a.size < b.size : a.size > b.size;
    });
    return folders;
}

}  // namespace

std::string desktopThumbnailFileName(const std::string& absolutePath) {
    if (absolutePath.empty() || absolutePath[0] != '/') return {};
    const std::string uri = fileURI(absolutePath);
    if (uri.empty()) return {};
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_MD5, uri.c_str(), gssize(uri.size()));
    std::string name = std::string(digest) + ".png";
    g_free(digest);
    return name;
}

std::shared_ptr<const Image> desktopThumbnailForFile(const std::string& path, double maxPixelSize) {
    // As the cache's rules ask: no thumbnail for a file the caller could not read itself.
    struct stat file {};
    if (path.empty() || ::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || ::access(path.c_str(), R_OK) != 0)
        return nullptr;
    std::error_code error;
    const std::string absolute = fs::absolute(path, error).lexically_normal().string();
    if (error) return nullptr;
    const std::string name = desktopThumbnailFileName(absolute);
    if (name.empty()) return nullptr;
    const std::string uri = fileURI(absolute);
    const fs::path cache = userCacheFolder() / "thumbnails";
    for (const CacheFolder& folder : foldersFor(maxPixelSize)) {
        const FileContents contents = readFileContents((cache / folder.name / name).string(), kMaxThumbnailFileBytes);
        if (!contents.data || !describesFile(pngTextEntries(*contents.data), uri, file)) continue;
        const auto source = ImageSource::make(contents.data);
        if (!source || source->type() != TypeIdentifier::PNG) continue;
        ImageSource::ThumbnailOptions options;
        options.maxPixelSize = maxPixelSize > 0 ? maxPixelSize : 0;
        options.fromImageAlways = true;
        if (auto image = source->thumbnail(0, options)) return image;
    }
    return nullptr;
}

}  // namespace platform::image
