#pragma once
// The FFmpeg plumbing shared by the media classes: a demuxer opened on a regular file through our
// own reader, under a deadline, limited to the containers we play, and FFmpeg's log routed to the
// platform log.
//
// Safety rules every opened input follows:
// - Only a regular file is opened (a FIFO, a device or a folder is refused before FFmpeg sees it:
//   reading a FIFO blocks). The file is read through an AVIOContext over our own descriptor, and
//   a demuxer's attempts to open further resources (playlists, references, concat lists) are
//   refused, so a file named ".mov" never makes FFmpeg read another file or a URL.
// - The container must be one of kPlayableFormats; at most 64 streams.
// - Every read checks the deadline, and FFmpeg's interrupt callback checks it too: a hostile file
//   fails or times out instead of hanging its caller.
//
// Threads: one FFmpegInput is used by one thread at a time. The log routing is process-wide and
// thread-safe.
#include <Platform/foundation/Error.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace platform::media::detail {

// The demuxers we accept (FFmpeg's names).
extern const char* const kPlayableFormats;
// Largest decoded picture a decoder may make.
inline constexpr int64_t kMaxDecodedPixels = int64_t(8192) * 8192;

// Sends FFmpeg's warnings and errors to platform::logLine (prefixed "FFmpeg: "), never to stderr;
// quieter messages are dropped. Idempotent.
void routeFFmpegLog();

// FFmpeg's error text for an AVERROR code.
std::string averrorText(int code);

// A point in time after which reads and FFmpeg's blocking steps give up.
class Deadline {
public:
    explicit Deadline(std::chrono::nanoseconds length) { restart(length); }
    void restart(std::chrono::nanoseconds length);
    bool passed() const;

private:
    std::atomic<std::chrono::steady_clock::rep> end_{0};
};

class FFmpegInput {
public:
    ~FFmpegInput();
    FFmpegInput(const FFmpegInput&) = delete;
    FFmpegInput& operator=(const FFmpegInput&) = delete;

    // Opens and probes the file (avformat_open_input and avformat_find_stream_info) within
    // `deadline` from now. Null with `error` set on failure.
    static std::unique_ptr<FFmpegInput> open(const std::string& path, std::chrono::nanoseconds deadline,
                                             std::shared_ptr<Error>* error);

    AVFormatContext* context() const { return context_; }
    // Gives reads another `length` from now (before decoding a frame).
    void restartDeadline(std::chrono::nanoseconds length) { deadline_.restart(length); }
    bool deadlinePassed() const { return deadline_.passed(); }

    // A decoder context opened for the stream, with the pixel limit; null when FFmpeg has no
    // decoder for it or the decoder does not open. `threads` above 1 decodes that many frames at
    // once (frame threads), 0 as many as there are cores.
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> openDecoder(const AVStream& stream,
                                                                           int threads = 1) const;

private:
    FFmpegInput(int fd, int64_t size, std::chrono::nanoseconds deadline);
    static int readPacket(void* opaque, uint8_t* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);
    static int interrupted(void* opaque);

    int fd_;
    int64_t size_;
    int64_t position_ = 0;
    Deadline deadline_;
    AVIOContext* io_ = nullptr;
    AVFormatContext* context_ = nullptr;
};

}  // namespace platform::media::detail
