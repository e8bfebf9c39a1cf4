// Desktop thumbnails: the cache's file names, which stored thumbnails count as the file's (URI,
// modification time, size), which cached size serves a wanted long side, and files that give none.
#include <Platform/image/DesktopThumbnails.h>

#include <tests/support/ImageFixtures.h>
#include <tests/support/ScopedEnvironment.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

using namespace platform;
using namespace platform::image;

namespace {

class DesktopThumbnailsTest : public testing::Test {
protected:
    void SetUp() override {
        environment.set("XDG_CACHE_HOME", (folder / "cache").string());
        movie = folder / "holiday movie.mov";
        pvtest::writeFile(movie, Data(1000, 7));
        struct stat file {};
        ASSERT_EQ(::stat(movie.c_str(), &file), 0);
        mtime = std::to_string(file.st_mtime);
    }

    std::filesystem::path thumbnailPath(const char* cacheFolder) const {
        const std::filesystem::path inFolder = folder / "cache" / "thumbnails" / cacheFolder;
        std::filesystem::create_directories(inFolder);
        return inFolder / desktopThumbnailFileName(movie.string());
    }
    std::string uri() const { return "file://" + folder.path().string() + "/holiday%20movie.mov"; }

    // Stores a thumbnail of one colour, width x height, in a cache folder with the given entries.
    void store(const char* cacheFolder, size_t width, size_t height, pvtest::Pixel colour,
               const std::vector<std::pair<std::string, std::string>>& entries) const {
        const Data png = pvtest::withPNGText(pvtest::encodePNG(*pvtest::solidImage(width, height, colour)), entries);
        pvtest::writeFile(thumbnailPath(cacheFolder), png);
    }
    void store(const char* cacheFolder, size_t side, pvtest::Pixel colour) const {
        store(cacheFolder, side, side / 2, colour, {{"Thumb::URI", uri()}, {"Thumb::MTime", mtime}});
    }

    pvtest::TemporaryDirectory folder;
    pvtest::ScopedEnvironment environment;
    std::filesystem::path movie;
    std::string mtime;
};

constexpr pvtest::Pixel kRed = {255, 255, 0, 0}, kBlue = {255, 0, 0, 255};

TEST(DesktopThumbnailNames, AreTheDigestOfTheFileURI) {
    EXPECT_EQ(desktopThumbnailFileName("/home/jens/photos/me.png"), "c6ee772d9e49320e97ec29a7eb5b1697.png");
    // The URI escapes what a URI cannot hold, so the name differs from the unescaped text's digest.
    EXPECT_NE(desktopThumbnailFileName("/tmp/a b.mov"), desktopThumbnailFileName("/tmp/a%20b.mov"));
    EXPECT_EQ(desktopThumbnailFileName("relative/me.png"), "");
    EXPECT_EQ(desktopThumbnailFileName(""), "");
}

TEST_F(DesktopThumbnailsTest, AThumbnailOfTheFileAsItIsNowServes) {
    store("large", 200, 100, kRed, {{"Thumb::URI", uri()}, {"Thumb::MTime", mtime}, {"Thumb::Size", "1000"}});
    const auto image = desktopThumbnailForFile(movie.string(), 256);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 200u);  // never enlarged
    EXPECT_EQ(image->height(), 100u);
    EXPECT_EQ(pvtest::pixelAt(*image, 100, 50), kRed);
    // A relative path names the same file.
    const std::filesystem::path working = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    EXPECT_TRUE(desktopThumbnailForFile("holiday movie.mov", 256));
    std::filesystem::current_path(working);
}

TEST_F(DesktopThumbnailsTest, AThumbnailOfAnotherFileOrAnEarlierStateDoesNot) {
    const std::string earlier = std::to_string(std::stoll(mtime) - 1);
    const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
        {{"Thumb::URI", uri()}},                                          // no modification time
        {{"Thumb::URI", uri()}, {"Thumb::MTime", earlier}},               // the file changed since
        {{"Thumb::URI", uri()}, {"Thumb::MTime", mtime + "x"}},           // not a number
        {{"Thumb::URI", uri()}, {"Thumb::MTime", mtime}, {"Thumb::Size", "999"}},
        {{"Thumb::URI", "file:///elsewhere/holiday%20movie.mov"}, {"Thumb::MTime", mtime}},
        {{"Thumb::MTime", mtime}},                                        // no URI
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        store("large", 64, 32, kRed, cases[i]);
        EXPECT_FALSE(desktopThumbnailForFile(movie.string(), 256)) << "case " << i;
    }
}

TEST_F(DesktopThumbnailsTest, TheSmallestSizeThatIsBigEnoughServesScaledDown) {
    store("normal", 128, kRed);
    store("x-large", 512, kBlue);
    auto image = desktopThumbnailForFile(movie.string(), 256);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 256u);
    EXPECT_EQ(image->height(), 128u);
    EXPECT_EQ(pvtest::pixelAt(*image, 128, 64), kBlue);
    // Without a big enough one, the largest smaller one.
    std::filesystem::remove_all(folder / "cache" / "thumbnails" / "x-large");
    image = desktopThumbnailForFile(movie.string(), 256);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 128u);
    EXPECT_EQ(pvtest::pixelAt(*image, 64, 32), kRed);
}

TEST_F(DesktopThumbnailsTest, FilesWithoutAUsableThumbnailGiveNone) {
    EXPECT_FALSE(desktopThumbnailForFile(movie.string(), 256));  // nothing cached
    const std::filesystem::path name = thumbnailPath("large");
    pvtest::writeFile(name, Data(5000, 0x89));  // not a picture
    EXPECT_FALSE(desktopThumbnailForFile(movie.string(), 256));
    // Valid entries ahead of a cut picture.
    Data cut = pvtest::withPNGText(pvtest::encodePNG(*pvtest::solidImage(64, 32, kRed)),
                                   {{"Thumb::URI", uri()}, {"Thumb::MTime", mtime}});
    cut.resize(cut.size() / 2);
    pvtest::writeFile(name, cut);
    const auto image = desktopThumbnailForFile(movie.string(), 256);
    EXPECT_TRUE(!image || image->width() == 64u);  // a partial picture at most, never a crash
    store("large", 256, kRed);
    EXPECT_TRUE(desktopThumbnailForFile(movie.string(), 256));
    EXPECT_FALSE(desktopThumbnailForFile((folder / "missing.mov").string(), 256));
    EXPECT_FALSE(desktopThumbnailForFile(folder.path().string(), 256));  // a folder
    EXPECT_FALSE(desktopThumbnailForFile("", 256));
    if (::geteuid() != 0) {  // root reads anything
        std::filesystem::permissions(movie, std::filesystem::perms::none);
        EXPECT_FALSE(desktopThumbnailForFile(movie.string(), 256));  // unreadable to the caller
    }
}

}  // namespace
