/*
 * Makes single pictures of a movie by passing each request on to MediaAsset::posterFrame; the
 * generator itself keeps no position between calls.
 */
#include <Platform/media/MovieFrameGenerator.h>

#include <Platform/media/MediaError.h>

#include <cmath>

namespace platform::media {

std::unique_ptr<MovieFrameGenerator> MovieFrameGenerator::open(const std::string& path, std::shared_ptr<Error>* error) {
    auto asset = MediaAsset::open(path, error);
    if (!asset) return nullptr;
    const auto& track = asset->firstVideoTrack();
    // track() dereferences the optional without a test, so a generator made here must have a video
    // track.
    if (!track || !track->decodable) {
        if (error) *error = makeMediaError(MediaErrorNoVideo, path, "No decodable video track");
        return nullptr;
    }
    return std::make_unique<MovieFrameGenerator>(std::move(asset));
}

Size MovieFrameGenerator::frameSize() const {
    const MediaTrack& video = track();
    // Counts whole quarter turns; an odd count swaps the sides. 270 degrees gives 3, so 1920 by
    // 1080 becomes 1080 by 1920.
    const bool quarterTurn = int(std::lround(video.rotation / 90.0)) % 2 != 0;
    return quarterTurn ? Size{video.naturalSize.height, video.naturalSize.width} : video.naturalSize;
}

std::shared_ptr<const image::Image> MovieFrameGenerator::frameAt(double time, std::shared_ptr<Error>* error) {
    // At the natural size no scaling happens, so the frame's pixels come through as decoded.
    return asset_->posterFrame(time, {}, error);
}

}  // namespace platform::media
