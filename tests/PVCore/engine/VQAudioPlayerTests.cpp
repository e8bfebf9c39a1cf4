// The engine's audio player on a real device: SDL's disk driver, paced in real time, writes exactly
// the mixed float samples to a file, opened afresh for each case and read back at its end.
#include <PVCore/engine/VQAudioPlayer.h>
#include <PVCore/items/PVAudioMarker.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/RunLoop.h>
#include <Platform/media/AudioMixer.h>

#include <tests/support/LogCapture.h>
#include <tests/support/MediaFixtures.h>
#include <tests/support/ScopedEnvironment.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using platform::RunLoop;
using platform::media::AudioMixer;
using pvtest::rampSample;

// What the delegate heard, in order, with the looped time at each report.
class Recorder : public VQAudioPlayerDelegate {
public:
    // One delegate call. Only didStop carries a meaningful atEnd; it stays false for the other
    // names.
    struct Report {
        std::string name;
        double loopedTime;
        bool atEnd = false;
    };
    void audioPlayerIsReadyToPlay(const std::shared_ptr<VQAudioPlayer>& p) override { note("ready", *p); }
    void willStartPlayingAudioPlayer(const std::shared_ptr<VQAudioPlayer>& p) override { note("willStart", *p); }
    void didStartPlayingAudioPlayer(const std::shared_ptr<VQAudioPlayer>& p) override { note("didStart", *p); }
    void didFireMarkerForAudioPlayer(const std::shared_ptr<VQAudioPlayer>& p) override { note("marker", *p); }
    void didLoopAudioPlayer(const std::shared_ptr<VQAudioPlayer>& p) override { note("loop", *p); }
    void willStopPlayingAudioPlayer(const std::shared_ptr<VQAudioPlayer>& p) override { note("willStop", *p); }
    void didStopPlayingAudioPlayer(const std::shared_ptr<VQAudioPlayer>& p, bool atEnd) override {
        note("didStop", *p);
        // note() has to run first: it appends the report that back() then refers to.
        reports.back().atEnd = atEnd;
    }

    size_t count(const std::string& name) const {
        size_t n = 0;
        for (auto& r : reports) n += r.name == name;
        return n;
    }
    std::vector<Report> of(const std::string& name) const {
        std::vector<Report> found;
        for (auto& r : reports)
            if (r.name == name) found.push_back(r);
        return found;
    }

    std::vector<Report> reports;
    // Sticky: once a single report arrives on another thread it stays true, so a test can check it
    // once at the end.
    bool offMainThread = false;

private:
    void note(const char* name, const VQAudioPlayer& player) {
        offMainThread = offMainThread || !RunLoop::isMainThread();
        // The looped time is read inside the callback, so it tells which pass a report belongs to:
        // with a stretch of 0.5 s, 0.0 means the first pass and 0.5 the second.
        reports.push_back({name, player.loopedTime()});
    }
};

class VQAudioPlayerTest : public ::testing::Test {
protected:
    // Both variables must be set before the device is opened, because SDL reads them while it
    // starts its audio driver. The driver name is asserted since with another driver there would
    // be no file to read back.
    void SetUp() override {
        environment.set("SDL_AUDIODRIVER", "disk");
        environment.set("SDL_DISKAUDIOFILE", (dir / "mix.raw").string());
        ASSERT_TRUE(AudioMixer::shared()->openDevice());
        ASSERT_EQ(AudioMixer::shared()->driverName(), "disk");
    }
    // Closes the device while the directory and the environment are still in place; both are
    // members and go only after this. In cases that called played() it is the second close.
    void TearDown() override { AudioMixer::shared()->closeDevice(); }

    // Closes the device and answers what it played, interleaved stereo.
    std::vector<float> played() {
        // The device is closed before reading so that the file is complete. A case can therefore
        // call this only once its playing is over.
        AudioMixer::shared()->closeDevice();
        std::ifstream in(dir / "mix.raw", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        // The division drops an incomplete float at the end of the file, and the copy avoids
        // reading floats through a char pointer.
        std::vector<float> samples(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        return samples;
    }

    std::shared_ptr<VQAudioPlayer> playerFor(const std::filesystem::path& file) {
        auto player = VQAudioPlayer::audioPlayerWithURL(platform::URL::fileURLWithPath(file.string()));
        // Set before the caller can prepare the player, so that the ready report is not missed.
        player->setDelegate(recorder);
        return player;
    }

    std::filesystem::path rampFile(double seconds) {
        auto path = dir / "ramp.wav";
        // At 48000 frames a second, seconds convert to whole frames: 0.5 s is frame 24000. The
        // ramp lets a comparison tell which frame of the file is heard, so a lost, repeated or
        // shifted frame shows.
        pvtest::writeWAV(path, {.seconds = seconds, .sampleRate = 48000, .channels = 2, .floatSamples = true,
                                .signal = pvtest::WAVSpec::Signal::Ramp});
        return path;
    }

    // Returns false when the time runs out first. Cases that pass a condition that is never true
    // use the run loop to wait a fixed time for unwanted reports.
    static bool runUntil(const std::function<bool()>& condition, double seconds = 10) {
        return RunLoop::main().runUntil(condition, seconds);
    }

    static std::shared_ptr<PVAudioMarker> marker(double time, bool active = true) {
        auto m = PVAudioMarker::audioMarkerWithDocument(nullptr, nullptr);
        m->setAtomic_time(time);
        m->setAtomic_active(active);
        return m;
    }

    pvtest::TemporaryDirectory dir;
    pvtest::ScopedEnvironment environment;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

// First frame of the left channel holding `value`; -1 when none does.
long firstFrameWith(const std::vector<float>& samples, float value) {
    // Frame i has its left sample at 2 * i. The comparison is exact, which works only because the
    // samples reach the file unchanged.
    for (size_t i = 0; i < samples.size() / 2; ++i)
        if (samples[2 * i] == value) return long(i);
    return -1;
}

TEST_F(VQAudioPlayerTest, LoopsThreePassesBitExactWithMarkersOncePerPassOnTheMainThread) {
    // The stretch from 0.5 to 1.0 s is 24000 frames, so three passes are 72000. The file goes on
    // to 1.5 s, so playing past the out point would put foreign samples in the mix instead of
    // running into silence.
    auto player = playerFor(rampFile(1.5));
    player->setInPoint(0.5);
    player->setOutPoint(1.0);
    player->setLoops(true);
    // 0.75 fires in every pass; 0.6 lies within 0.2 s of the start of play and fires from pass two.
    player->setMarkers(std::vector{marker(0.75), marker(0.6), marker(0.9, false)});
    player->prepare();
    player->play();  // before it is ready: starts once the start seek is done
    EXPECT_TRUE(player->didRequestToPlay());
    ASSERT_TRUE(runUntil([&] { return recorder->count("loop") >= 3; }));
    player->stop();
    const double cumulative = player->cumulativeTime();
    player->cleanup();
    const auto samples = played();

    // The in point, 0.5 s at 48000 frames a second, is frame 24000 of the file. What the device
    // wrote before it must be pure silence.
    const long start = firstFrameWith(samples, rampSample(24000));
    ASSERT_GE(start, 0);
    for (long i = 0; i < start; ++i) ASSERT_EQ(samples[2 * size_t(i)], 0.0f) << i;
    // Keeps the loop below inside the recording.
    ASSERT_GE(samples.size() / 2, size_t(start) + 72000);
    for (long k = 0; k < 72000; ++k) {
        const size_t i = size_t(start + k);
        // At k = 23999 the last frame of the stretch, 47999, is expected, and at k = 24000 frame
        // 24000 again: no gap or doubled frame at the seam. The right channel holds the negated
        // ramp, so swapped or mixed channels fail as well.
        ASSERT_EQ(samples[2 * i], rampSample(24000 + k % 24000)) << k;
        ASSERT_EQ(samples[2 * i + 1], -rampSample(24000 + k % 24000)) << k;
    }

    const auto loops = recorder->of("loop");
    EXPECT_DOUBLE_EQ(loops[0].loopedTime, 0.5);
    EXPECT_DOUBLE_EQ(loops[1].loopedTime, 1.0);  // after two seams
    // Three passes of 0.5 s; more when a fourth has begun before the stop.
    EXPECT_GE(cumulative, 1.5);
    std::vector<double> firedIn;
    for (auto& r : recorder->of("marker")) firedIn.push_back(r.loopedTime);
    // A fourth pass may have begun before the stop took effect.
    while (firedIn.size() > 5 && firedIn.back() == 1.5) firedIn.pop_back();
    // Pass one has only the marker at 0.75, at looped time 0.0. Passes two and three have 0.6 and
    // 0.75 each, at 0.5 and 1.0. The inactive marker at 0.9 appears in none.
    EXPECT_EQ(firedIn, (std::vector<double>{0.0, 0.5, 0.5, 1.0, 1.0}));
    EXPECT_FALSE(recorder->offMainThread);
    // Although play() was called before the player was ready, the ready report still precedes both
    // start reports.
    EXPECT_EQ(recorder->reports.front().name, "ready");
    EXPECT_EQ(recorder->reports[1].name, "willStart");
    EXPECT_EQ(recorder->reports[2].name, "didStart");
}

TEST_F(VQAudioPlayerTest, StartPositionSetBeforePrepareIsHonouredAndSeeksStayExact) {
    auto player = playerFor(rampFile(1.0));
    player->setCurrentTime(0.25);
    EXPECT_EQ(player->requestedTime(), 0.25);
    EXPECT_EQ(player->currentTime(), 0.0);  // no platform player yet
    player->prepare();
    // Ready is reported only after the seek to the requested position, so the current time can be
    // checked at once.
    ASSERT_TRUE(runUntil([&] { return recorder->count("ready") == 1; }));
    EXPECT_TRUE(player->isReadyToPlay());
    EXPECT_DOUBLE_EQ(player->currentTime(), 0.25);
    // The present position again: still ready, nothing sought, nothing reported.
    const size_t reports = recorder->reports.size();
    player->setCurrentTime(player->currentTime());
    EXPECT_TRUE(player->isReadyToPlay());
    // Leaves 0.05 s for a report that should not come.
    RunLoop::main().runUntil([] { return false; }, 0.05);
    EXPECT_EQ(recorder->reports.size(), reports);

    player->play();
    // Starting to play uses up the requested position; -1 means that none is pending.
    EXPECT_EQ(player->requestedTime(), -1);
    // From 0.25 to 0.45 s is 0.2 s, the 9600 frames compared at the end.
    ASSERT_TRUE(runUntil([&] { return player->currentTime() > 0.45; }));
    player->stop();
    ASSERT_TRUE(runUntil([&] { return recorder->count("didStop") == 1; }));
    EXPECT_FALSE(recorder->of("didStop")[0].atEnd);
    EXPECT_TRUE(player->isStopped());
    player->cleanup();
    const auto samples = played();
    // 0.25 s at 48000 frames a second is frame 12000.
    const long start = firstFrameWith(samples, rampSample(12000));
    ASSERT_GE(start, 0);
    for (long i = 0; i < start; ++i) ASSERT_EQ(samples[2 * size_t(i)], 0.0f) << i;
    for (long k = 0; k < 9600; ++k) ASSERT_EQ(samples[2 * size_t(start + k)], rampSample(12000 + k)) << k;
}

TEST_F(VQAudioPlayerTest, VolumeFollowsTheGammaCurve) {
    auto path = dir / "tone44.wav";
    pvtest::writeWAV(path, {.seconds = 2.0, .sampleRate = 44100, .floatSamples = true, .frequency = 1000});
    auto player = playerFor(path);
    EXPECT_EQ(player->volume(), 0.0);  // no platform player
    player->prepare();
    player->play();
    ASSERT_TRUE(runUntil([&] { return player->isPlaying() && player->currentTime() > 0.3; }));
    player->setVolume(0.5);
    // The getter answers the value that was set, not the gain of about 0.33 that the curve makes
    // of it.
    EXPECT_NEAR(player->volume(), 0.5, 1e-6);
    ASSERT_TRUE(runUntil([&] { return player->currentTime() > 0.6; }));
    player->setVolume(0);
    EXPECT_EQ(player->volume(), 0.0);
    ASSERT_TRUE(runUntil([&] { return player->currentTime() > 0.9; }));
    player->cleanup();
    const auto samples = played();

    // RMS of the left channel in 50-ms windows: full, then 0.5 ^ 1.6 of it, then silence. Windows
    // across a change, or across a gap where a loaded machine left the device short, match neither.
    const double full = 0.5 / std::sqrt(2.0), half = full * std::pow(0.5, 1.6);
    std::vector<int> levels;  // 1 full, 2 half, 3 silent, 0 between
    // A window of 2400 frames is 50 ms of the output and holds 50 whole periods of the 1000 Hz
    // tone, so its RMS does not depend on where it begins. An incomplete window at the end is left
    // out.
    for (size_t w = 0; (w + 1) * 2400 <= samples.size() / 2; ++w) {
        double sum = 0;
        for (size_t i = w * 2400; i < (w + 1) * 2400; ++i) sum += double(samples[2 * i]) * samples[2 * i];
        const double rms = std::sqrt(sum / 2400);
        // Full is about 0.354 and half about 0.117. The 1 % bands around them cannot overlap, and
        // silence has to be exactly 0.
        levels.push_back(std::abs(rms - full) < 0.01 * full ? 1 : std::abs(rms - half) < 0.01 * half ? 2 : rms == 0 ? 3 : 0);
    }
    const auto firstHalf = std::find(levels.begin(), levels.end(), 2);
    ASSERT_NE(firstHalf, levels.end()) << ::testing::PrintToString(levels);
    EXPECT_EQ(std::find(firstHalf, levels.end(), 1), levels.end()) << "full volume after the change: " << ::testing::PrintToString(levels);
    // 0.3 s at full volume is six windows, of which the start and the change may spoil some; five
    // are required. The half level has two changes at its edges and needs four.
    EXPECT_GE(std::count(levels.begin(), firstHalf, 1), 5) << ::testing::PrintToString(levels);
    EXPECT_GE(std::count(firstHalf, levels.end(), 2), 4) << ::testing::PrintToString(levels);
    // After the change to 0 only silence follows: the last half window is followed by at most one
    // window across the change, then silence to the end.
    const auto lastHalf = std::find(levels.rbegin(), levels.rend(), 2).base();
    // base() of the reverse search is the element after the last half window. In 1 2 2 0 3 it is
    // the 0, the first silence is one further on, and the distance is 1.
    const auto firstSilentAfter = std::find(lastHalf, levels.end(), 3);
    EXPECT_LE(firstSilentAfter - lastHalf, 1) << ::testing::PrintToString(levels);
    EXPECT_TRUE(std::all_of(firstSilentAfter, levels.end(), [](int l) { return l == 3; })) << ::testing::PrintToString(levels);
}

TEST_F(VQAudioPlayerTest, LoopWithoutStretchPlaysOnceToTheEndAndReportsItOnce) {
    // Listens before the points are set, so the message is caught whichever of the following calls
    // logs it.
    pvtest::LogCapture log;
    auto player = playerFor(rampFile(0.3));
    player->setInPoint(0.2);
    player->setOutPoint(0.1);
    player->setLoops(true);
    player->prepare();
    player->play();
    ASSERT_TRUE(runUntil([&] { return recorder->count("didStop") > 0; }));
    // Gives a second stop report or a loop time to arrive before the counts are checked.
    RunLoop::main().runUntil([] { return false; }, 0.1);
    EXPECT_EQ(recorder->count("didStop"), 1u);
    EXPECT_TRUE(recorder->of("didStop")[0].atEnd);
    EXPECT_EQ(recorder->count("loop"), 0u);
    EXPECT_TRUE(log.contains("is not after in point"));
    // The player rests at the end of the file, neither rewound nor moved back to the in point.
    EXPECT_DOUBLE_EQ(player->currentTime(), 0.3);
    EXPECT_TRUE(player->isStopped());
}

TEST_F(VQAudioPlayerTest, RefusedFilesAreLoggedAndNeverBecomeReady) {
    // Three ways to be refused: a WAV file with a format tag that is not playable, a file without
    // a single byte, and a directory named like a sound file. The first loads and is then turned
    // down; the others fail while loading.
    pvtest::writeWAV(dir / "tag.wav", {.seconds = 0.5, .formatTag = 0x7777});
    std::ofstream(dir / "empty.wav").close();
    std::filesystem::create_directory(dir / "folder.wav");
    struct Case {
        const char* file;
        const char* logged;
    };
    for (const Case& c : {Case{"tag.wav", "because it is not playable!"}, Case{"empty.wav", "Failed to load Key: playable"},
                          Case{"folder.wav", "Failed to load Key: playable"}}) {
        SCOPED_TRACE(c.file);
        // Made anew for each file, since two of the files expect the same text and an earlier line
        // would satisfy the wait.
        pvtest::LogCapture log;
        auto player = playerFor(dir / c.file);
        player->prepare();
        ASSERT_TRUE(runUntil([&] { return log.contains(c.logged); }));
        // Playing after the failure is only noted as a request: the player never becomes ready, so
        // nothing starts and the delegate hears nothing.
        player->play();
        RunLoop::main().runUntil([] { return false; }, 0.05);
        EXPECT_FALSE(player->isReadyToPlay());
        EXPECT_TRUE(player->didRequestToPlay());
        EXPECT_FALSE(player->isProtected());
        EXPECT_TRUE(recorder->reports.empty());
        player->cleanup();
    }
}

TEST_F(VQAudioPlayerTest, MarkersMustBeMarkers) {
    auto player = playerFor(rampFile(0.2));
    player->setMarkers(std::vector{marker(0.1)});
    try {
        // The first entry is a valid marker and the second is not, so this shows that the list is
        // refused as a whole and not taken up to the bad entry.
        player->setMarkers(VQAudioPlayer::Markers{marker(0.05), platform::make<platform::Object>()});
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "VQAudioException");
        EXPECT_EQ(e.reason(), "Audiomarkers do not conform to the VQAudioMarker protocol");
    }
    // The earlier list survives the exception: its time is 0.1, not the 0.05 of the refused one.
    ASSERT_EQ(player->markers().size(), 1u);
    EXPECT_EQ(dynamic_cast<VQAudioMarker&>(*player->markers()[0]).time(), 0.1);
    EXPECT_EQ(kVQAudioDefaultVolumeGamma, 1.6);
    EXPECT_EQ(player->volumeGamma(), kVQAudioDefaultVolumeGamma);
}

}  // namespace
