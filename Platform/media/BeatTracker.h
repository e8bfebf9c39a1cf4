#pragma once
// BeatTracker: finds the beats, the tempo and the first onset of a mono signal fed to it hop by
// hop (aubio's tempo and onset trackers, method "default", window 1024, hop 512). Beat and onset
// times are seconds from the first sample fed, the trackers' own delay already taken off.
//
// Threads: one thread at a time feeds a tracker. Making and destroying trackers is safe from any
// thread (FFTW's planning, which aubio does then, is serialised process-wide here).
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform::media {

class BeatTracker {
public:
    static constexpr int kWindow = 1024;
    static constexpr int kHop = 512;

    // A tracker for a signal at `sampleRate` (above 0), or null when aubio cannot make one.
    static std::unique_ptr<BeatTracker> make(int sampleRate);
    ~BeatTracker();
    BeatTracker(const BeatTracker&) = delete;
    BeatTracker& operator=(const BeatTracker&) = delete;

    // Feeds the next kHop mono samples.
    void process(const float* hop);

    // The beats found so far, in order.
    const std::vector<double>& beats() const { return beats_; }
    // aubio's estimate of the tempo in beats per minute (0 before it has one).
    double tempo() const;
    // The first onset found; none before one.
    std::optional<double> firstOnset() const { return firstOnset_; }

private:
    struct Aubio;
    explicit BeatTracker(std::unique_ptr<Aubio> aubio);

    std::unique_ptr<Aubio> aubio_;
    uint64_t fed_ = 0;  // samples fed so far
    std::vector<double> beats_;
    std::optional<double> firstOnset_;
};

}  // namespace platform::media
