#pragma once
// MoviePlayer: plays a movie in real time. Its sound plays through the audio mixer (an AudioPlayer
// on the same file, silent until setVolume), and the samples the mixer has played are the movie's
// clock; a movie without sound runs on the monotonic clock, its pauses left out. A decoder thread
// keeps a queue of up to kQueuedFrames converted frames (ARGB at the encoded size) ahead of the
// clock; frames already late when decoded are dropped before their conversion. Interlaced frames
// always go through a deinterlacer (yadif), so no comb shows in playback.
//
// The player is ready once the file is open, decoding has moved to the in point and the first
// frame from there is queued (prerolled). frameForTime(clock) hands the newest frame that is due by
// then, once; the caller keeps showing what it had when none is new.
//
// Threads: open() probes the file and blocks: never call it on the main loop. Everything else is
// thread-safe and returns at once. Destroying the player (or close) stops its decoder thread.
#include <Platform/foundation/Error.h>
#include <Platform/image/Image.h>
#include <Platform/media/AudioMixer.h>
#include <Platform/media/MediaAsset.h>
#include <Platform/media/MediaTime.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform::media {

class AudioPlayer;

class MoviePlayer {
public:
    static constexpr size_t kQueuedFrames = 4;

    struct Frame {
        MediaTime time;  // presentation time in the track's time base
        std::shared_ptr<const image::Image> image;
    };

    // A player whose sound goes to `mixer` (the shared mixer when null); nothing open yet.
    explicit MoviePlayer(std::shared_ptr<AudioMixer> mixer = nullptr);
    ~MoviePlayer();
    MoviePlayer(const MoviePlayer&) = delete;
    MoviePlayer& operator=(const MoviePlayer&) = delete;

    // Opens the file and starts decoding from `inPoint` seconds, paused. False with error() set when
    // it does not open, has no decodable video, or announces frames over 8192 pixels a side.
    bool open(const std::string& path, double inPoint = 0);
    std::shared_ptr<Error> error() const;
    // The asset (null before a successful open).
    std::shared_ptr<MediaAsset> asset() const;

    // Opened, moved to the in point and prerolled.
    bool isReadyToPlay() const { return ready_.load(); }
    bool isPlaying() const;
    void play();
    void pause();
    // Moves playback to `seconds`; not ready again until the frame there is queued.
    void seek(double seconds);
    // The clock in seconds of the movie.
    double currentTime() const;
    // Linear volume of the sound, 0 when opened.
    void setVolume(float volume);
    float volume() const;

    // The newest queued frame due at `clock` seconds (dropping older ones), once; none when no frame
    // is due or it was handed out already.
    std::shared_ptr<const Frame> frameForTime(double clock);
    // Frames dropped because they were late.
    uint64_t droppedFrames() const { return dropped_.load(); }

    // Stops the decoder thread and the sound. The player cannot be opened again.
    void close();

    // Tests: called on the decoder thread once a frame is decoded, before it is converted and
    // queued (so a test can hold it there); null in use.
    static inline std::atomic<void (*)()> decodedFrameHookForTesting{nullptr};

private:
    struct Decoding;
    void decodeLoop();
    double clockLocked() const;

    std::shared_ptr<AudioMixer> mixer_;
    std::shared_ptr<MediaAsset> asset_;
    std::shared_ptr<AudioPlayer> sound_;
    std::unique_ptr<Decoding> decoding_;
    double frameSeconds_ = 1.0 / 30;  // one frame's nominal length

    mutable std::mutex mutex_;
    std::condition_variable wake_;  // the decoder waits for room, a seek or the end
    std::deque<std::shared_ptr<const Frame>> queue_;
    std::shared_ptr<const Frame> lastHanded_;
    std::shared_ptr<Error> error_;
    bool playing_ = false;
    bool stopping_ = false;
    uint64_t seekGeneration_ = 0;
    double seekTarget_ = 0;
    float volume_ = 0;
    // Where the clock stood at the last pause or seek, and since when (the clock without sound).
    double clockBase_ = 0;
    std::chrono::steady_clock::time_point clockSince_;
    std::atomic<bool> ready_{false};
    std::atomic<uint64_t> dropped_{0};
    std::thread thread_;
};

}  // namespace platform::media
