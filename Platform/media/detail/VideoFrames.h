#pragma once
// Decoded video frames: ownership of FFmpeg's frames and packets, and the conversion of a frame
// to ARGB in the stream's own matrix and range (BT.601 or BT.709 as tagged, limited or full).
//
// Threads: one converter is used by one thread at a time (it may convert on slice threads of its
// own); the buffers it hands out may be released on any thread.
#include <Platform/image/PixelBuffer.h>
#include <Platform/image/PixelBufferPool.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct SwsContext;

#include <memory>

namespace platform::media::detail {

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// Largest side of a picture we decode; a stream that announces more is refused before any
// decoder or frame is made for it.
inline constexpr int kMaxFrameSide = 8192;
bool frameSizeAllowed(int width, int height);

// Converts frames to opaque ARGB, keeping its scaler (and its matrix and range) from one frame to
// the next while sizes and format stay.
class FrameConverter {
public:
    // `scaleFlags` as SWS_*; `threads` slice threads share each conversion (0: one a core);
    // `pooledFrames` converted buffers are kept for reuse once their pictures are let go, for a
    // stream of frames (0: every frame gets fresh memory).
    explicit FrameConverter(int scaleFlags, int threads = 1, size_t pooledFrames = 0);
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // The frame (reference-counted, as decoders and filters give them) as pixels of `width` x
    // `height` (rows width x 4 bytes apart); empty when its format cannot be converted or memory
    // runs out.
    image::PixelBuffer convert(const AVFrame& frame, int width, int height);

private:
    bool prepare(const AVFrame& frame, int width, int height);

    const int scaleFlags_;
    const int threads_;
    std::shared_ptr<image::PixelBufferPool> pool_;
    SwsContext* scaler_ = nullptr;
    // What the scaler was made and set up for.
    int sourceWidth_ = 0, sourceHeight_ = 0, sourceFormat_ = -1, width_ = 0, height_ = 0;
    int matrix_ = -1, fullRange_ = -1;
    FramePtr target_{av_frame_alloc()};
};

}  // namespace platform::media::detail
