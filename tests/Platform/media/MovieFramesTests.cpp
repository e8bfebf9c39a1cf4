// Movie frames read for export (MovieFrameReader) and made one by one for previews
// (MovieFrameGenerator), checked by the frame number each frame shows: ranges and their first
// frame, exact time bases, pixel aspect, rotation, colours, interlaced pictures, and broken files.
#include <Platform/media/MediaError.h>
#include <Platform/media/MediaTime.h>
#include <Platform/media/MovieFrameGenerator.h>
#include <Platform/media/MovieFrameReader.h>

#include <tests/support/LogCapture.h>
#include <tests/support/MediaFixtures.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

using platform::media::MediaTime;
using platform::media::MediaTimeRange;
using platform::media::MovieFrameGenerator;
using platform::media::MovieFrameReader;

namespace {

// Reads back the number drawn into a frame. The rotation is the angle in degrees by which the
// picture was turned, so that the marks are looked for where the turn has put them; upright frames
// leave it at 0.
int frameNumber(const platform::image::Image& image, int rotation = 0) {
    return pvtest::frameNumberInPixels(image.pixels(), image.width(), image.height(), image.rowBytes(), rotation);
}

// The A,R,G,B bytes at a point given as fractions of the picture's width and height.
const uint8_t* pixelAt(const platform::image::Image& image, double u, double v) {
    // The clamp keeps u = 1.0 inside the picture: with a width of 320 the product is column 320,
    // one past the last, and becomes 319.
    const size_t x = std::min(image.width() - 1, size_t(u * double(image.width())));
    const size_t y = std::min(image.height() - 1, size_t(v * double(image.height())));
    return image.pixels() + y * image.rowBytes() + x * 4;
}

// The movies are written once and shared by the tests of the suite, so a test that needs a damaged
// file makes its own copy and leaves the shared one whole.
class MovieFramesTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Has to come first: file() dereferences this pointer for each path below.
        folder = new pvtest::TemporaryDirectory;
        pvtest::writeMovie(file("movie.mov"), {});
        // A frame lasts 1001 ticks of 1/30000 s, a length no whole number of milliseconds can
        // express.
        pvtest::writeMovie(file("ntsc.mov"), {.framesPerSecond = 30000, .frameRateDen = 1001, .timescale = 30000,
                                              .audio = false});
        // 25/2 is 12.5 frames a second, so at 600 ticks a second a frame lasts 600 * 2 / 25 = 48
        // ticks.
        pvtest::writeMovie(file("slow.mov"), {.framesPerSecond = 25, .frameRateDen = 2, .timescale = 600, .audio = false});
        pvtest::writeMovie(file("turned.mov"), {.rotation = 90, .audio = false});
        pvtest::writeMovie(file("wide-pixels.mov"), {.seconds = 1.0, .sampleAspectNum = 2, .audio = false});
        pvtest::writeMovie(file("interlaced.mov"), {.seconds = 1.0, .interlaced = true, .audio = false});
        // The index stands before the picture data here, so a copy that is cut short or damaged
        // further back can still be opened.
        pvtest::writeMovie(file("front-index.mov"), {.indexInFront = true});
        pvtest::writeMovie(file("sound.m4a"), {.seconds = 1.0, .video = false});
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    static std::string file(const std::string& name) { return (*folder / name).string(); }

    // A copy of movie.mov cut to `fraction` of its bytes.
    static std::string truncatedCopy(const std::string& from, const std::string& name, double fraction) {
        const auto path = file(name);
        std::filesystem::copy_file(file(from), path, std::filesystem::copy_options::overwrite_existing);
        // The size is rounded down to whole bytes, and only the copy shrinks.
        std::filesystem::resize_file(path, uintmax_t(double(std::filesystem::file_size(path)) * fraction));
        return path;
    }

    // Drains the reader: the loop ends at the first null frame, which by itself does not tell why
    // reading stopped. Tests that care ask status() afterwards. Times are collected only when a
    // vector is passed, in step with the numbers.
    static std::vector<int> readAll(MovieFrameReader& reader, std::vector<MediaTime>* times = nullptr) {
        std::vector<int> numbers;
        while (auto frame = reader.nextFrame()) {
            numbers.push_back(frameNumber(*frame->image));
            if (times) times->push_back(frame->time);
        }
        return numbers;
    }

    static pvtest::TemporaryDirectory* folder;
};
pvtest::TemporaryDirectory* MovieFramesTest::folder = nullptr;

// Both ends are included: (59, 59) gives one number, and a first above the last gives none.
std::vector<int> numbersFrom(int first, int last) {
    std::vector<int> numbers;
    for (int n = first; n <= last; ++n) numbers.push_back(n);
    return numbers;
}

TEST(MediaTimeTest, ComparesExactlyAndRoundsHalfAwayFromZero) {
    EXPECT_EQ(MediaTime({1001, 30000}), MediaTime({2002, 60000}));
    // 1/30 equals 512/15360, so the right side is later by a single tick.
    EXPECT_LT(MediaTime({1, 30}), MediaTime({513, 15360}));
    // An invalid time sorts after even a huge valid one. Yet it is not less than itself, as a
    // strict ordering demands.
    EXPECT_LT(MediaTime({INT64_MAX / 2, 1}), MediaTime::invalid());
    EXPECT_FALSE(MediaTime::invalid() < MediaTime::invalid());
    // The halves 0.5, -0.5 and 1.5 become 1, -1 and 2. Rounding to even would give 0 for the first
    // two, and truncation would give 1 for the last.
    EXPECT_EQ(MediaTime({1, 2}).rescaled(1).value, 1);
    EXPECT_EQ(MediaTime({-1, 2}).rescaled(1).value, -1);
    EXPECT_EQ(MediaTime({3, 2}).rescaled(1).value, 2);
    EXPECT_EQ(MediaTime::fromSeconds(0.5, 600).value, 300);
    // -0.0025 s at 200 ticks a second is -0.5 ticks, which goes away from zero to -1.
    EXPECT_EQ(MediaTime::fromSeconds(-0.0025, 200).value, -1);
    EXPECT_FALSE(MediaTime::fromSeconds(std::nan(""), 600).isValid());
    // Starts at 1 s and lasts half a second. The end, 45/30, is already outside, so ranges that
    // follow each other share no frame.
    const MediaTimeRange range{{30, 30}, {15, 30}};
    EXPECT_TRUE(range.contains({30, 30}));
    EXPECT_FALSE(range.contains({45, 30}));
    // An invalid duration means a range without an end.
    EXPECT_TRUE(MediaTimeRange({{0, 30}, MediaTime::invalid()}).contains({1000000, 30}));
}

TEST_F(MovieFramesTest, ReaderGivesEveryFrameOfTheRangeInOrder) {
    // The end is exclusive: an end of 1 s stops at frame 29, because frame 30 begins exactly
    // there. An invalid end leaves the range open.
    struct Case {
        MediaTime start, end;
        int first, last;
    } cases[] = {
        {MediaTime::invalid(), MediaTime::invalid(), 0, 59},
        {{0, 30}, {2, 1}, 0, 59},
        {{29, 30}, {2, 1}, 29, 59},         // one frame before the in point of 1 s
        {{1, 1}, {2, 1}, 30, 59},
        {{51, 100}, {1, 1}, 15, 29},        // the frame that holds 0.51 s comes first
        {{5, 1}, MediaTime::invalid(), 59, 59},  // after the end: the last frame
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start.value << "/" << c.start.timescale);
        MediaTimeRange range{c.start, MediaTime::invalid()};
        // The subtraction needs both times on one timescale. For 29/30 to 2/1 the end becomes
        // 60/30 and the duration 31/30, which covers the 31 frames 29 to 59. The case with an
        // invalid start has an invalid end too, so its timescale is not used here.
        if (c.end.isValid()) range.duration = {c.end.rescaled(c.start.timescale).value - c.start.value, c.start.timescale};
        std::shared_ptr<platform::Error> error;
        auto reader = MovieFrameReader::open(file("movie.mov"), range, &error);
        ASSERT_TRUE(reader) << error->localizedDescription();
        EXPECT_EQ(readAll(*reader), numbersFrom(c.first, c.last));
        EXPECT_EQ(reader->status(), MovieFrameReader::Status::Completed);
    }
}

TEST_F(MovieFramesTest, ReaderKeepsTheTrackTimeBase) {
    struct Case {
        const char* name;
        MediaTime frameDuration;
        size_t frames;
    } cases[] = {{"ntsc.mov", {1001, 30000}, 60}, {"slow.mov", {48, 600}, 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = MovieFrameReader::open(file(c.name), {});
        ASSERT_TRUE(reader);
        // Checked on its own because times compare as fractions: equal times below would not show
        // that the timescale was kept.
        EXPECT_EQ(reader->track().timeBase.den, c.frameDuration.timescale);
        std::vector<MediaTime> times;
        EXPECT_EQ(readAll(*reader, &times), numbersFrom(0, int(c.frames) - 1));
        ASSERT_EQ(times.size(), c.frames);
        // Each time is an exact multiple of the frame duration, with no drift from rounding: the
        // last frame of ntsc.mov is at 59059/30000, that of slow.mov at 1152/600.
        for (size_t n = 0; n < times.size(); ++n)
            EXPECT_EQ(times[n], MediaTime({int64_t(n) * c.frameDuration.value, c.frameDuration.timescale}));
    }
}

TEST_F(MovieFramesTest, FramesShowTheirColoursAndCornerTheRightWayUp) {
    auto reader = MovieFrameReader::open(file("movie.mov"), {});
    ASSERT_TRUE(reader);
    auto frame = reader->nextFrame();
    ASSERT_TRUE(frame);
    const auto& image = *frame->image;
    EXPECT_EQ(image.width(), 320u);
    EXPECT_EQ(image.height(), 240u);
    // Byte 0 of a pixel is alpha, so red, green and blue are at 1 to 3. The tolerance of 6 leaves
    // room for lossy encoding and colour conversion.
    const uint8_t* patch = pixelAt(image, 0.5, 0.8);
    EXPECT_NEAR(patch[1], pvtest::kMoviePatchRed, 6);
    EXPECT_NEAR(patch[2], pvtest::kMoviePatchGreen, 6);
    EXPECT_NEAR(patch[3], pvtest::kMoviePatchBlue, 6);
    EXPECT_GT(pixelAt(image, 0.02, 0.02)[1], 230);  // the corner square: top left
    // A picture upside down would have the white square here.
    EXPECT_LT(pixelAt(image, 0.02, 0.98)[1], 30);
}

TEST_F(MovieFramesTest, ReaderFramesAreEncodedPixelsAndInterlacedFieldsStayApart) {
    auto wide = MovieFrameReader::open(file("wide-pixels.mov"), {});
    ASSERT_TRUE(wide);
    // The reader leaves the 320 encoded columns as they are; the 2:1 pixel shape shows only in the
    // track's natural width, 640.
    EXPECT_EQ(wide->encodedSize(), platform::Size(320, 240));
    EXPECT_EQ(wide->track().naturalSize, platform::Size(640, 240));

    // Frame 1 shows its last bar white on the top field and black on the bottom one.
    auto reader = MovieFrameReader::open(file("interlaced.mov"), {});
    ASSERT_TRUE(reader);
    // Frame 0 is read only to get past it.
    reader->nextFrame();
    auto frame = reader->nextFrame();
    ASSERT_TRUE(frame);
    const auto& image = *frame->image;
    // Row 120 is even and belongs to the top field, row 121 to the bottom one. Blending or
    // deinterlacing would bring the two rows together and fail one of the limits. An odd y would
    // swap the fields.
    const size_t x = image.width() * 15 / 16, y = image.height() / 2;
    EXPECT_GT(image.pixels()[y * image.rowBytes() + x * 4 + 1], 170);
    EXPECT_LT(image.pixels()[(y + 1) * image.rowBytes() + x * 4 + 1], 85);
}

TEST_F(MovieFramesTest, GeneratorMakesTheExactFrameForwardsAndBackwards) {
    auto generator = MovieFrameGenerator::open(file("movie.mov"));
    ASSERT_TRUE(generator);
    // One generator serves the whole list, so the order matters: it jumps back from 1.5 s to 0.2
    // s, forward to 1.0 s, then back by one frame, since 0.999 * 30 = 29.97 lies in frame 29.
    // Times outside the movie give its first or last frame.
    const std::pair<double, int> cases[] = {{1.5, 45}, {0.2, 6}, {1.0, 30}, {1.0 - 1e-3, 29}, {-1.0, 0}, {9.0, 59}};
    for (const auto& [time, number] : cases) {
        SCOPED_TRACE(time);
        auto image = generator->frameAt(time);
        ASSERT_TRUE(image);
        EXPECT_EQ(frameNumber(*image), number);
    }
}

TEST_F(MovieFramesTest, GeneratorTurnsTheFrameByTheDisplayMatrix) {
    auto generator = MovieFrameGenerator::open(file("turned.mov"));
    ASSERT_TRUE(generator);
    // A quarter turn swaps the sides: 320 by 240 becomes 240 by 320.
    EXPECT_EQ(generator->frameSize(), platform::Size(240, 320));
    auto image = generator->frameAt(0.5);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 240u);
    EXPECT_EQ(image->height(), 320u);
    EXPECT_EQ(frameNumber(*image, 90), 15);
    EXPECT_GT(pixelAt(*image, 0.98, 0.02)[1], 230);  // the top left corner, turned clockwise
    EXPECT_LT(pixelAt(*image, 0.02, 0.02)[1], 30);
}

TEST_F(MovieFramesTest, BrokenAndUnsuitableFilesAreRefusedOrReadAsFarAsTheyGo) {
    const auto zzzz = file("zzzz.mov");
    std::filesystem::copy_file(file("movie.mov"), zzzz, std::filesystem::copy_options::overwrite_existing);
    // Renames the codec tag to an unknown one. The count must be above zero, or the test would run
    // on an unchanged, playable movie.
    ASSERT_GT(pvtest::replaceBytes(zzzz, "avc1", "zzzz"), 0u);
    const auto y4m = file("huge.y4m");
    // The header announces 10000 by 10000 pixels, which in 4:2:0 take 150,000,000 bytes a frame,
    // while only 4096 follow.
    std::ofstream(y4m, std::ios::binary) << "YUV4MPEG2 W10000 H10000 F30:1 Ip A1:1 C420jpeg\nFRAME\n" << std::string(4096, '\x10');
    for (const auto& path : {zzzz, file("sound.m4a"), truncatedCopy("movie.mov", "cut-index-last.mov", 0.5), y4m}) {
        SCOPED_TRACE(path);
        std::shared_ptr<platform::Error> error;
        EXPECT_FALSE(MovieFrameReader::open(path, {}, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), platform::media::kMediaErrorDomain);
        // Cleared so that the last check sees the generator's own error and not the one left by
        // the reader.
        error.reset();
        EXPECT_FALSE(MovieFrameGenerator::open(path, &error));
        EXPECT_TRUE(error);
    }

    // With the index in front, a cut file plays what it holds.
    auto reader = MovieFrameReader::open(truncatedCopy("front-index.mov", "cut-index-first.mov", 0.5), {});
    ASSERT_TRUE(reader);
    const auto numbers = readAll(*reader);
    EXPECT_EQ(reader->status(), MovieFrameReader::Status::Completed);
    // Stops the test before front() is called on an empty vector. The upper limit of 60 shows that
    // the cut really cost frames.
    ASSERT_GT(numbers.size(), 5u);
    EXPECT_LT(numbers.size(), 60u);
    EXPECT_EQ(numbers.front(), 0);
}

TEST_F(MovieFramesTest, GarbageInsideIsSkipped) {
    const auto path = file("garbage.mov");
    std::filesystem::copy_file(file("front-index.mov"), path, std::filesystem::copy_options::overwrite_existing);
    {
        // Opening for both reading and writing keeps the contents; writing alone would empty the
        // file. The enclosing block closes the stream, so the bytes are on file before the reader
        // opens it.
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        const auto size = std::filesystem::file_size(path);
        // Starts six tenths into the file, well behind the index, so the damage falls on the media
        // data and the frames before it stay readable.
        out.seekp(std::streamoff(size * 6 / 10));
        // A fixed seed repeats the same garbage on each run with the same C library.
        std::srand(7);
        for (int i = 0; i < 3000; ++i) out.put(char(std::rand()));
    }
    // Has to exist before the movie is read, because the last check expects the decoding
    // complaints in it.
    pvtest::LogCapture log;
    auto reader = MovieFrameReader::open(path, {});
    ASSERT_TRUE(reader);
    const auto numbers = readAll(*reader);
    EXPECT_EQ(reader->status(), MovieFrameReader::Status::Completed);
    EXPECT_GT(numbers.size(), 30u);
    EXPECT_EQ(numbers.front(), 0);
    EXPECT_FALSE(log.lines().empty());
}

}  // namespace
