// PVAudioAnalyzer on generated sound: tempo and grid start of click tracks (over silence and
// noise, after a leading silence), waveform levels of known signals, the overview and peak lists,
// the grid fit's own edge cases, and files that leave the analyzer as it was.
#include <PVCore/items/PVAudioAnalyzer.h>

#include <Platform/foundation/Geometry.h>

#include <tests/support/LogCapture.h>
#include <tests/support/MediaFixtures.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr double kTwoPi = 6.283185307179586;

class PVAudioAnalyzerTest : public testing::Test {
protected:
    std::string file(const std::string& name) const { return (folder.path() / name).string(); }
    // A fresh analyzer for each call, so no result carries over from another file. The analysis is
    // finished on return, and callers read the results without waiting.
    std::shared_ptr<PVAudioAnalyzer> analyze(const std::string& path) const {
        auto analyzer = platform::make<PVAudioAnalyzer>();
        analyzer->analyzeFile(platform::URL::fileURLWithPath(path));
        return analyzer;
    }
    // Interleaved stereo of two signals of t (seconds).
    template <class Left, class Right>
    void writeStereo(const std::string& name, double seconds, Left left, Right right) const {
        // The frame count is cut to a whole number: 0.5 s gives 22050 frames, or 44100 samples.
        // Time is computed from the index instead of being summed up, so rounding errors do not
        // build up.
        std::vector<float> samples;
        for (int k = 0; k < int(seconds * 44100); ++k) {
            const double t = k / 44100.0;
            samples.push_back(float(left(t)));
            samples.push_back(float(right(t)));
        }
        pvtest::writeWAVSamples(file(name), 44100, 2, samples);
    }
    pvtest::TemporaryDirectory folder;
};

TEST_F(PVAudioAnalyzerTest, TempoAndGridStartOfClickTracks) {
    struct Case {
        double bpm;
        bool noise;
        double leadingSilence;
    };
    // Under white noise the onset tracker finds nothing (its function is high-frequency content):
    // the first transient of the levels places the grid then.
    const Case cases[] = {{96, false, 0}, {120, false, 0}, {140, false, 0}, {96, true, 0}, {120, true, 0}, {140, true, 0},
                          {96, false, 3}, {120, false, 3}, {140, false, 3}, {96, true, 3}, {120, true, 3}, {140, true, 3}};
    // The cases reuse one file name, which works because each analysis is over before the next
    // track is written.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " bpm" << (c.noise ? " over noise" : "") << ", lead " << c.leadingSilence);
        const std::vector<float> mono = pvtest::clickTrack({.bpm = c.bpm, .leadingSilence = c.leadingSilence, .noise = c.noise});
        pvtest::writeWAVSamples(file("clicks.wav"), 44100, 1, mono);
        const auto analyzer = analyze(file("clicks.wav"));
        // The tempo may be off by 1 %, which is 1.2 at 120 bpm. The grid start has a fixed
        // tolerance of 25 ms: after a lead of 3 s it must lie between 3.275 and 3.325.
        EXPECT_NEAR(analyzer->bpm(), c.bpm, c.bpm * 0.01);
        EXPECT_NEAR(analyzer->offset(), c.leadingSilence + 0.30, 0.025);
    }
}

TEST_F(PVAudioAnalyzerTest, LevelsAreTheRMSOfTheMonoMix) {
    struct Case {
        const char* name;
        double (*left)(double);
        double (*right)(double);
        double level;
    };
    // A level is the RMS times 255. A sine of amplitude 0.5 has an RMS of 0.354, giving 90, and
    // the square wave reaches 255. With the left channel alone the mix has amplitude 0.25 and
    // gives 45; combining the power of the two channels instead would give 64.
    const Case cases[] = {
        {"sine 0.5", [](double t) { return 0.5 * std::sin(kTwoPi * 1000 * t); }, [](double t) { return 0.5 * std::sin(kTwoPi * 1000 * t); }, 90},
        {"silence", [](double) { return 0.0; }, [](double) { return 0.0; }, 0},
        {"full-scale square", [](double t) { return std::fmod(t * 1000, 1.0) < 0.5 ? 1.0 : -1.0; },
         [](double t) { return std::fmod(t * 1000, 1.0) < 0.5 ? 1.0 : -1.0; }, 255},
        {"left sine 0.5 only", [](double t) { return 0.5 * std::sin(kTwoPi * 1000 * t); }, [](double) { return 0.0; }, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeStereo("level.wav", 1.0, c.left, c.right);
        const auto points = analyze(file("level.wav"))->averageWaveformPoints();
        ASSERT_TRUE(points);
        // There are 100 points a second, each covering 10 ms. That is ten whole periods of the
        // 1000 Hz signals, so all points of a case share one level.
        ASSERT_EQ(points->size(), 100u);
        for (size_t i = 0; i < points->size(); ++i) {
            // x is the index of the point, not its time in seconds.
            EXPECT_EQ((*points)[i].x, double(i));
            EXPECT_NEAR((*points)[i].y, c.level, 1) << i;
        }
    }
}

TEST_F(PVAudioAnalyzerTest, OverviewHasAPointPerBegunSecondAndPeaksRepeatTheAverage) {
    // Half a second gives 50 average points and still one overview point, as a begun second
    // counts; 3 s gives 300 and 3.
    for (const auto& [seconds, overviewPoints] : {std::pair{0.5, size_t(1)}, std::pair{3.0, size_t(3)}}) {
        SCOPED_TRACE(seconds);
        // Loudness rising by the second, so the overview is seen to take average point i.
        writeStereo("ramp.wav", seconds, [](double t) { return 0.1 * (1 + std::floor(t)) * std::sin(kTwoPi * 500 * t); },
                    [](double t) { return 0.1 * (1 + std::floor(t)) * std::sin(kTwoPi * 500 * t); });
        const auto analyzer = analyze(file("ramp.wav"));
        const auto average = analyzer->averageWaveformPoints();
        const auto overview = analyzer->overViewWaveformPoints();
        ASSERT_TRUE(average && overview);
        EXPECT_EQ(average->size(), size_t(seconds * 100));
        EXPECT_EQ(analyzer->peakWaveformPoints(), average);
        ASSERT_EQ(overview->size(), overviewPoints);
        // Overview point 1 equals average point 1, which covers 10 to 20 ms, and not point 100,
        // where the next second begins. Its level is therefore about 18 and not the 36 of the
        // louder second.
        for (size_t i = 0; i < overview->size(); ++i) EXPECT_EQ((*overview)[i], (platform::Point{double(i), (*average)[i].y}));
    }
}

TEST_F(PVAudioAnalyzerTest, UnreadableFilesChangeNothingAndLogOneLine) {
    std::ofstream(file("notes.txt")) << "a text file, not sound\n";
    pvtest::writeMovie(file("song.mp3"), {.seconds = 2.0, .video = false});
    // Keeps only the first 200 bytes, so this file is cut short, while the text file was never
    // sound and the third name does not exist at all.
    std::filesystem::resize_file(file("song.mp3"), 200);
    for (const char* name : {"notes.txt", "song.mp3", "missing.wav"}) {
        SCOPED_TRACE(name);
        // One capture for each file, so that the count of exactly one line holds for that file
        // alone.
        pvtest::LogCapture log;
        const auto analyzer = analyze(file(name));
        EXPECT_EQ(analyzer->bpm(), 0);
        EXPECT_EQ(analyzer->offset(), 0);
        // After a failure the lists are absent, which differs from being present with no points.
        EXPECT_FALSE(analyzer->averageWaveformPoints());
        EXPECT_FALSE(analyzer->peakWaveformPoints());
        EXPECT_FALSE(analyzer->overViewWaveformPoints());
        EXPECT_EQ(log.count("analyzeFile"), 1u);

    }
    // An analyzer that holds results keeps them.
    auto analyzer = platform::make<PVAudioAnalyzer>();
    analyzer->setBpm(128);
    analyzer->setAverageWaveformPoints(std::vector<platform::Point>{{0, 7}});
    analyzer->analyzeFile(platform::URL::fileURLWithPath(file("notes.txt")));
    EXPECT_EQ(analyzer->bpm(), 128);
    EXPECT_EQ(analyzer->averageWaveformPoints()->size(), 1u);
}

TEST(PVAudioAnalyzerGridTest, FitsTheBeatsOnTheGridAndLeavesTheRestOut) {
    // A 0.5-s grid from 0.3: one beat missed, jitter of +-10 ms.
    const std::vector<double> beats{1.31, 1.79, 2.30, 3.29, 3.81, 4.30, 4.79};
    struct Case {
        const char* name;
        std::vector<double> beats;
        std::optional<double> onset;
    };
    // These lie 0.18 s or more from the nearest lines of the grid, 0.8 and 1.3, so the fit has to
    // drop them instead of averaging them in.
    std::vector<double> searching{0.62, 0.99, 1.02};  // a tracker still searching, at another tempo
    searching.insert(searching.end(), beats.begin(), beats.end());
    std::vector<double> beforeTheMusic{-1.9, -1.2, -0.55};  // guesses over noise, before the first onset
    beforeTheMusic.insert(beforeTheMusic.end(), beats.begin(), beats.end());
    // The shift of 3 s is six steps of the grid, so the beats keep their phase. The guesses land
    // at 1.1, 1.8 and 2.45, all before the onset at 3.29.
    for (auto& beat : beforeTheMusic) beat += 3;
    const Case cases[] = {{"clean", beats, 0.29},
                          {"no onset: the first line at or after 0", beats, std::nullopt},
                          {"searching first", searching, 0.29},
                          {"guesses before the music", beforeTheMusic, 3.29}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto grid = PVAudioAnalyzer::fitGrid(c.beats, c.onset);
        // Steps of 0.5 s are 120 bpm; the missed beat at 2.8 must not lower that.
        EXPECT_NEAR(grid.bpm, 120, 1);
        // The grid starts at 0.30, or at 3.30 for the shifted beats. Without an onset the same
        // 0.30 is expected although the first beat is at 1.31, so the grid is carried back towards
        // 0.
        EXPECT_NEAR(grid.offset, c.onset.value_or(0.29) + 0.01, 0.015);
    }
    // Fewer than two beats: no tempo.
    EXPECT_EQ(PVAudioAnalyzer::fitGrid({1.0}, 0.5).bpm, 0);
    EXPECT_EQ(PVAudioAnalyzer::fitGrid({}, std::nullopt).bpm, 0);
}

TEST(PVAudioAnalyzerGridTest, FirstTransientStandsOutOfTheFloor) {
    std::vector<platform::Point> levels;
    // At 100 levels a second the peaks lie at 1.2 and 1.7 s, and the earlier one is the answer.
    for (int i = 0; i < 300; ++i) levels.push_back({double(i), i == 120 || i == 170 ? 70.0 : 8.0});
    EXPECT_EQ(PVAudioAnalyzer::firstTransient(levels), 1.2);
    // Silence and a steady level have none.
    for (const double floor : {0.0, 60.0}) {
        // Overwrites the peaks too, leaving a flat list. At 60 it is nearly as loud as the peaks
        // were, so it is the rise above the surroundings that counts, not the level itself.
        for (auto& point : levels) point.y = floor;
        EXPECT_FALSE(PVAudioAnalyzer::firstTransient(levels)) << floor;
    }
}

}  // namespace
