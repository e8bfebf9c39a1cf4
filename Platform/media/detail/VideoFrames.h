#pragma once
// Decoded video frames: ownership of FFmpeg's frames and packets, and the conversion of a frame
// to ARGB in the stream's own matrix and range (BT.601 or BT.709 as tagged, limited or full).
//
// Threads: a conversion is self-contained; any thread.
#include <Platform/image/PixelBuffer.h>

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

// Converts frames to opaque ARGB, keeping its scaler from one frame to the next while size and
// format stay.
class FrameConverter {
public:
    explicit FrameConverter(int scaleFlags) : scaleFlags_(scaleFlags) {}
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // The frame as pixels of `width` x `height` (rows width x 4 bytes apart), scaled with the
    // flags (SWS_*); empty when its format cannot be converted or memory runs out.
    image::PixelBuffer convert(const AVFrame& frame, int width, int height);

private:
    int scaleFlags_;
    SwsContext* scaler_ = nullptr;
};

}  // namespace platform::media::detail
