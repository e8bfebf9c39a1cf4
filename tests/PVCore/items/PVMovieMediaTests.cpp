// PVMovieMedia: a movie's properties from real files (duration and size of the first video track,
// the default duration for sound only, the playable flag, the out point lowered), the poster time,
// thumbnails at it turned and fitted, the desktop's thumbnail of a movie we cannot decode.
#include <PVCore/items/PVMovieMedia.h>

#include <PVCore/document/PVImageIO.h>

#include <Platform/image/DesktopThumbnails.h>

#include <tests/support/ImageFixtures.h>
#include <tests/support/LogCapture.h>
#include <tests/support/MediaFixtures.h>
#include <tests/support/ScopedEnvironment.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

using platform::URL;

namespace {

// The movie files are written once for the whole suite and the tests here do not change them,
// while each test gets a new helper, so durations and in and out points set in one test do not
// reach the next.
class PVMovieMediaTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new pvtest::TemporaryDirectory;
        pvtest::writeMovie(*folder / "movie.mov", {});
        pvtest::writeMovie(*folder / "turned.mov", {.seconds = 1.0, .rotation = 90});
        // Ten seconds at 5 frames a second: long enough for stored out points on both sides of the
        // movie's end.
        pvtest::writeMovie(*folder / "ten.mov", {.seconds = 10.0, .width = 64, .height = 48, .framesPerSecond = 5,
                                                 .keyframeInterval = 5, .audio = false});
        pvtest::writeMovie(*folder / "sound.m4a", {.seconds = 3.0, .video = false});
        pvtest::writeMovie(*folder / "zzzz.mov", {.seconds = 1.0});
        // The replacement has the same four-byte length as the codec tag, so the offsets in the
        // file stay valid: duration and size can still be read, but no decoder matches the track.
        pvtest::replaceBytes(*folder / "zzzz.mov", "avc1", "zzzz");
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    static URL url(const char* name) { return URL::fileURLWithPath((*folder / name).string()); }
    std::shared_ptr<PVAudioPropertiesHelper> helper = PVModelElement::make<PVAudioPropertiesHelper>();
    static pvtest::TemporaryDirectory* folder;
};

pvtest::TemporaryDirectory* PVMovieMediaTest::folder = nullptr;

TEST_F(PVMovieMediaTest, PropertiesOfMoviesAndSounds) {
    struct Case {
        const char* name;
        // The tolerance is one frame at 30 frames a second; for the sound it is 0, because the
        // default duration is taken over exactly, not the file's own 3 seconds.
        double duration, tolerance;
        // The size is the one before rotation: turned.mov reports 320 x 240 here although its
        // thumbnail stands upright.
        std::optional<platform::Size> size;
        bool compatible;
    } cases[] = {
        {"movie.mov", 2.0, 1.0 / 30, platform::Size{320, 240}, true},
        {"turned.mov", 1.0, 1.0 / 30, platform::Size{320, 240}, true},
        {"sound.m4a", 5.0, 0, std::nullopt, true},  // no video: the default slide duration
        {"zzzz.mov", 1.0, 1.0 / 30, platform::Size{320, 240}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto properties = PVMovieMedia::loadProperties(url(c.name), 5.0, *helper);
        ASSERT_TRUE(properties);
        EXPECT_NEAR(helper->duration(), c.duration, c.tolerance);
        EXPECT_EQ(properties->size, c.size);
        EXPECT_EQ(properties->compatible, c.compatible);
    }

    struct OutPoint {
        double stored, expected;
    } outPoints[] = {{12, 10}, {0, 0}, {4, 4}};
    // The movie lasts 10 seconds: a stored 12 is lowered to 10, 4 lies inside and stays, and 0,
    // which stands for the end, must not be replaced by a number.
    for (const auto& c : outPoints) {
        helper->setAtomic_outPoint(c.stored);
        PVMovieMedia::loadProperties(url("ten.mov"), 5.0, *helper);
        EXPECT_DOUBLE_EQ(helper->atomic_outPoint(), c.expected) << c.stored;
    }

    pvtest::LogCapture log;
    // A marker value: a load that fails must leave the helper as it was, so 7 has to survive both
    // calls.
    helper->setAtomic_duration(7);
    EXPECT_FALSE(PVMovieMedia::loadProperties(url("missing.mov"), 5.0, *helper));
    EXPECT_FALSE(PVMovieMedia::loadProperties(URL(), 5.0, *helper));
    EXPECT_DOUBLE_EQ(helper->duration(), 7.0);
    EXPECT_TRUE(log.contains("cannot read the movie"));
}

TEST_F(PVMovieMediaTest, ThumbnailsShowThePosterTime) {
    helper->setAtomic_duration(2.0);
    // The poster time is the middle of the played part: (0 + 2) / 2 here, (0.5 + 1.5) / 2 below.
    EXPECT_DOUBLE_EQ(PVMovieMedia::posterTime(*helper), 1.0);  // out point 0 is the end
    helper->setAtomic_inPoint(0.5);
    helper->setAtomic_outPoint(1.5);
    EXPECT_DOUBLE_EQ(PVMovieMedia::posterTime(*helper), 1.0);

    struct Case {
        const char* name;
        double time;
        size_t width, height;
        // The expected frame is the time multiplied by 30 frames a second: 1.5 gives 45, 0.5 gives
        // 15. The longer side becomes 256, so 320 x 240 gives 256 x 192, and the sides swap for
        // the turned movie.
        int rotation, frame;
    } cases[] = {{"movie.mov", 1.5, 256, 192, 0, 45}, {"turned.mov", 0.5, 192, 256, 90, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = PVMovieMedia::thumbnail(url(c.name), c.time);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), c.width);
        EXPECT_EQ(image->height(), c.height);
        EXPECT_EQ(pvtest::frameNumberInPixels(image->pixels(), image->width(), image->height(), image->rowBytes(),
                                              c.rotation),
                  c.frame);
    }
    // Corrected like the item: no green and no blue leaves only red in the white bars (frame 30
    // is 00011110: the fifth bar is white).
    auto image = PVMovieMedia::thumbnail(url("movie.mov"), 1.0);
    auto corrected = PVImageIO::colorCorrectedImage(image, 1, 0, 0, 1, 1);
    ASSERT_TRUE(corrected);
    // Middle row, four bytes a pixel. Eight bars in 256 pixels are 32 wide, so the fifth covers
    // columns 128 to 159 and 256 * 9 / 16 = 144 is its centre.
    const uint8_t* white = corrected->pixels() + (image->height() / 2) * corrected->rowBytes() + 4 * (image->width() * 9 / 16);
    // Byte 0 is alpha, so red, green and blue are bytes 1 to 3.
    EXPECT_GT(white[1], 200);
    EXPECT_LT(white[2], 30);
    EXPECT_LT(white[3], 30);
    EXPECT_FALSE(PVMovieMedia::thumbnail(url("sound.m4a"), 0));
}

}  // namespace

namespace {

// A movie we cannot decode shows the picture the desktop's thumbnail cache holds of it.
TEST_F(PVMovieMediaTest, AMovieWeCannotDecodeShowsTheDesktopsThumbnail) {
    pvtest::TemporaryDirectory cache;
    pvtest::ScopedEnvironment environment;
    // Points the thumbnail cache at an empty folder, so the user's own cache cannot supply a
    // picture and the first request must fail.
    environment.set("XDG_CACHE_HOME", cache.path().string());
    const std::string path = url("zzzz.mov").path();
    ASSERT_FALSE(PVMovieMedia::thumbnail(url("zzzz.mov"), 0.5));

    // The cached picture has to carry the movie's modification time, so it is read after the file
    // got its final contents.
    struct stat file {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    const pvtest::Pixel green = {255, 0, 255, 0};
    std::filesystem::create_directories(cache / "thumbnails" / "x-large");
    // The file name and the URI text both come from the same path string the movie is asked for
    // with; the entry would not belong to the movie otherwise.
    pvtest::writeFile(cache / "thumbnails" / "x-large" / platform::image::desktopThumbnailFileName(path),
                      pvtest::withPNGText(pvtest::encodePNG(*pvtest::solidImage(512, 384, green)),
                                          {{"Thumb::URI", "file://" + path}, {"Thumb::MTime", std::to_string(file.st_mtime)}}));
    const auto image = PVMovieMedia::thumbnail(url("zzzz.mov"), 0.5);
    ASSERT_TRUE(image);
    // The 512 x 384 picture is halved to the same 256 limit that decoded thumbnails have.
    EXPECT_EQ(image->width(), 256u);
    EXPECT_EQ(image->height(), 192u);
    EXPECT_EQ(pvtest::pixelAt(*image, 128, 96), green);
}

}  // namespace
