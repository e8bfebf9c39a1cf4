#include <PVCore/items/PVAudioAnalyzer.h>

#include <Platform/media/AudioFileReader.h>
#include <Platform/media/BeatTracker.h>
#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <array>
#include <cmath>

using platform::media::AudioFileReader;
using platform::media::BeatTracker;

namespace {

// One waveform point's samples: the RMS of what was added, as a level 0..255.
struct LevelMeter {
    double sum = 0;
    int64_t count = 0;
    double level() const {
        const double rms = count > 0 ? std::sqrt(sum / double(count)) : 0;
        return std::min(255.0, std::round(rms * 255));
    }
};

}  // namespace

namespace {

struct Line {
    double origin = 0;
    double period = 0;
};

// The least-squares line through (n, t); a period of 0 when there is none.
Line fitLine(const std::vector<std::pair<double, double>>& points) {
    double sn = 0, st = 0, snn = 0, snt = 0;
    for (const auto& [n, t] : points) {
        sn += n;
        st += t;
        snn += n * n;
        snt += n * t;
    }
    const auto count = double(points.size());
    const double spread = count * snn - sn * sn;
    if (!(spread > 0)) return {};
    const double period = (count * snt - sn * st) / spread;
    if (!(period > 0)) return {};
    return {(st - period * sn) / count, period};
}

}  // namespace

namespace {

double medianInterval(const std::vector<double>& beats) {
    std::vector<double> intervals;
    for (size_t k = 1; k < beats.size(); ++k) intervals.push_back(beats[k] - beats[k - 1]);
    if (intervals.empty()) return 0;
    std::nth_element(intervals.begin(), intervals.begin() + std::ptrdiff_t(intervals.size() / 2), intervals.end());
    return intervals[intervals.size() / 2];
}

}  // namespace

PVAudioAnalyzer::Grid PVAudioAnalyzer::fitGrid(std::vector<double> beats, std::optional<double> firstOnset) {
    // Beats more than half a beat before the first onset are the tracker's guesses over what
    // comes before the music (noise, a count-in of silence).
    if (firstOnset) {
        const double early = *firstOnset - medianInterval(beats) / 2;
        std::erase_if(beats, [&](double beat) { return beat < early; });
    }
    if (beats.size() < 2) return {};
    const double median = medianInterval(beats);
    if (!(median > 0)) return {};
    // Runs of beats one (or, for a missed beat, a few) median intervals apart, each beat on its
    // line of the run. Counted interval by interval, a tracker whose own period is off by a hop
    // still puts every beat of a run on its click's line; a beat between lines (the tracker still
    // searching, at another tempo) starts a new run.
    std::vector<std::vector<std::pair<double, double>>> runs{{{0, beats.front()}}};
    for (size_t k = 1; k < beats.size(); ++k) {
        const double steps = (beats[k] - beats[k - 1]) / median;
        const double whole = std::round(steps);
        auto& run = runs.back();
        if (whole >= 1 && std::abs(steps - whole) <= 0.25)
            run.push_back({run.back().first + whole, beats[k]});
        else
            runs.push_back({{0, beats[k]}});
    }
    // The longest run sets the grid; then every beat within a quarter period of a line joins it.
    const auto& longest = *std::max_element(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
    Line line = fitLine(longest);
    if (line.period <= 0) return {};
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::pair<double, double>> onGrid;
        for (const double beat : beats) {
            const double n = std::round((beat - line.origin) / line.period);
            if (std::abs(beat - (line.origin + n * line.period)) <= line.period / 4) onGrid.push_back({n, beat});
        }
        const Line refit = fitLine(onGrid);
        if (refit.period <= 0) break;
        line = refit;
    }
    const double from = std::max(0.0, firstOnset.value_or(0.0) - line.period / 2);
    // The first line at or after `from` (one within a microsecond of it counts).
    const double first = std::ceil((from - line.origin) / line.period - 1e-6);
    return {60.0 / line.period, line.origin + first * line.period};
}

std::optional<double> PVAudioAnalyzer::firstTransient(const std::vector<platform::Point>& levels) {
    if (levels.empty()) return std::nullopt;
    std::vector<double> sorted;
    for (const auto& point : levels) sorted.push_back(point.y);
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    const double threshold = std::max(kTransientMinimumLevel, kTransientFactor * sorted[sorted.size() / 2]);
    for (const auto& point : levels)
        if (point.y >= threshold) return point.x / kWaveformPointsPerSecond;
    return std::nullopt;
}

void PVAudioAnalyzer::analyzeFile(const platform::URL& url) {
    VQTrace(kVQLogDomainAudio, 3, "%s", __PRETTY_FUNCTION__);
    std::shared_ptr<platform::Error> error;
    auto reader = AudioFileReader::open(url.path(), {.format = AudioFileReader::SampleFormat::Float, .mono = true}, &error);
    if (!reader) {
        VQLog("%s: %s", __PRETTY_FUNCTION__, error ? error->localizedDescription().c_str() : "cannot be read");
        return;
    }
    const int rate = reader->sampleRate();
    auto tracker = BeatTracker::make(rate);
    if (!tracker) {
        VQLog("%s: %s", __PRETTY_FUNCTION__, "the beat tracker cannot be made");
        return;
    }

    std::vector<platform::Point> average;
    LevelMeter meter;
    // Point i covers the samples from round(i x rate / points per second) on.
    auto pointEnd = [rate](int64_t i) { return (i * rate * 2 + kWaveformPointsPerSecond) / (2 * kWaveformPointsPerSecond); };
    int64_t nextEnd = pointEnd(1);
    int64_t position = 0;
    std::array<float, BeatTracker::kHop> hop{};
    while (true) {
        const int n = reader->read(hop.data(), BeatTracker::kHop);
        for (int k = 0; k < n; ++k, ++position) {
            if (position >= nextEnd) {
                average.push_back({double(average.size()), meter.level()});
                meter = {};
                nextEnd = pointEnd(int64_t(average.size()) + 1);
            }
            meter.sum += double(hop[size_t(k)]) * hop[size_t(k)];
            ++meter.count;
        }
        if (n == 0) break;
        std::fill(hop.begin() + n, hop.end(), 0.0f);  // the last hop, padded
        tracker->process(hop.data());
        if (n < BeatTracker::kHop) break;
    }
    if (meter.count > 0) average.push_back({double(average.size()), meter.level()});

    const Grid grid = fitGrid(tracker->beats(), tracker->firstOnset() ? tracker->firstOnset() : firstTransient(average));
    const double duration = double(position) / rate;
    std::vector<platform::Point> overview;
    for (size_t i = 0; duration > 0 && double(i) < duration && i < average.size(); ++i)
        overview.push_back({double(i), average[i].y});

    bpm_.store(grid.bpm);
    offset_.store(grid.offset);
    std::lock_guard lock(pointsMutex_);
    peak_ = average;
    average_ = std::move(average);
    overview_ = std::move(overview);
}

PVAudioAnalyzer::PointList PVAudioAnalyzer::averageWaveformPoints() const {
    std::lock_guard lock(pointsMutex_);
    return average_;
}

void PVAudioAnalyzer::setAverageWaveformPoints(PointList points) {
    std::lock_guard lock(pointsMutex_);
    average_ = std::move(points);
}

PVAudioAnalyzer::PointList PVAudioAnalyzer::peakWaveformPoints() const {
    std::lock_guard lock(pointsMutex_);
    return peak_;
}

void PVAudioAnalyzer::setPeakWaveformPoints(PointList points) {
    std::lock_guard lock(pointsMutex_);
    peak_ = std::move(points);
}

PVAudioAnalyzer::PointList PVAudioAnalyzer::overViewWaveformPoints() const {
    std::lock_guard lock(pointsMutex_);
    return overview_;
}

void PVAudioAnalyzer::setOverViewWaveformPoints(PointList points) {
    std::lock_guard lock(pointsMutex_);
    overview_ = std::move(points);
}
