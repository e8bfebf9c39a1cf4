#pragma once
// PVAudioAnalyzer: analyses one sound file offline for an authoring client, which draws its
// waveform and snaps edits to its beats: the tempo (`bpm`), the start of the beat grid (`offset`,
// seconds) and lists of waveform points (x: the point's index, y: its level 0..255).
//
// The file is decoded once, as mono float (platform::media::AudioFileReader), through fixed
// buffers: the memory used grows only by the result lists. Beats, tempo and the first onset come
// from platform::media::BeatTracker; the grid is the line fitted by least squares to the beats.
//
// Threads: analyzeFile runs the whole analysis on the caller's thread and takes as long as
// decoding the file: never call it on the main loop. The fields may be read and set from any
// thread meanwhile (the lists are handed out as copies); one analysis at a time per analyzer.
#include <PVCore/model/PVObject.h>

#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/URL.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

class PVAudioAnalyzer : public PVObject {
public:
    using PointList = std::optional<std::vector<platform::Point>>;

    // Waveform points per second of sound.
    static constexpr int kWaveformPointsPerSecond = 100;

    // Decodes the file and replaces all five fields:
    // - bpm: 60 / the period of the grid fitted to the tracker's beats;
    // - offset: the grid's first line at or after max(0, the first onset - half a period) (the first
    //   transient when the onset tracker finds no onset);
    // - averageWaveformPoints: (i, level) for every 1 / kWaveformPointsPerSecond s, the level the
    //   RMS of the mono samples x 255, rounded, at most 255;
    // - peakWaveformPoints: the same points;
    // - overViewWaveformPoints: (i, average level i) for each begun second i of the sound.
    // A file that does not open logs "<operation>: <why>" and changes nothing.
    void analyzeFile(const platform::URL& url);

    double bpm() const { return bpm_.load(); }
    void setBpm(double bpm) { bpm_.store(bpm); }
    double offset() const { return offset_.load(); }
    void setOffset(double seconds) { offset_.store(seconds); }
    // None until an analysis or a setter gives a list.
    PointList averageWaveformPoints() const;
    void setAverageWaveformPoints(PointList points);
    PointList peakWaveformPoints() const;
    void setPeakWaveformPoints(PointList points);
    PointList overViewWaveformPoints() const;
    void setOverViewWaveformPoints(PointList points);

    struct Grid {
        double bpm = 0;
        double offset = 0;
    };
    // The time of the first waveform point (levels as analyzeFile makes them) at least
    // kTransientFactor times the median level and at least kTransientMinimumLevel; none without one.
    // It stands in for the first onset when the onset tracker finds none: its detection function
    // (high-frequency content) does not see a beat under broadband noise.
    static std::optional<double> firstTransient(const std::vector<platform::Point>& levels);
    static constexpr double kTransientFactor = 4;
    static constexpr double kTransientMinimumLevel = 16;

    // The grid fitted to the beats (seconds, in order) from half a beat before the first onset
    // on, its first line placed from that onset; a tempo of 0 without two such beats.
    static Grid fitGrid(std::vector<double> beats, std::optional<double> firstOnset);

private:
    std::atomic<double> bpm_{0};
    std::atomic<double> offset_{0};
    mutable std::mutex pointsMutex_;
    PointList average_;
    PointList peak_;
    PointList overview_;
};
