#pragma once
// PVAudioWaveformBuffer: the waveform of one audio item for an authoring client, one byte per
// waveform sample: the peak of the high bytes of the file's 16-bit mono samples over that
// sample's stretch (0..127; a high byte of -128 does not count). Loads fill stretches of it on the
// shared background queue for a waveform rate and a time range; a newer load makes a running one
// stop without delivering. An enhancement raises quiet passages for display with a sliding RMS
// gain. The delegate hears of deliveries and enhancements on the main queue.
//
// Two readers stand behind the factory, chosen by the file's type: PVAudioWaveformBufferAV for
// the platform asset's audiovisual types (it opens a reader per load over the time range) and
// PVAudioWaveformBufferCA for other sound files (it keeps one reader open and reads chunks).
//
// Threads: load and enhance from the main thread (a load asks the item for its duration, which
// may wait for its media properties). Deliveries and enhancement results are written on the main
// queue under the buffer's lock; sampleBuffer is for the main thread only. Loads and the reading
// of an enhancement run on the background queue; several may run at once.
#include <PVCore/items/PVAudioItem.h>
#include <PVCore/model/PVObject.h>

#include <Platform/foundation/Synchronized.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class PVAudioWaveformBuffer;

// A stretch of the file in seconds.
struct PVTimeRange {
    double start = 0;
    double length = 0;
    bool operator==(const PVTimeRange&) const = default;
};

// A stretch of the waveform in waveform samples.
struct PVIndexRange {
    uint64_t first = 0;
    uint64_t count = 0;
    bool operator==(const PVIndexRange&) const = default;
};

// What a buffer tells its delegate; every method does nothing unless overridden.
class PVAudioWaveformBufferDelegate {
public:
    virtual ~PVAudioWaveformBufferDelegate() = default;
    // A load delivered (main queue): its rate, the requested time range and (first, count).
    virtual void didLoadAudioWaveformBuffer(PVAudioWaveformBuffer&, double /*sampleRate*/, PVTimeRange,
                                            PVIndexRange) {}
    // An enhancement begins (on the thread that asked for it).
    virtual void willEnhanceAudioWaveformBuffer(PVAudioWaveformBuffer&) {}
    // An enhancement ended (main queue), whether its result was written or dropped.
    virtual void didEnhanceAudioWaveformBuffer(PVAudioWaveformBuffer&) {}
};

class PVAudioWaveformBuffer : public PVObject {
public:
    // The largest waveform a buffer holds, in bytes; larger loads are refused (logged).
    static constexpr uint64_t kMaxBufferLength = uint64_t(256) << 20;

    // A buffer of the kind the item's file type asks for; null (logged "<operation> ERROR url =
    // nil for <item>") when the item has no file URL.
    static std::shared_ptr<PVAudioWaveformBuffer> audioWaveformBufferWithAudioItem(const std::shared_ptr<PVAudioItem>& item);
    void initWithAudioItem(const std::shared_ptr<PVAudioItem>& item);

    // Reads `range` of the file at `sampleRate` waveform samples a second and delivers it into
    // the buffer from index round(rate x start) on. Nothing happens (and the load counter stays)
    // unless the rate is finite and above 0, the start at least 0 and the length above 0, and the
    // waveform fits kMaxBufferLength.
    void loadWaveformWithSampleRate(double sampleRate, PVTimeRange range);
    // Scales each byte by 64 / the RMS of the `interval`-second window from it, the gain kept
    // within 1..maximumAmplification (a silent window: the maximum). Computed on a copy in the
    // background; written back on the main queue only when no delivery changed the bytes meanwhile
    // (otherwise dropped, traced). Nothing, and no report, without data.
    void enhanceWaveformWithInterval(double interval, double maximumAmplification);

    std::shared_ptr<PVAudioItem> audioItem() const { return audioItem_.load(); }
    std::shared_ptr<PVAudioWaveformBufferDelegate> delegate() const { return delegate_.load().lock(); }
    // Held weakly.
    void setDelegate(const std::shared_ptr<PVAudioWaveformBufferDelegate>& delegate) { delegate_.store(delegate); }

    // A copy of the bytes; none until the first delivery.
    std::optional<std::vector<uint8_t>> sampleData() const;
    double sampleRate() const;
    size_t sampleCount() const;
    // The bytes, for the main thread: valid until the next delivery or enhancement there. Null
    // without data.
    uint8_t* sampleBuffer();
    uint64_t totalBufferLength() const;
    uint64_t loadSessionCounter() const { return loadSessionCounter_.load(); }

    // The enhancement over bytes read as signed 8-bit values, at `sampleRate` bytes a second.
    static void enhanceBytes(std::vector<uint8_t>& bytes, double sampleRate, double interval, double maximumAmplification);

    // The peak step: bytes of buckets of `ratio` (file samples per waveform sample) 16-bit samples,
    // carried over from one block to the next.
    class PeakStep {
    public:
        explicit PeakStep(double ratio) : ratio_(ratio), boundary_(ratio) {}
        void run(const int16_t* samples, size_t count, std::vector<uint8_t>& out);

    private:
        double ratio_;
        double boundary_;
        uint64_t index_ = 0;
        uint64_t produced_ = 0;
        int peak_ = 0;
    };

    // Tests: called on the background queue by an enhancement once its result is computed, before
    // it goes to the main queue.
    static void setEnhanceHookForTesting(std::function<void()> hook);

protected:
    // What a load hands its reader.
    struct Load {
        uint64_t session = 0;
        double rate = 0;
        PVTimeRange range;
    };
    // Reads the load's range into `out` through the peak step, stopping (without concern for
    // `out`) once the load is superseded. False when the file cannot be read at all (no report).
    virtual bool readWaveform(const Load& load, std::vector<uint8_t>& out) = 0;
    // Whether no newer load has begun.
    bool isLatest(uint64_t session) const { return loadSessionCounter_.load() == session; }
    // File samples per waveform sample: 1 when either rate is not above 0.
    static double ratioFor(double fileRate, double waveformRate);

private:
    void deliver(const Load& load, uint64_t total, const std::vector<uint8_t>& bytes);

    platform::Synchronized<std::shared_ptr<PVAudioItem>> audioItem_;
    platform::Synchronized<std::weak_ptr<PVAudioWaveformBufferDelegate>> delegate_;
    std::atomic<uint64_t> loadSessionCounter_{0};
    mutable std::mutex dataMutex_;
    std::optional<std::vector<uint8_t>> data_;
    double sampleRate_ = 0;
    uint64_t totalBufferLength_ = 0;
    uint64_t changeCount_ = 0;  // deliveries and enhancements written
};
