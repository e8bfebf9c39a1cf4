#pragma once
// MediaAsset: what a sound or movie file holds, read once when it is opened: its first audio and
// first video track (durations, the picture's natural size, display matrix and rotation, frame
// rate), the container's duration, and whether we can play it. The model's media properties (an
// audio item's or a movie's duration and size) come from here; playback is elsewhere.
//
// Opening follows the safety rules of detail::FFmpegInput: regular files only, the containers we
// play, no nested files or URLs, and a deadline (10 s by default) on the open, so a hostile file
// fails or times out instead of hanging the caller.
//
// Threads: open blocks the calling thread while the file is probed; never call it on the main
// loop. An asset's values may then be read from any thread; it is not shared for writing.
#include <Platform/foundation/Error.h>
#include <Platform/foundation/Geometry.h>
#include <Platform/image/Image.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::media {

namespace detail {
class FFmpegInput;
}

// A fraction of FFmpeg's kind: a time base or a frame rate.
struct Rational {
    int num = 0;
    int den = 1;
    double value() const { return den ? double(num) / den : 0.0; }
    bool operator==(const Rational&) const = default;
};

struct MediaTrack {
    enum class Kind { Audio, Video };
    Kind kind = Kind::Audio;
    int streamIndex = -1;
    std::string codecName;  // FFmpeg's short name; "none" when it knows no codec for the stream
    bool decodable = false;  // a decoder exists and opens
    Rational timeBase;
    double start = 0;     // seconds (0 when the stream gives none)
    double duration = 0;  // seconds (the container's when the stream gives none)
    // The end of the track's time range in seconds.
    double end() const { return start + duration; }

    // Video tracks:
    // Coded width times the sample aspect (rounded) by coded height, before any rotation.
    Size naturalSize;
    // The display matrix as stored (a, b, u, c, d, v, x, y, w), identity when there is none.
    std::array<double, 9> displayMatrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The clockwise turn, in degrees 0 <= r < 360, by which the matrix shows the picture.
    double rotation = 0;
    // avg_frame_rate, else r_frame_rate; 0/1 when neither is known.
    Rational frameRate;

    // Audio tracks:
    int sampleRate = 0;
    int channels = 0;
};

class MediaAsset {
public:
    struct Options {
        // How long the open (and each frame asked of the asset) may take.
        std::chrono::nanoseconds deadline = std::chrono::seconds(10);
    };

    // The asset of a file, or null with `error` set (MediaError.h) when the path is not a regular
    // file, holds no container we play, is broken, or does not open within the deadline.
    static std::shared_ptr<MediaAsset> open(const std::string& path, std::shared_ptr<Error>* error = nullptr);
    static std::shared_ptr<MediaAsset> open(const std::string& path, Options options,
                                            std::shared_ptr<Error>* error = nullptr);
    ~MediaAsset();

    const std::string& path() const { return path_; }
    // FFmpeg's name of the container ("mov,mp4,m4a,3gp,3g2,mj2", "wav").
    const std::string& formatName() const { return formatName_; }
    // The container's duration in seconds; 0 when it gives none.
    double duration() const { return duration_; }

    // The first audio track and the first video track (cover art is not video); none when absent.
    const std::optional<MediaTrack>& firstAudioTrack() const { return audio_; }
    const std::optional<MediaTrack>& firstVideoTrack() const { return video_; }

    // How long the sound lasts: the end of the first audio track, else the container's duration.
    double audioDuration() const { return audio_ ? audio_->end() : duration_; }

    // An audio or video stream exists, and every audio and video stream (cover art, data and
    // subtitle streams aside) has a decoder that opens.
    bool isPlayable() const { return playable_; }

    // The picture the first video track shows at `time` (seconds): the last frame that starts at
    // or before it (the first frame for an earlier time), decoded from the keyframe before it, at
    // most kMaxPosterDecodeFrames frames; turned by the display matrix in steps of 90 degrees,
    // shown at the sample aspect, and scaled down with area averaging to fit `box` (never up; a
    // side of 0 or less sets no limit). Opaque ARGB pixels. Null with `error` set when there is no
    // decodable video, no frame could be decoded, or the deadline passed. One caller at a time.
    std::shared_ptr<const image::Image> posterFrame(double time, Size box, std::shared_ptr<Error>* error = nullptr);
    static constexpr int kMaxPosterDecodeFrames = 600;

    // The type identifiers of the files an asset is made for: the QuickTime and MPEG-4 family,
    // MP3, AAC, WAV, AIFF and Core Audio files (conformance to one of them counts). Other sound
    // files (FLAC, Ogg, Matroska audio) open too, but are read as plain sound files.
    static const std::vector<std::string>& audiovisualTypes();

    MediaAsset(std::string path, std::unique_ptr<detail::FFmpegInput> input, Options options);

private:
    void readTracks();

    std::string path_;
    std::mutex inputMutex_;  // the demuxer is read by posterFrame
    std::unique_ptr<detail::FFmpegInput> input_;
    Options options_;
    std::string formatName_;
    double duration_ = 0;
    std::optional<MediaTrack> audio_;
    std::optional<MediaTrack> video_;
    bool playable_ = false;
};

}  // namespace platform::media
