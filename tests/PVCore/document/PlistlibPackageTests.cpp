// Interoperability of the package format with an independent writer and reader: Python's plistlib
// writes a show holding every key of every model class (tests/support/make_plistlib_package.py),
// in XML and in binary; we read it without repairing or reloading anything, and what our writer
// makes of it reads back in plistlib unchanged (but the build number and the language).
#include <PVCore/document/PVDocument.h>
#include <PVCore/items/PVAudioItem.h>
#include <PVCore/items/PVMovieItem.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/items/PVTitleItem.h>
#include <PVCore/model/PVSettings.h>

#include <tests/PVCore/document/DocumentTestSupport.h>
#include <tests/support/ImageFixtures.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Runs the command; its exit status, and its output through `output`.
int run(const std::string& command, std::string* output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output->append(buffer.data(), n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PlistlibPackages : public pvtest::CacheHomeTest, public testing::WithParamInterface<const char*> {
protected:
    static std::string script() { return (pvtest::sourceDir() / "tests/support/make_plistlib_package.py").string(); }
    // Our writer's model of the document, written to `name` in the scratch folder, reads in plistlib
    // as the package's own Slideshow.plist.
    void expectWrittenBackUnchanged(PVDocument& document, const fs::path& package, const std::string& name) {
        const auto written = document.dataForDataModelOfType(kPictorelloSlideshowUTI);
        ASSERT_TRUE(written);
        const fs::path ours = scratch / name;
        pvtest::writeFile(ours, *written);
        std::string output;
        EXPECT_EQ(run("python3 " + script() + " compare " + (package / "Slideshow.plist").string() + " " + ours.string(),
                      &output),
                  0)
            << output;
    }
};

TEST_P(PlistlibPackages, ReadWithoutRepairsAndWrittenBackUnchanged) {
    const std::string format = GetParam();
    const fs::path package = scratch / ("Plistlib-" + format + ".pvs");
    std::string output;
    ASSERT_EQ(run("python3 " + script() + " write " + package.string() + " --format " + format, &output), 0) << output;

    std::shared_ptr<platform::Error> error;
    auto document = PVDocument::makeWithContentsOfURL(platform::URL::fileURLWithPath(package.string()),
                                                      kPictorelloSlideshowUTI, &error);
    ASSERT_NE(document, nullptr) << (error ? error->description() : "");
    EXPECT_FALSE(document->repairedTiming());
    EXPECT_FALSE(document->repairedLayout());
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(document->languageCode(), "de");
    EXPECT_EQ(document->settings()->width(), 1920);
    ASSERT_EQ(document->countOfSlides(), 3u);
    ASSERT_EQ(document->countOfMovieItems(), 1u);
    ASSERT_EQ(document->countOfAudioItems(), 1u);
    // The stored media properties count as loaded: nothing is read again.
    const auto movie = std::static_pointer_cast<PVMovieItem>(document->objectInMovieItemsAtIndex(0));
    const auto audio = std::static_pointer_cast<PVAudioItem>(document->objectInAudioItemsAtIndex(0));
    EXPECT_EQ(movie->asyncPropertiesRequestCount(), 1u);
    EXPECT_EQ(audio->asyncPropertiesRequestCount(), 1u);
    EXPECT_EQ(movie->atomic_size(), platform::Size(640, 360));
    EXPECT_DOUBLE_EQ(audio->atomic_duration(), 12.0);
    EXPECT_EQ(audio->tag(), PVAudioTrackMusic);
    EXPECT_NE(audio->volumeEnvelope(), nullptr);
    const auto title = std::static_pointer_cast<PVTitleItem>(document->objectInTitleItemsAtIndex(0));
    EXPECT_EQ(title->string(), "Plistlib");
    EXPECT_FALSE(title->dataIsIncomplete());

    expectWrittenBackUnchanged(*document, package, "ours-" + format + ".plist");
}

// A show long enough that its slides are read in runs on several threads: pictures, titles, music
// and movies, each read as a reading in order reads it, so the show is written back unchanged.
TEST_P(PlistlibPackages, ALongShowIsReadWhole) {
    const std::string format = GetParam();
    const fs::path package = scratch / ("Long-" + format + ".pvs");
    std::string output;
    ASSERT_EQ(run("python3 " + script() + " write " + package.string() + " --format " + format + " --slides 160", &output),
              0)
        << output;
    std::shared_ptr<platform::Error> error;
    auto document = PVDocument::makeWithContentsOfURL(platform::URL::fileURLWithPath(package.string()),
                                                      kPictorelloSlideshowUTI, &error);
    ASSERT_NE(document, nullptr) << (error ? error->description() : "");
    EXPECT_EQ(document->countOfSlides(), 160u);
    EXPECT_EQ(document->countOfImageItems(), 54u);  // every third slide
    EXPECT_EQ(document->countOfTitleItems(), 8u);
    EXPECT_EQ(document->countOfAudioItems(), 4u);
    EXPECT_EQ(document->countOfMovieItems(), 2u);
    EXPECT_FALSE(document->repairedTiming());
    expectWrittenBackUnchanged(*document, package, "ours-long-" + format + ".plist");
}

INSTANTIATE_TEST_SUITE_P(Formats, PlistlibPackages, testing::Values("xml", "binary"));

}  // namespace
