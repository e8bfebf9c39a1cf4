#pragma once
// AudioPlayer: plays the first audio track of one file through an AudioMixer. Its decoder thread
// reads the file (FFmpeg, opened under the rules of detail::FFmpegInput), decodes it and resamples
// it (libswresample) to the mixer's rate into a ring of chunks ahead of the mixer; the mixer takes
// from the ring at the player's rate (0 or 1) and gain.
//
// Times cross as frames at the file's own sample rate. The timeline:
// - seeks are exact: decoding starts at the packet before the target and samples before it are
//   dropped by their timestamps;
// - playback stops at the end time (the file's end unless set);
// - with a loop start, playback goes on from the loop start at the end time, sample-exact: the
//   decoder wraps ahead of the mixer and the resampler runs on through the seam;
// - boundary frames are reported when their sample is played, once per pass;
// - the clock is the position of the samples the mixer took, less what the device still holds.
//
// Events (status, seek completions, rate changes, boundaries, loop seams, the end) reach the
// listener on the main thread, in the order they happened. A file that does not open, or holds no
// audio we decode, makes the status Failed with an error; a damaged stretch inside a file is
// skipped (logged), a truncated file plays what it holds.
//
// Threads: open() probes the file and blocks: never call it on the main loop. Everything else is
// thread-safe and returns at once. Destroying the player (or close) stops its decoder thread.
#include <Platform/foundation/Error.h>
#include <Platform/media/AudioMixer.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::media {

class AudioPlayer : public std::enable_shared_from_this<AudioPlayer> {
public:
    enum class Status { Unknown, ReadyToPlay, Failed };

    struct Event {
        enum class Kind { StatusChanged, SeekCompleted, RateChanged, BoundaryReached, Looped, ReachedEnd };
        Kind kind = Kind::StatusChanged;
        Status status = Status::Unknown;  // StatusChanged
        uint64_t seek = 0;                // SeekCompleted: what seek() answered
        double rate = 0;                  // RateChanged
        // BoundaryReached: the boundary; Looped: the loop start; ReachedEnd: where playback ended;
        // SeekCompleted: the target.
        int64_t frame = 0;
        // Mixer events: the mixer's output frame at which that sample was played.
        uint64_t outputFrame = 0;
    };
    using Listener = std::function<void(const Event&)>;

    // A player on `mixer` (the shared mixer when null); nothing is open yet.
    static std::shared_ptr<AudioPlayer> make(std::shared_ptr<AudioMixer> mixer = nullptr);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // Receives the events from now on, on the main thread.
    void setListener(Listener listener);

    // Opens the file and starts decoding at frame 0 (paused, gain 1). Blocks while the file is
    // probed. Answers the new status (StatusChanged follows); a second open answers the status.
    Status open(const std::string& path);
    Status status() const;
    // Why the status is Failed.
    std::shared_ptr<Error> error() const;

    // ---- The file (once ready; 0 before) ----
    int sampleRate() const;
    int channels() const;
    // The sound's length in frames.
    int64_t durationFrames() const;
    // Bits per sample of uncompressed audio; 0 for compressed audio.
    unsigned bitsPerSample() const;

    // ---- Timeline, in frames of the file ----

    // Where playback ends: `frame`, or the file's end for 0 or less (the default).
    void setEndTime(int64_t frame);
    int64_t endTime() const;
    // At the end time, go on from `frame` (none: stop there). A loop start at or after the end
    // time is refused (logged): playback then stops at the end.
    void setLoopStart(std::optional<int64_t> frame);
    // Moves playback to `frame` (clamped to 0..end). Answers an id; SeekCompleted with it follows
    // once samples from there are ready.
    uint64_t seek(int64_t frame);
    // 0 pauses, anything above 0 plays at normal speed; RateChanged follows a change.
    void setRate(double rate);
    double rate() const;
    // The clock: the frame being heard (fractional when the file is resampled).
    double currentFrame() const;
    // Linear gain, ramped to over the mixer's next period (non-finite values are refused,
    // negative ones count as 0).
    void setGain(float gain);
    float gain() const;
    // Frames whose samples are reported (BoundaryReached) when played.
    void setBoundaryTimes(std::vector<int64_t> frames);

    // Stops decoding and leaves the mixer; no event follows. The player cannot be opened again.
    void close();

    // ---- Measurement ----
    // Mixer-rate frames decoded ahead of the mixer.
    size_t bufferedFrames() const;
    // Whether decoding has reached the end time (nothing more will be buffered until a seek).
    bool decoderAtEnd() const;
    // The last gain change the mixer started a ramp for: when setGain was called and when the
    // mixer started the ramp (steady clock, nanoseconds); zeros before the first.
    struct GainRamp {
        int64_t requestNanos = 0;
        int64_t startNanos = 0;
    };
    GainRamp lastGainRamp() const;
    uint64_t underrunFrames() const;
    // Waits until the decoder has acted on every seek and timeline change asked for so far (the
    // ring then holds only what they decided); false when that takes longer than `seconds`. Not
    // while another thread closes the player.
    bool waitUntilCommandsApplied(double seconds = 10) const;
    // Tests: called on the mixer's service thread while it holds the player to hand it a report.
    static inline std::atomic<void (*)()> mixEventHookForTesting{nullptr};

    explicit AudioPlayer(std::shared_ptr<AudioMixer> mixer);

private:
    class Decoder;
    void post(Event event, uint32_t generation);
    void deliver(const Event& event, uint32_t generation);
    void handleMixEvent(const detail::MixEvent& event);

    // Set once; the destructor may move it to another thread (so not const: a const one would be copied).
    std::shared_ptr<AudioMixer> mixer_;
    mutable std::mutex mutex_;
    Listener listener_;
    Status status_ = Status::Unknown;
    std::shared_ptr<Error> error_;
    bool closed_ = false;
    std::shared_ptr<detail::AudioSource> source_;
    std::unique_ptr<Decoder> decoder_;
    // The latest generation (seek) asked for; events of older ones are dropped.
    std::atomic<uint32_t> generation_{0};
    std::atomic<uint64_t> nextSeekId_{0};
    // What open() read of the file.
    int fileRate_ = 0;
    int channels_ = 0;
    int64_t durationFrames_ = 0;
    unsigned bits_ = 0;
    // The controls as last set (kept for a player not open yet).
    int64_t endTime_ = 0;
    std::optional<int64_t> loopStart_;
    int64_t seekTarget_ = 0;
    bool playing_ = false;
    float gain_ = 1.0f;
    std::unique_ptr<const detail::BoundaryList> boundaries_;
};

}  // namespace platform::media
