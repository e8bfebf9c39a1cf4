// AudioFileReader: exact samples of float and 16-bit files in the file's channels or as the mean
// of the channels, seeks that land on the sample (in a lossless compressed file too), and files
// that do not open or end early.
#include <Platform/media/AudioFileReader.h>
#include <Platform/media/MediaError.h>

#include <tests/support/MediaFixtures.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using platform::media::AudioFileReader;

namespace {

// Files are written once into a temporary folder for the whole suite, then each test opens its own
// readers on them and compares what comes out with values it can compute. A WAV of known floats
// checks exact values and the mean; a 16-bit tone and its FLAC copy check that compressed and
// plain data give the same samples. The last test adds its own bad files to the same folder, so
// new names must not clash with existing ones.
class AudioFileReaderTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new pvtest::TemporaryDirectory;
        // Left: the ramp k / 2^20; right: 0.25 throughout (both exact in floats).
        std::vector<float> samples;
        // 30000 is not a multiple of the 4096 frames the first test reads at a time (7 x 4096 =
        // 28672), so the end falls inside a block.
        for (int k = 0; k < 30000; ++k) {
            samples.push_back(pvtest::rampSample(k));
            samples.push_back(0.25f);
        }
        pvtest::writeWAVSamples(file("ramp.wav"), 44100, 2, samples, true);
        pvtest::writeWAV(file("tone.wav"), {.seconds = 3.0, .sampleRate = 44100, .channels = 2});
        const std::string command = "ffmpeg -v error -y -i " + file("tone.wav") + " " + file("tone.flac");
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    static std::string file(const std::string& name) { return (folder->path() / name).string(); }
    // Reads to the end in blocks of up to 1000 frames; a result of 0 ends the loop. Counts are in
    // frames while the vectors hold samples, hence the factor of channels(). Only the n frames
    // just read are appended, so stale samples from a fuller block before never get in.
    static std::vector<int16_t> readAll(AudioFileReader& reader) {
        std::vector<int16_t> all;
        std::vector<int16_t> block(size_t(1000 * reader.channels()));
        while (const int n = reader.read(block.data(), 1000)) all.insert(all.end(), block.begin(), block.begin() + n * reader.channels());
        return all;
    }
    static inline pvtest::TemporaryDirectory* folder = nullptr;
};

TEST_F(AudioFileReaderTest, ReadsTheFileOrItsMeanFromAnySample) {
    auto stereo = AudioFileReader::open(file("ramp.wav"), {});
    ASSERT_TRUE(stereo);
    EXPECT_EQ(stereo->sampleRate(), 44100);
    EXPECT_EQ(stereo->channels(), 2);
    EXPECT_EQ(stereo->durationFrames(), 30000);
    std::vector<float> block(2 * 4096);
    int64_t frames = 0;
    // One flag gathers 60000 comparisons, so a fault gives one failure instead of thousands.
    bool exact = true;
    while (const int n = stereo->read(block.data(), 4096)) {
        for (int i = 0; i < n; ++i)
            exact = exact && block[size_t(2 * i)] == pvtest::rampSample(frames + i) && block[size_t(2 * i + 1)] == 0.25f;
        frames += n;
    }
    EXPECT_EQ(frames, 30000);
    EXPECT_TRUE(exact);

    auto mono = AudioFileReader::open(file("ramp.wav"), {.mono = true});
    ASSERT_TRUE(mono);
    EXPECT_EQ(mono->channels(), 1);
    // A jump ahead, one back to the start and one to the last frame. Frame 29999 must stay last in
    // the list, because the check for the end below relies on the reader standing at frame 30000.
    // Frame 12345 gives (0.01177 + 0.25) / 2, about 0.1309.
    for (const int64_t at : {int64_t(12345), int64_t(0), int64_t(29999)}) {
        mono->seek(at);
        float sample = -1;
        ASSERT_EQ(mono->read(&sample, 1), 1) << at;
        EXPECT_FLOAT_EQ(sample, (pvtest::rampSample(at) + 0.25f) / 2) << at;
    }
    EXPECT_EQ(mono->read(block.data(), 10), 0);  // the end
}

TEST_F(AudioFileReaderTest, SixteenBitSamplesMatchAcrossContainersAndSeeks) {
    const AudioFileReader::Options options{.format = AudioFileReader::SampleFormat::Int16, .mono = true};
    auto wav = AudioFileReader::open(file("tone.wav"), options);
    auto flac = AudioFileReader::open(file("tone.flac"), options);
    ASSERT_TRUE(wav && flac);
    const auto whole = readAll(*wav);
    EXPECT_EQ(whole.size(), 3u * 44100);
    EXPECT_EQ(readAll(*flac), whole);
    // The FLAC reader stands at its end after readAll, so these go back, back again and forward.
    // The output is mono, so frame `at` is also index `at` in `whole`.
    for (const int64_t at : {int64_t(100000), int64_t(7), int64_t(50000)}) {
        flac->seek(at);
        std::vector<int16_t> got(500);
        ASSERT_EQ(flac->read(got.data(), 500), 500) << at;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + at)) << at;
    }
}

TEST_F(AudioFileReaderTest, BadFilesFailOrReadWhatTheyHold) {
    std::ofstream(file("text.wav")) << "not a sound file at all\n";
    std::ofstream(file("empty.wav")).flush();
    pvtest::writeMovie(file("silent.mov"), {.seconds = 1.0, .audio = false});
    for (const char* name : {"text.wav", "empty.wav", "silent.mov", "missing.wav"}) {
        // Declared anew for each file, so an error from the one before cannot satisfy the check.
        std::shared_ptr<platform::Error> error;
        EXPECT_FALSE(AudioFileReader::open(file(name), {}, &error)) << name;
        ASSERT_TRUE(error) << name;
        EXPECT_FALSE(error->localizedDescription().empty()) << name;
    }

    // A header that claims an hour of sound over one second.
    pvtest::writeWAV(file("lying.wav"), {.seconds = 1.0, .sampleRate = 8000, .channels = 1});
    {
        // Opening for both reading and writing keeps the contents; writing alone would empty the
        // file. The inner scope closes the stream, so the changed header is on disk before the
        // reader opens it.
        std::fstream lying(file("lying.wav"), std::ios::in | std::ios::out | std::ios::binary);
        const uint32_t claimed = 8000u * 2u * 3600u;
        // Byte 40 holds the size of the data in a plain 44-byte WAV header.
        lying.seekp(40);
        lying.write(reinterpret_cast<const char*>(&claimed), 4);
    }
    auto reader = AudioFileReader::open(file("lying.wav"), {.format = AudioFileReader::SampleFormat::Int16});
    ASSERT_TRUE(reader);
    EXPECT_EQ(readAll(*reader).size(), 8000u);
    // Frame 14400000 of the 28800000 claimed, where only 8000 exist.
    reader->seek(int64_t(8000) * 1800);  // inside the claim, past the data
    int16_t sample;
    EXPECT_EQ(reader->read(&sample, 1), 0);
}

}  // namespace
