#pragma once
// AudioStream: the first audio track of a file opened for decoding, the steps of decoding it that
// the audio player and the file reader share: opening (under the rules of FFmpegInput), the
// converter to the caller's layout, format and rate (libswresample), positioning the demuxer for a
// seek, reading packets into the decoder, and where a decoded frame lies in the file.
//
// Threads: one thread at a time uses an AudioStream (the player's decoder thread, or the reader's
// caller). Opening blocks while the file is probed.
#include <Platform/foundation/Error.h>
#include <Platform/media/detail/FFmpegInput.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::media::detail {

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ResamplerFree {
    void operator()(SwrContext* swr) const { swr_free(&swr); }
};
using Converter = std::unique_ptr<SwrContext, ResamplerFree>;

class AudioStream {
public:
    // Each read and decode step may take this long before it counts as failed.
    static constexpr auto kReadDeadline = std::chrono::seconds(10);

    // The file's first audio track with its decoder open, or null with `error` set (MediaError.h):
    // not a file we read, no audio track, no decoder, or no sample rate or channels.
    static std::unique_ptr<AudioStream> open(const std::string& path, std::shared_ptr<Error>* error);
    ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    const std::string& path() const { return path_; }
    FFmpegInput& input() const { return *input_; }
    int streamIndex() const { return streamIndex_; }
    AVStream& stream() const { return *stream_; }
    AVCodecContext* codec() const { return codec_.get(); }
    int sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    // The track's length in frames, else the container's; 0 when neither is known.
    int64_t durationFrames() const { return durationFrames_; }
    // Bits per sample of uncompressed audio; 0 for compressed audio.
    unsigned bitsPerSample() const { return bitsPerSample_; }

    // A converter from the decoder's samples to `layout`, `format` and `rate`; with `matrix`
    // (output channels x input channels, row by row) the channels are mixed by it instead of
    // libswresample's default. Null when the conversion cannot be set up.
    Converter makeConverter(const AVChannelLayout& layout, AVSampleFormat format, int rate,
                            const std::vector<double>* matrix = nullptr) const;

    // Puts the demuxer at a packet at or before `frame` less `backoff` frames (the track's start
    // when the seek fails) and flushes the decoder; the samples before `frame` are the caller's to
    // drop (frameStart).
    void seekDemuxer(int64_t frame, int64_t backoff = 0);

    enum class ReadResult { Sent, Damaged, Ended };
    // Reads the next packet and sends it to the decoder when it belongs to the track (Damaged: the
    // decoder refused it). At the end of the file, or when reading fails (logged with `who`), the
    // decoder is told to drain and Ended is answered.
    ReadResult readPacket(AVPacket* packet, const char* who);

    // Points `planes` (one entry per channel of the track) at the frame's samples from `offset`
    // on, as the converters take them. False when the frame's sample format or channel count is
    // not the track's (a stream that changed midway; the converters were made for the track's).
    bool framePlanes(const AVFrame& frame, int offset, std::vector<const uint8_t*>& planes) const;

    // The file frame at which a decoded frame starts, from its timestamp; none without one.
    std::optional<int64_t> frameStart(const AVFrame& frame) const;

private:
    AudioStream() = default;

    std::string path_;
    std::unique_ptr<FFmpegInput> input_;
    int streamIndex_ = -1;
    AVStream* stream_ = nullptr;
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> codec_{nullptr, nullptr};
    AVChannelLayout inputLayout_{};
    int sampleRate_ = 0;
    int channels_ = 0;
    int64_t durationFrames_ = 0;
    unsigned bitsPerSample_ = 0;
};

}  // namespace platform::media::detail
