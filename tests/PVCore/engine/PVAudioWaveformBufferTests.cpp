// PVAudioWaveformBuffer: the peak bytes of a known file through both readers, loads side by side,
// superseded and refused loads, the enhancement's gain and its meeting with a delivery, and files
// that give nothing.
#include <PVCore/engine/PVAudioWaveformBuffer.h>
#include <PVCore/engine/PVAudioWaveformBufferAV.h>
#include <PVCore/engine/PVAudioWaveformBufferCA.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/items/PVAudioItem.h>
#include <PVCore/model/PVBackgroundQueue.h>

#include <Platform/foundation/RunLoop.h>

#include <tests/support/LogCapture.h>
#include <tests/support/MediaFixtures.h>
#include <tests/support/PausePoint.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using platform::RunLoop;

namespace {

// One delivery as the delegate received it, copied so that a test can look at it after the loop
// has gone on.
struct Loaded {
    double sampleRate;
    PVTimeRange range;
    PVIndexRange indexes;
};

// Takes no lock: the tests read these fields on the main thread and rely on load and finish
// reports arriving there too. offMainThread records whether that held.
class Recorder : public PVAudioWaveformBufferDelegate {
public:
    void didLoadAudioWaveformBuffer(PVAudioWaveformBuffer&, double sampleRate, PVTimeRange range,
                                    PVIndexRange indexes) override {
        // The flag stays set once it is set, so one report on a wrong thread still shows after
        // later ones on the right thread.
        offMainThread = offMainThread || !RunLoop::isMainThread();
        loads.push_back({sampleRate, range, indexes});
    }
    void willEnhanceAudioWaveformBuffer(PVAudioWaveformBuffer&) override { ++willEnhance; }
    void didEnhanceAudioWaveformBuffer(PVAudioWaveformBuffer&) override {
        offMainThread = offMainThread || !RunLoop::isMainThread();
        ++didEnhance;
    }
    std::vector<Loaded> loads;
    int willEnhance = 0;
    int didEnhance = 0;
    bool offMainThread = false;
};

// The sound files are made once for the suite, as encoding them is slow, while each test gets a
// fresh document and recorder. Tests that need broken files add them to the same folder under
// names of their own.
class PVAudioWaveformBufferTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new pvtest::TemporaryDirectory;
        // One second of a square of +-16384, then one of +-4096 (high bytes 64 and 16).
        std::vector<float> samples;
        // The sign flips every 50 samples, so each bucket of 441 samples (44100 / 100) meets both
        // signs at the full level. The level changes at sample 44100, which is exactly 100
        // buckets, so no bucket mixes the loud and the quiet second.
        for (int k = 0; k < 2 * 44100; ++k) {
            const double level = k < 44100 ? 16384 : 4096;
            samples.push_back(float((k / 50) % 2 ? level : -level) / 32767.0f);
        }
        pvtest::writeWAVSamples(path("steps.wav"), 44100, 1, samples);
        // Quiet (high byte 1) with one loud sample (high byte 117) just before the end of the
        // first 8192-frame chunk, inside the bucket of samples 7938..8378.
        std::vector<float> spike(44100, 256 / 32767.0f);
        // Bucket 18 starts at 18 * 441 = 7938, so it takes 254 samples from the first chunk and
        // 187 from the second. The loud sample lies in the first part, and the peak has to survive
        // the change of chunk.
        spike[8000] = 30000 / 32767.0f;
        pvtest::writeWAVSamples(path("spike.wav"), 44100, 1, spike);
        for (const char* name : {"steps", "spike"}) {
            // The ffmpeg command has to be installed for the suite to run. FLAC is lossless, so
            // both files carry the same samples and one set of expected bytes serves for both
            // readers.
            const std::string command = std::string("ffmpeg -v error -y -i ") + path(name + std::string(".wav")) + " " +
                                        path(name + std::string(".flac"));
            ASSERT_EQ(std::system(command.c_str()), 0);
        }
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    // Valid between the suite's set-up and tear-down, since the folder pointer is null outside
    // them.
    static std::string path(const std::string& name) { return (folder->path() / name).string(); }

    // Gives null when the factory makes no buffer. All buffers of one test report to the same
    // recorder, so a test that loops over files clears the loads before each pass.
    std::shared_ptr<PVAudioWaveformBuffer> bufferFor(const std::string& name) {
        auto ref = PVFileRef::fileRefWithURL<PVMediaFileRef>(platform::URL::fileURLWithPath(path(name)));
        auto item = PVAudioItem::audioItemWithFileRef(ref, document, document);
        auto buffer = PVAudioWaveformBuffer::audioWaveformBufferWithAudioItem(item);
        if (buffer) buffer->setDelegate(recorder);
        return buffer;
    }
    // Deliveries are run by the main loop, so a test has to turn the loop while it waits; merely
    // sleeping here would hold back the report it waits for. Gives false when the condition still
    // fails after 20 seconds.
    static bool runUntil(const std::function<bool()>& condition) { return RunLoop::main().runUntil(condition, 20); }
    // Lets every load and enhancement begun so far finish, and their reports run.
    static void settle() {
        // The workers come first and the main loop second: an operation can leave its report on
        // the main queue as it ends, and pumping before the wait would miss it.
        PVBackgroundQueue::sharedQueue()->operationQueue()->waitUntilAllOperationsAreFinished();
        while (RunLoop::main().pump()) {
        }
    }

    // What steps.wav gives for its two seconds at 100 bytes a second: 100 bytes of 64 (16384 /
    // 256), 99 bytes of 16 (4096 / 256) and the closing 0, 200 in all.
    static std::vector<uint8_t> expectedSteps() {
        std::vector<uint8_t> bytes(100, 64);
        bytes.resize(199, 16);
        bytes.push_back(0);  // the bucket that ends with the range gives none
        return bytes;
    }

    static inline pvtest::TemporaryDirectory* folder = nullptr;
    std::shared_ptr<PVDocument> document = PVDocument::make();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

// The same samples go through each reader and must give identical bytes, length, rate and ranges,
// reported on the main thread.
TEST_F(PVAudioWaveformBufferTest, BothReadersGiveThePeaksOfTheHighBytes) {
    for (const char* name : {"steps.wav", "steps.flac"}) {
        SCOPED_TRACE(name);
        recorder->loads.clear();
        auto buffer = bufferFor(name);
        ASSERT_TRUE(buffer);
        // Pins which reader the factory picks: the AV one for the WAV and another for the FLAC.
        // Without this check both passes could go through one reader and the test would still
        // pass.
        EXPECT_EQ(dynamic_cast<PVAudioWaveformBufferAV*>(buffer.get()) != nullptr, std::string(name) == "steps.wav");
        buffer->loadWaveformWithSampleRate(100, {0, 2});
        ASSERT_TRUE(runUntil([&] { return recorder->loads.size() == 1; }));
        EXPECT_EQ(buffer->sampleData(), expectedSteps());
        EXPECT_EQ(buffer->totalBufferLength(), 200u);
        EXPECT_EQ(buffer->sampleRate(), 100);
        EXPECT_EQ(recorder->loads[0].indexes, (PVIndexRange{0, 200}));
        EXPECT_EQ(recorder->loads[0].range, (PVTimeRange{0, 2}));
        EXPECT_FALSE(recorder->offMainThread);
    }
}

// Guards the running peak between chunks. A reader that began its peak afresh at sample 8192 would
// report 1 for bucket 18, because the samples after the chunk's end are all quiet.
TEST_F(PVAudioWaveformBufferTest, ABucketAcrossTwoChunksKeepsItsPeak) {
    for (const char* name : {"spike.wav", "spike.flac"}) {
        SCOPED_TRACE(name);
        recorder->loads.clear();
        auto buffer = bufferFor(name);
        buffer->loadWaveformWithSampleRate(100, {0, 1});
        ASSERT_TRUE(runUntil([&] { return recorder->loads.size() == 1; }));
        const auto bytes = *buffer->sampleData();
        // Sample 8000 / 441 is 18.1, so the loud byte belongs at index 18 alone. The neighbours
        // show that the peak is neither shifted nor carried on into the next bucket.
        EXPECT_EQ(bytes[17], 1);
        EXPECT_EQ(bytes[18], 117);
        EXPECT_EQ(bytes[19], 1);
    }
}

// The second half is loaded first, so the later load has to write in front of bytes that are
// already there and leave them standing.
TEST_F(PVAudioWaveformBufferTest, LoadsOfTwoHalvesFillOneBufferSideBySide) {
    auto buffer = bufferFor("steps.wav");
    buffer->loadWaveformWithSampleRate(100, {1, 1});
    ASSERT_TRUE(runUntil([&] { return recorder->loads.size() == 1; }));
    // The address is kept to show that the second load writes into the memory of the first. For
    // that, the first load must already have made room for the part it did not fill.
    const uint8_t* first = buffer->sampleBuffer();
    buffer->loadWaveformWithSampleRate(100, {0, 1});
    ASSERT_TRUE(runUntil([&] { return recorder->loads.size() == 2; }));
    EXPECT_EQ(buffer->sampleBuffer(), first);  // the same buffer
    // Each load closes its own range with a 0, so there is one at index 99, where the first half
    // ends, as well as at index 199. A single load over both seconds would have 64 at index 99.
    std::vector<uint8_t> expected(99, 64);
    expected.push_back(0);
    expected.resize(199, 16);
    expected.push_back(0);
    EXPECT_EQ(buffer->sampleData(), expected);
    EXPECT_EQ(recorder->loads[1].indexes, (PVIndexRange{0, 100}));
}

// Two rules about the session counter: a load that is refused does not advance it, and a load that
// begins makes the ones before it stale, so their results are not delivered.
TEST_F(PVAudioWaveformBufferTest, OnlyTheLatestLoadDeliversAndRefusedLoadsLeaveTheCounter) {
    auto buffer = bufferFor("steps.wav");
    // An empty range, a start before the file and a negative length are refused at the call, and
    // so are the rates below that are zero, negative or not finite.
    for (const PVTimeRange range : {PVTimeRange{0, 0}, PVTimeRange{-0.5, 1}, PVTimeRange{0, -1}}) buffer->loadWaveformWithSampleRate(100, range);
    for (const double rate : {0.0, -5.0, std::nan(""), double(INFINITY)}) buffer->loadWaveformWithSampleRate(rate, {0, 1});
    {
        // The capture surrounds this one call, so the count shows that the oversized request
        // itself logs its refusal exactly once.
        pvtest::LogCapture log;
        buffer->loadWaveformWithSampleRate(1e9, {0, 1});  // a waveform of 2e9 bytes
        EXPECT_EQ(log.count("not loaded"), 1u);
    }
    EXPECT_EQ(buffer->loadSessionCounter(), 0u);
    // Gives a load that had wrongly begun the time to deliver, so that the empty list below means
    // something.
    settle();
    EXPECT_TRUE(recorder->loads.empty());
    EXPECT_FALSE(buffer->sampleData());

    // Both begin before either delivers (deliveries need the main loop).
    buffer->loadWaveformWithSampleRate(100, {0, 2});
    // The two loads ask for different rates, so the rate in the report tells which of them was
    // delivered.
    buffer->loadWaveformWithSampleRate(50, {0, 1});
    EXPECT_EQ(buffer->loadSessionCounter(), 2u);
    ASSERT_TRUE(runUntil([&] { return !recorder->loads.empty(); }));
    // The wait above ends with the first delivery. Settling afterwards lets the superseded load
    // finish as well, so a second report would be seen.
    settle();
    ASSERT_EQ(recorder->loads.size(), 1u);
    EXPECT_EQ(recorder->loads[0].sampleRate, 50);
    // 100 bytes are 2 seconds at 50, although one second was asked for: the buffer is sized for
    // the whole file and the range picks the part that is filled.
    EXPECT_EQ(buffer->sampleCount(), 100u);
}

// Each byte is multiplied by a gain between 1 and the given maximum, taken from the loudness in a
// window around it. The rows probe both limits, a window too short to count, silence and an empty
// buffer.
TEST_F(PVAudioWaveformBufferTest, EnhancementRaisesQuietPassagesUpToTheMaximum) {
    struct Case {
        std::vector<uint8_t> bytes;
        double interval;
        double maximum;
        std::vector<uint8_t> expected;
    };
    const std::vector<uint8_t> mixed{0, 3, 127, 40, 8, 8, 90, 1};
    // A steady 8 becomes 64 under a maximum of 8 and also of 100, so the gain settles at 8 there
    // and a larger allowance changes nothing. With a maximum of 4 the limit decides: 8 * 4 = 32.
    const Case cases[] = {
        {std::vector<uint8_t>(50, 8), 0.1, 8, std::vector<uint8_t>(50, 64)},
        {std::vector<uint8_t>(50, 8), 0.1, 100, std::vector<uint8_t>(50, 64)},
        {std::vector<uint8_t>(50, 8), 0.1, 4, std::vector<uint8_t>(50, 32)},
        {mixed, 0.02, 1, mixed},                                  // M = 1 leaves them alone
        {mixed, 0.001, 50, mixed},                                // a window under one sample: gain 1
        {std::vector<uint8_t>(20, 0), 0.1, 30, std::vector<uint8_t>(20, 0)},  // silence: gain M, still 0
        {std::vector<uint8_t>(20, 100), 0.1, 30, std::vector<uint8_t>(20, 100)},  // loud: never below gain 1
        {{}, 0.1, 8, {}},
    };
    for (const Case& c : cases) {
        // The enhancement works in place, so each row hands over a copy and keeps its input
        // intact.
        auto bytes = c.bytes;
        // At 100 bytes a second the interval of 0.1 is a window of 10 bytes, 0.02 is 2 bytes, and
        // 0.001 is a tenth of a byte, which is the row with a window under one sample.
        PVAudioWaveformBuffer::enhanceBytes(bytes, 100, c.interval, c.maximum);
        EXPECT_EQ(bytes, c.expected) << c.interval << " " << c.maximum;
    }
    // A silent window under an unbounded maximum gives no NaN: 1 at gain 127.
    std::vector<uint8_t> quiet(30, 0);
    // The single sound comes after 29 zeros, so with 10-byte windows there are stretches of pure
    // silence. An infinite gain times 0 would be NaN there, and a running sum would carry it on to
    // this last byte.
    quiet[29] = 1;
    PVAudioWaveformBuffer::enhanceBytes(quiet, 100, 0.1, INFINITY);
    EXPECT_EQ(quiet[29], 127);
}

TEST_F(PVAudioWaveformBufferTest, EnhancementOfLoadedBytesReportsOnTheMainQueue) {
    auto buffer = bufferFor("steps.wav");
    // Neither the will nor the did report may come, since a delegate that saw only the first would
    // wait for an end that never arrives.
    buffer->enhanceWaveformWithInterval(0.1, 8);  // no data: nothing, no report
    settle();
    EXPECT_EQ(recorder->willEnhance + recorder->didEnhance, 0);

    buffer->loadWaveformWithSampleRate(100, {0, 2});
    ASSERT_TRUE(runUntil([&] { return recorder->loads.size() == 1; }));
    buffer->enhanceWaveformWithInterval(0.1, 4);
    // Checked before the main loop turns again: the will report is expected by the time the call
    // returns, while the did report comes later through the loop.
    EXPECT_EQ(recorder->willEnhance, 1);
    ASSERT_TRUE(runUntil([&] { return recorder->didEnhance == 1; }));
    EXPECT_FALSE(recorder->offMainThread);
    const auto bytes = *buffer->sampleData();
    // Bytes 10 and 150 lie well away from the step at 100, so their 10-byte windows see one level
    // each and the gain can be worked out by hand.
    EXPECT_EQ(bytes[10], 64);   // already at 64: gain 1
    EXPECT_EQ(bytes[150], 64);  // 16 at gain 4
}

// An enhancement reads the bytes, computes for a while and then writes back. If a load delivers in
// between, writing the old copy would undo the delivery, so the result is given up.
TEST_F(PVAudioWaveformBufferTest, AnEnhancementOverlappingADeliveryIsDropped) {
    auto buffer = bufferFor("steps.wav");
    buffer->loadWaveformWithSampleRate(100, {0, 2});
    ASSERT_TRUE(runUntil([&] { return recorder->loads.size() == 1; }));

    // The enhancement computes on a copy and stands still there while a load delivers.
    pvtest::PausePoint computed;
    // Armed before the hook is set, so the worker cannot run past the point before the test is
    // ready to hold it.
    computed.arm();
    PVAudioWaveformBuffer::setEnhanceHookForTesting([&] { computed.reach(); });
    buffer->enhanceWaveformWithInterval(0.1, 8);
    ASSERT_TRUE(computed.waitUntilReached());
    // This load has to run beside the enhancement that is held on a worker, so the background
    // queue must have room for both. It rewrites the second half with the bytes it already had.
    buffer->loadWaveformWithSampleRate(100, {1, 1});
    ASSERT_TRUE(runUntil([&] { return recorder->loads.size() == 2; }));
    computed.release();
    // A dropped enhancement still reports its end, so each will report gets its did report.
    ASSERT_TRUE(runUntil([&] { return recorder->didEnhance == 1; }));
    // The hook is static and refers to the local pause point, so it is taken away before that
    // object ends and before the next enhancement, which should run through.
    PVAudioWaveformBuffer::setEnhanceHookForTesting(nullptr);
    // The delivered bytes stand; the enhancement's result went.
    EXPECT_EQ(buffer->sampleData(), expectedSteps());

    // Without a delivery between, the result is written.
    buffer->enhanceWaveformWithInterval(0.1, 8);
    ASSERT_TRUE(runUntil([&] { return recorder->didEnhance == 2; }));
    // The same request now raises 16 to 64, a gain of 4 although 8 is allowed.
    EXPECT_EQ((*buffer->sampleData())[150], 64);
}

// Covers files with no bytes, films without a sound track and a header that promises more than the
// file holds. The first two kinds must stay silent towards the delegate; the last must still
// deliver.
TEST_F(PVAudioWaveformBufferTest, FilesWithoutSoundGiveNoReport) {
    pvtest::LogCapture log;  // the item and FFmpeg complain
    std::ofstream(path("empty.wav")).flush();
    std::ofstream(path("empty.flac")).flush();
    pvtest::writeMovie(path("silent.mov"), {.seconds = 1.0, .audio = false});
    pvtest::writeMovie(path("silent.mkv"), {.seconds = 1.0, .audio = false});
    // A WAV header that claims an hour over half a second.
    pvtest::writeWAV(path("lying.wav"), {.seconds = 0.5, .sampleRate = 8000, .channels = 1});
    {
        std::fstream lying(path("lying.wav"), std::ios::in | std::ios::out | std::ios::binary);
        // 8000 samples of 2 bytes for 3600 seconds are 57600000 bytes, against 8000 bytes of real
        // sound.
        const uint32_t claimed = 8000u * 2u * 3600u;
        // In the plain 44-byte WAV header the size of the data chunk is the four bytes at offset
        // 40. The samples after it are left as they were.
        lying.seekp(40);
        lying.write(reinterpret_cast<const char*>(&claimed), 4);
    }
    for (const char* name : {"empty.wav", "empty.flac", "silent.mov", "silent.mkv"}) {
        SCOPED_TRACE(name);
        auto buffer = bufferFor(name);
        // Making the buffer succeeds even for these files; it is the load that finds nothing to
        // read.
        ASSERT_TRUE(buffer);
        buffer->loadWaveformWithSampleRate(100, {0, 1});
        // No report is expected, so there is no condition to wait for; the work is run to its end
        // instead.
        settle();
        EXPECT_TRUE(recorder->loads.empty());
        EXPECT_FALSE(buffer->sampleData());
    }
    for (const char* name : {"lying.wav"}) {
        auto buffer = bufferFor(name);
        buffer->loadWaveformWithSampleRate(100, {0, 3600});
        ASSERT_TRUE(runUntil([&] { return recorder->loads.size() == 1; }));
        // An hour at 100 bytes a second is 360000. The load has to finish although the sound stops
        // after half a second, and the buffer may not grow beyond the claimed length.
        EXPECT_LE(buffer->sampleCount(), 360000u);
    }
}

// An item that was never given a file yields no buffer, and the reason is logged once.
TEST_F(PVAudioWaveformBufferTest, NoFileNoBuffer) {
    pvtest::LogCapture log;
    auto item = PVModelElement::make<PVAudioItem>(document, document);
    EXPECT_FALSE(PVAudioWaveformBuffer::audioWaveformBufferWithAudioItem(item));
    EXPECT_EQ(log.count("ERROR url = nil for"), 1u);
}

}  // namespace
