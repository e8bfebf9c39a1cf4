#pragma once
// VideoDecoder: the first video track of a file, decoded frame by frame in presentation order on
// a demuxer of its own (detail::FFmpegInput's rules, a deadline on every frame). A packet the
// decoder rejects is logged and skipped; a file that ends early ends the frames where it ends.
//
// Threads: one thread at a time.
#include <Platform/foundation/Error.h>
#include <Platform/foundation/Geometry.h>
#include <Platform/media/MediaAsset.h>
#include <Platform/media/detail/FFmpegInput.h>
#include <Platform/media/detail/VideoFrames.h>

#include <memory>
#include <string>

namespace platform::media::detail {

class VideoDecoder {
public:
    // A decoder of the asset's first video track (`threads` as for FFmpegInput::openDecoder), or
    // null with `error` set when there is no decodable video or its frames exceed kMaxFrameSide.
    static std::unique_ptr<VideoDecoder> open(const MediaAsset& asset, int threads, std::shared_ptr<Error>* error);

    AVRational timeBase() const { return timeBase_; }
    // The size of the frames as encoded.
    Size encodedSize() const;
    // The duration of the track's first packet in its time base; 0 when it gives none. Reads from
    // the start: seek afterwards.
    int64_t firstPacketDuration();

    // Moves to the keyframe at or before `pts` (in the time base) and forgets decoded frames.
    void seek(int64_t pts);
    // The next frame; none at the end of the stream, or when the deadline passed (timedOut()).
    FramePtr next();
    bool timedOut() const { return timedOut_; }
    // A frame's presentation time in the time base; AV_NOPTS_VALUE when it has none.
    static int64_t presentationTime(const AVFrame& frame);

private:
    VideoDecoder() = default;

    std::string path_;
    std::unique_ptr<FFmpegInput> input_;
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder_{nullptr, nullptr};
    int streamIndex_ = -1;
    AVRational timeBase_{1, 1};
    PacketPtr packet_{av_packet_alloc()};
    FramePtr frame_{av_frame_alloc()};
    bool draining_ = false;
    bool ended_ = false;
    bool timedOut_ = false;
};

}  // namespace platform::media::detail
