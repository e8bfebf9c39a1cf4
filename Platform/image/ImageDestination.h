#pragma once
// ImageDestination: encodes one Image as PNG or JPEG, to bytes or to a file.
// - PNG: straight R, G, B, A (colour divided by alpha, clamped to 255), 8 bits per sample.
// - JPEG: baseline, quality round(100 x quality) within 0..100, alpha dropped (the premultiplied
//   colour is kept, as if drawn on black).
// Any thread; encoding a large picture is slow work.
#include <Platform/foundation/Types.h>
#include <Platform/image/Image.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform::image {

class ImageDestination {
public:
    // The type identifiers encoded here.
    static bool canEncode(std::string_view type);

    // The encoded bytes; nothing (logged) for an unknown type or a failure of the encoder.
    static std::optional<Data> encode(const Image& image, std::string_view type, double quality = 1.0);
    // Encodes and writes the file through a temporary file in the same folder renamed over the path,
    // so a failure never leaves a half-written file. False (logged) on failure.
    static bool write(const Image& image, const std::filesystem::path& path, std::string_view type,
                      double quality = 1.0);
};

}  // namespace platform::image
