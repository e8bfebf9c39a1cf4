#pragma once
// MovieFrameGenerator: single frames of a movie at any time, forwards or backwards, for offline
// rendering (slide previews): the exact frame shown at that time (the last one that starts at or
// before it), turned by the track's display matrix in steps of 90 degrees and shown at its pixel
// aspect, as opaque ARGB pixels.
//
// Threads: open and frameAt block while they read and decode; never call them on the main loop.
// One caller at a time.
#include <Platform/foundation/Error.h>
#include <Platform/foundation/Geometry.h>
#include <Platform/image/Image.h>
#include <Platform/media/MediaAsset.h>

#include <memory>
#include <string>

namespace platform::media {

class MovieFrameGenerator {
public:
    // A generator, or null with `error` set when the file does not open or has no decodable video.
    static std::unique_ptr<MovieFrameGenerator> open(const std::string& path, std::shared_ptr<Error>* error = nullptr);

    const MediaAsset& asset() const { return *asset_; }
    const MediaTrack& track() const { return *asset_->firstVideoTrack(); }
    // The size of the frames made: the natural size, sides exchanged for a quarter turn.
    Size frameSize() const;

    // The frame at `time` seconds (the first frame before the track starts); null with `error`
    // set when none can be decoded.
    std::shared_ptr<const image::Image> frameAt(double time, std::shared_ptr<Error>* error = nullptr);

    explicit MovieFrameGenerator(std::shared_ptr<MediaAsset> asset) : asset_(std::move(asset)) {}

private:
    std::shared_ptr<MediaAsset> asset_;
};

}  // namespace platform::media
