#pragma once
// AudioSource: what the mixer sees of one audio player: a single-producer single-consumer ring of
// decoded chunks (the player's decoder thread writes, the mixer's callback reads), the player's
// rate and gain, its boundary frames, and the position the mixer has reached.
//
// Real-time rules of the reading side (AudioSource::mix, on the device's thread): no lock, no
// allocation, no logging, no freeing. Everything it reads is either an atomic, a chunk the writer
// has published, or an immutable list published by pointer and freed only after the callback has
// passed it (AudioMixer::retire).
//
// The writer takes the ring over whole (`beginExclusive`) to throw its contents away on a seek:
// it raises a flag and waits until the callback is outside this source; a callback that sees the
// flag skips the source for that period instead of waiting.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::media::detail {

// Output of the mixer: interleaved stereo float.
inline constexpr int kOutputChannels = 2;

struct AudioChunk {
    static constexpr int kFrames = 1024;
    uint32_t generation = 0;  // the seek it was decoded for
    uint64_t pass = 0;        // loop passes since the player opened
    bool endsStream = false;  // the last chunk before the end time (or the file's end)
    // File position of frame 0, in units of 1 / output rate file frames (exact for any rate).
    int64_t positionUnits = 0;
    int frames = 0;
    std::array<float, kFrames * kOutputChannels> samples{};
};

// An immutable, sorted list of file frames at which the player reports its boundaries.
struct BoundaryList {
    std::vector<int64_t> frames;
};

// One report of the callback, handed to the mixer's service thread through its lock-free queue.
struct MixEvent {
    enum class Kind : uint8_t { BoundaryReached, Looped, ReachedEnd };
    uint64_t sourceId = 0;
    Kind kind = Kind::BoundaryReached;
    uint32_t generation = 0;
    int64_t frame = 0;         // the boundary, the loop pass's first frame, or the end
    uint64_t outputFrame = 0;  // the mixer's output frame at which that sample was played
};

// Where the callback writes its reports; full queues drop (and count) them.
class MixEventSink {
public:
    virtual ~MixEventSink() = default;
    virtual void push(const MixEvent& event) = 0;
};

class AudioSource {
public:
    AudioSource(uint64_t id, int fileRate, int outputRate, size_t chunkCount);
    AudioSource(const AudioSource&) = delete;
    AudioSource& operator=(const AudioSource&) = delete;

    uint64_t id() const { return id_; }
    int fileRate() const { return fileRate_; }
    int outputRate() const { return outputRate_; }
    size_t chunkCount() const { return chunks_.size(); }

    // ---- Writer (the decoder thread) ----

    // The chunk to fill next, or null when the ring is full.
    AudioChunk* writableChunk();
    // Publishes the chunk writableChunk gave.
    void commitChunk();
    // Takes the ring over: afterwards the callback does not touch it until endExclusive.
    void beginExclusive();
    // Empties the ring (the callback's partial chunk too). Only between begin and endExclusive.
    void clearRing();
    void endExclusive();
    // The writer's bell: rung by the callback when half the ring is free, and by commands.
    std::atomic<uint32_t>& bell() { return bell_; }

    // ---- Controls (any thread) ----

    std::atomic<bool> playing{false};
    // Gain the mixer ramps to over its next period; gainRequest counts the requests.
    std::atomic<float> targetGain{1.0f};
    std::atomic<uint64_t> gainRequest{0};
    std::atomic<int64_t> gainRequestNanos{0};
    // The boundary list in force (owned by the player, freed through the mixer's retire).
    std::atomic<const BoundaryList*> boundaries{nullptr};

    // ---- What the callback publishes ----

    // Position of the next frame the mixer takes, in units of 1 / output rate file frames.
    std::atomic<int64_t> playedUnits{0};
    // Pass and generation of the chunk the mixer reads from.
    std::atomic<uint64_t> playedPass{0};
    std::atomic<uint32_t> playedGeneration{0};
    // Position of the first frame of the stretch now playing (since a seek or a loop seam).
    std::atomic<int64_t> segmentStartUnits{0};
    // Set when the mixer played the end of the stream; cleared by clearRing.
    std::atomic<bool> atEnd{false};
    // Frames the mixer wanted and the ring did not hold while playing.
    std::atomic<uint64_t> underrunFrames{0};
    // The last gain request the mixer started a ramp for, and when (steady clock).
    std::atomic<uint64_t> rampRequest{0};
    std::atomic<int64_t> rampStartNanos{0};
    // Output frames buffered in the ring (approximate while both sides run).
    size_t bufferedFrames() const;

    // ---- Reader (the mixer's callback) ----

    // Adds `frames` frames of this source, times its gain, into `out` (interleaved stereo); the
    // first of them is output frame `outputFrame`. Reports boundaries, loop seams and the end.
    void mix(float* out, int frames, uint64_t outputFrame, int64_t nowNanos, MixEventSink& events);
    // Tests: called by mix() once it holds a source (so a test can hold it there); null in use.
    static inline std::atomic<void (*)()> mixHookForTesting{nullptr};

private:
    void reachEnd(uint64_t outputFrame, uint32_t generation, int64_t frame, MixEventSink& events);

    const uint64_t id_;
    const int fileRate_;
    const int outputRate_;
    std::vector<AudioChunk> chunks_;
    // Chunks written and read so far; the slot of chunk n is n % size.
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> read_{0};
    int readOffset_ = 0;  // frames of the front chunk already taken (reader only)
    std::atomic<bool> exclusive_{false};
    std::atomic<bool> inMix_{false};
    std::atomic<uint32_t> bell_{0};
    // Reader state.
    float currentGain_ = 1.0f;
    bool gainKnown_ = false;  // currentGain_ was played at least once
    uint64_t lastRampRequest_ = 0;
    uint64_t lastPass_ = 0;
    bool passKnown_ = false;
    bool freshStretch_ = true;  // the next chunk starts a stretch (set by clearRing)
};

}  // namespace platform::media::detail
