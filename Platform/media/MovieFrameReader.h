#pragma once
// MovieFrameReader: the frames of a movie's first video track in presentation order, within a
// time range, as ARGB pictures at the encoded size, for rendering a show frame by frame (export),
// where every frame must be exactly the one of its time. Reading goes forward only; a new range
// needs a new reader.
//
// The range's first frame is the one that holds its start (it may start before it); frames that
// start at or after the range's end are not read. A packet the decoder rejects is logged and
// skipped; a file that ends early (truncated) completes with what it holds.
//
// Threads: open and nextFrame block while they read and decode; never call them on the main
// loop. One thread at a time.
#include <Platform/foundation/Error.h>
#include <Platform/foundation/Geometry.h>
#include <Platform/image/Image.h>
#include <Platform/media/MediaAsset.h>
#include <Platform/media/MediaTime.h>

#include <memory>
#include <optional>
#include <string>

namespace platform::media {

class MovieFrameReader {
public:
    enum class Status { Reading, Completed, Failed };

    struct Frame {
        MediaTime time;  // presentation time, in the track's time base
        std::shared_ptr<const image::Image> image;
    };

    // A reader of the range, or null with `error` set when the file does not open, has no
    // decodable video track, or announces frames larger than 8192 pixels a side.
    static std::unique_ptr<MovieFrameReader> open(const std::string& path, MediaTimeRange range,
                                                  std::shared_ptr<Error>* error = nullptr);
    ~MovieFrameReader();

    const MediaAsset& asset() const { return *asset_; }
    const MediaTrack& track() const { return *asset_->firstVideoTrack(); }
    // The size of the frames as encoded (before pixel aspect and rotation).
    Size encodedSize() const;
    // The duration of the track's first packet; one tick of its time base when it gives none.
    MediaTime firstPacketDuration() const { return firstPacketDuration_; }

    // The next frame of the range; none once the range is read (Completed) or reading failed
    // (Failed, with error()).
    std::optional<Frame> nextFrame();
    Status status() const { return status_; }
    std::shared_ptr<Error> error() const { return error_; }

    struct Decoding;
    MovieFrameReader(std::shared_ptr<MediaAsset> asset, std::unique_ptr<Decoding> decoding, MediaTimeRange range);

private:
    std::optional<Frame> decodedFrame();
    void fail(std::shared_ptr<Error> error);

    std::shared_ptr<MediaAsset> asset_;
    std::unique_ptr<Decoding> decoding_;
    MediaTimeRange range_;
    MediaTime firstPacketDuration_;
    std::optional<Frame> held_;     // the latest frame before the range's start
    std::optional<Frame> pending_;  // the frame to answer next
    Status status_ = Status::Reading;
    std::shared_ptr<Error> error_;
};

}  // namespace platform::media
