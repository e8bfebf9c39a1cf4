// MediaAsset: track durations, natural size, rotation and frame rate of files our fixtures write;
// the playable rule; and the refusals: no FIFO, folder, device, text, playlist, broken file or
// timed-out open gets through, and FFmpeg's complaints land in the log, not on stderr.
#include <Platform/media/MediaAsset.h>
#include <Platform/media/MediaError.h>

#include <tests/support/LogCapture.h>
#include <tests/support/MediaFixtures.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

using platform::media::MediaAsset;
using platform::media::MediaTrack;

namespace {

// One set of media files, written once per suite, serves all the tests: plain and float WAVs,
// movies with a turn, with wide pixels or without one of the tracks, and two that have no usable
// decoder. Each test opens them by name through open() and compares the asset with what the
// fixture was asked to write. The tests share the folder and some add files of their own, so names
// must stay distinct. Expected sizes, rates and lengths rest on the defaults of the movie writer:
// 320 x 240, 30 frames a second, two seconds.
class MediaAssetTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new pvtest::TemporaryDirectory;
        pvtest::writeWAV(file("tone.wav"), {.seconds = 2.5, .sampleRate = 44100});
        pvtest::writeWAV(file("float.wav"), {.seconds = 1.0, .sampleRate = 48000, .channels = 1, .floatSamples = true});
        pvtest::writeWAV(file("long.wav"), {.seconds = 20.0, .sampleRate = 8000, .channels = 1});
        pvtest::writeWAV(file("unknown-tag.wav"), {.seconds = 1.0, .formatTag = 0x7777});
        pvtest::writeMovie(file("movie.mov"), {});
        pvtest::writeMovie(file("turned.mov"), {.seconds = 1.0, .rotation = 90});
        pvtest::writeMovie(file("wide-pixels.mov"), {.seconds = 1.0, .sampleAspectNum = 2, .audio = false});
        pvtest::writeMovie(file("sound.m4a"), {.seconds = 3.0, .video = false});
        // 700 frames with a keyframe interval of 1000, so no second keyframe is due before the
        // end. A late poster frame must then be decoded all the way from the start.
        pvtest::writeMovie(file("long-gop.mov"), {.seconds = 7.0, .width = 64, .height = 48, .framesPerSecond = 100,
                                                  .keyframeInterval = 1000, .audio = false});
        pvtest::writeMovie(file("zzzz.mov"), {.seconds = 1.0});
        // Renames the video's codec tag inside the finished movie, leaving the container readable
        // but the video without a decoder. The count is asserted because an unchanged file would
        // still play and test nothing.
        ASSERT_GE(pvtest::replaceBytes(file("zzzz.mov"), "avc1", "zzzz"), 1u);
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    static std::string file(const std::string& name) { return (*folder / name).string(); }

    // For files that must open. A failure is recorded with the error's text but does not stop the
    // test, and the result is then null.
    static std::shared_ptr<MediaAsset> open(const std::string& name) {
        std::shared_ptr<platform::Error> error;
        auto asset = MediaAsset::open(file(name), &error);
        EXPECT_TRUE(asset) << name << ": " << (error ? error->description() : "");
        return asset;
    }

    static pvtest::TemporaryDirectory* folder;
};

pvtest::TemporaryDirectory* MediaAssetTest::folder = nullptr;

TEST_F(MediaAssetTest, TrackDurationsAreTheEndsOfTheirTimeRanges) {
    struct Case {
        const char* name;
        bool video;
        double expected;
        double tolerance;
    } cases[] = {
        {"tone.wav", false, 2.5, 0.0},
        {"float.wav", false, 1.0, 0.0},
        {"long.wav", false, 20.0, 0.0},
        {"sound.m4a", false, 3.0, 0.05},
        {"movie.mov", true, 2.0, 1.0 / 30},
        {"movie.mov", false, 2.0, 0.05},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto asset = open(c.name);
        ASSERT_TRUE(asset);
        const auto& track = c.video ? asset->firstVideoTrack() : asset->firstAudioTrack();
        ASSERT_TRUE(track);
        // A tolerance of 0 marks the WAVs, whose length follows exactly from their sample count.
        // Compressed sound comes in blocks of samples, so it gets 0.05 s, and video gets one
        // frame.
        if (c.tolerance == 0) EXPECT_DOUBLE_EQ(track->end(), c.expected);
        else EXPECT_NEAR(track->end(), c.expected, c.tolerance);
        EXPECT_GT(asset->duration(), 0.0);
    }
    auto sound = open("sound.m4a");
    EXPECT_FALSE(sound->firstVideoTrack());
    EXPECT_EQ(sound->firstAudioTrack()->sampleRate, 44100);
    EXPECT_EQ(sound->firstAudioTrack()->channels, 2);
}

// The natural size counts the shape of the pixels but not the rotation: 320 stored columns of 2:1
// pixels give 640, while the turned movie stays 320 x 240 and reports its 90 degrees separately.
TEST_F(MediaAssetTest, VideoTracksGiveNaturalSizeRotationAndRate) {
    struct Case {
        const char* name;
        platform::Size size;
        double rotation;
    } cases[] = {
        {"movie.mov", {320, 240}, 0},
        {"turned.mov", {320, 240}, 90},       // the size is before the turn
        {"wide-pixels.mov", {640, 240}, 0},   // 2:1 pixels
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto asset = open(c.name);
        ASSERT_TRUE(asset && asset->firstVideoTrack());
        const MediaTrack& video = *asset->firstVideoTrack();
        EXPECT_EQ(video.naturalSize, c.size);
        EXPECT_DOUBLE_EQ(video.rotation, c.rotation);
        EXPECT_EQ(video.frameRate, (platform::media::Rational{30, 1}));
        EXPECT_GT(video.timeBase.den, 0);
        EXPECT_EQ(video.codecName, "h264");
    }
    const auto turned = open("turned.mov")->firstVideoTrack()->displayMatrix;
    // A quarter turn has cosine 0 and sine 1 or -1. The absolute value leaves the direction of the
    // turn open.
    EXPECT_NEAR(turned[0], 0.0, 1e-6);
    EXPECT_NEAR(std::abs(turned[1]), 1.0, 1e-6);
}

TEST_F(MediaAssetTest, PlayableWhenEveryAudioAndVideoStreamHasADecoder) {
    struct Case {
        const char* name;
        bool playable;
    } cases[] = {
        {"tone.wav", true}, {"float.wav", true}, {"sound.m4a", true}, {"movie.mov", true},
        {"unknown-tag.wav", false},  // format tag 0x7777: no decoder
        {"zzzz.mov", false},         // its video reads 'zzzz'; the sound alone does not make it playable
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto asset = open(c.name);
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->isPlayable(), c.playable);
    }
    // The undecodable movie still opens and lists its video with the right length, so a caller can
    // tell which track is at fault.
    auto broken = open("zzzz.mov");
    ASSERT_TRUE(broken->firstVideoTrack());
    EXPECT_FALSE(broken->firstVideoTrack()->decodable);
    EXPECT_TRUE(broken->firstAudioTrack()->decodable);
    EXPECT_NEAR(broken->firstVideoTrack()->end(), 1.0, 1.0 / 30);
}

// The expected frame is the one on show at the time: 1.51 x 30 = 45.3 gives frame 45, the same as
// 1.5. The picture is turned first and then scaled to fit the box: 320 x 240 shrinks by 0.8 to 256
// x 192, the turned one becomes 192 x 256, and 640 x 240 shrinks by 0.4 to 256 x 96. A box of 0 x
// 0 leaves the size as it is. In the long movie 6.9 s is frame 690, but the limit stops at frame
// 599, which the bars show as 599 - 512 = 87.
TEST_F(MediaAssetTest, PosterFramesShowTheFrameAtTheTimeTurnedAndFitted) {
    struct Case {
        const char* name;
        double time;
        platform::Size box;
        size_t width, height;
        int frame;  // modulo 256, as the bars show it
    } cases[] = {
        {"movie.mov", 1.5, {256, 256}, 256, 192, 45},
        {"movie.mov", 0.0, {256, 256}, 256, 192, 0},
        {"movie.mov", 1.51, {256, 256}, 256, 192, 45},
        {"movie.mov", 9.0, {256, 256}, 256, 192, 59},  // past the end: the last frame
        {"movie.mov", 1.0, {1000, 1000}, 320, 240, 30},  // never enlarged
        {"turned.mov", 0.5, {256, 256}, 192, 256, 15},
        {"wide-pixels.mov", 0.5, {256, 256}, 256, 96, 15},
        {"long-gop.mov", 6.9, {0, 0}, 64, 48, 599 % 256},  // at most 600 frames from the keyframe
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.time));
        auto asset = open(c.name);
        ASSERT_TRUE(asset);
        std::shared_ptr<platform::Error> error;
        auto image = asset->posterFrame(c.time, c.box, &error);
        ASSERT_TRUE(image) << (error ? error->description() : "");
        EXPECT_EQ(image->width(), c.width);
        EXPECT_EQ(image->height(), c.height);
        EXPECT_EQ(image->format(), platform::image::PixelFormat::ARGB);
        EXPECT_EQ(image->pixels()[0], 255);  // opaque
        // The rotation is passed along because the bars that encode the number are turned together
        // with the picture.
        EXPECT_EQ(pvtest::frameNumberInPixels(image->pixels(), image->width(), image->height(), image->rowBytes(),
                                              int(asset->firstVideoTrack()->rotation)),
                  c.frame);
    }
    // No video track and a video track without a decoder give the caller the same error code.
    for (const char* name : {"tone.wav", "zzzz.mov"}) {
        std::shared_ptr<platform::Error> error;
        EXPECT_FALSE(open(name)->posterFrame(0, {256, 256}, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), platform::media::MediaErrorNoVideo);
    }
}

TEST_F(MediaAssetTest, RefusesWhatIsNotAPlayableRegularFileAtOnce) {
    using namespace platform::media;
    // Nobody ever writes to this pipe, so an ordinary blocking open for reading would hang the
    // test instead of failing it.
    const auto fifo = *folder / "pipe.mov";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directories(*folder / "folder.mov");
    std::ofstream(*folder / "notes.txt") << "These are plain words, not a movie.\n";
    // A playlist named like a movie must not make FFmpeg read the files it lists.
    std::ofstream(*folder / "playlist.mov") << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nfile://"
                                            << file("movie.mov") << "\n#EXT-X-ENDLIST\n";
    // The same trap in the format of FFmpeg's concat script. The movie it names is a good one, so
    // following the list would open successfully and show up as a failure here.
    std::ofstream(*folder / "list.mov") << "ffconcat version 1.0\nfile '" << file("movie.mov") << "'\n";
    {
        // The first 1024 bytes of a good movie: it begins like one, but the rest is gone.
        std::ifstream in(file("movie.mov"), std::ios::binary);
        std::string head(1024, '\0');
        in.read(head.data(), std::streamsize(head.size()));
        std::ofstream(*folder / "truncated.mov", std::ios::binary) << head;
    }
    {
        // The fixed seed gives the same bytes on every run, so a failure can be repeated.
        std::mt19937 random(1234);
        std::string garbage(64 * 1024, '\0');
        for (auto& byte : garbage) byte = char(random());
        std::ofstream(*folder / "garbage.mov", std::ios::binary) << garbage;
    }
    struct Case {
        std::string path;
        long code;
    } cases[] = {
        {fifo.string(), MediaErrorNotRegularFile},
        {file("folder.mov"), MediaErrorNotRegularFile},
        {"/dev/zero", MediaErrorNotRegularFile},
        {file("missing.mov"), ENOENT},
        {file("notes.txt"), MediaErrorUnrecognized},
        {file("playlist.mov"), MediaErrorUnrecognized},
        {file("list.mov"), MediaErrorUnrecognized},
        {file("truncated.mov"), MediaErrorUnrecognized},
        {file("garbage.mov"), MediaErrorUnrecognized},
    };
    // A missing file reports the system's errno value, while the other refusals carry codes of the
    // media library. The codes also separate what is refused for its kind of file from what is
    // refused for its contents.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::shared_ptr<platform::Error> error;
        EXPECT_FALSE(MediaAsset::open(c.path, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code) << error->description();
    }

    std::shared_ptr<platform::Error> error;
    // The movie is a good one and opens in other tests, so only the deadline, already over at the
    // start, can refuse it.
    EXPECT_FALSE(MediaAsset::open(file("movie.mov"), {.deadline = std::chrono::nanoseconds(0)}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kMediaErrorDomain);
    EXPECT_EQ(error->code(), MediaErrorTimedOut);
}

// Standard error is redirected at the level of the file descriptor, which also catches what a C
// library writes directly and not just what goes through C++ streams. The original descriptor is
// kept in `saved` and put back before the results are checked, or the output of later tests would
// vanish into the file.
TEST_F(MediaAssetTest, FFmpegComplaintsGoToTheLogNotToStandardError) {
    const auto captured = *folder / "stderr.txt";
    const int saved = ::dup(STDERR_FILENO);
    const int sink = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Checked before the redirection, so that leaving the test here keeps standard error as it
    // was.
    ASSERT_GE(sink, 0);
    ::dup2(sink, STDERR_FILENO);
    // Carries the answer out of the scope below, since the capture ends with it.
    bool logged;
    {
        pvtest::LogCapture log;
        // The host lies under a top-level name reserved never to resolve, so the test does not
        // depend on a network.
        std::ofstream(*folder / "playlist2.mov") << "#EXTM3U\n#EXTINF:10,\nhttp://example.invalid/a.ts\n";
        EXPECT_FALSE(MediaAsset::open(file("playlist2.mov")));
        logged = log.contains("FFmpeg: ");
    }
    // Pushes out any buffered text while the descriptor still points at the file; later it would
    // reach the real standard error and escape the size check.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(sink);
    EXPECT_TRUE(logged);
    EXPECT_EQ(std::filesystem::file_size(captured), 0u);
}

}  // namespace
