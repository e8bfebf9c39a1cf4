// MediaTags: the title, artist, album and web address of tagged sound files written by the
// fixtures (ID3 in MP3, the MP4 atoms of M4A), a file without tags, and a file that does not open.
#include <Platform/media/MediaTags.h>

#include <tests/support/LogCapture.h>
#include <tests/support/MediaFixtures.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using platform::media::MediaTags;

TEST(MediaTags, ReadsTheCreditsOfTaggedSound) {
    pvtest::TemporaryDirectory folder;
    const std::vector<std::pair<std::string, std::string>> tags = {
        {"title", "Blue Harbour"}, {"artist", "The Quay Band"}, {"album", "Night Tides"}};
    for (const char* name : {"song.mp3", "song.m4a"}) {
        SCOPED_TRACE(name);
        const auto path = folder / name;
        pvtest::writeMovie(path, {.seconds = 0.5, .video = false, .tags = tags});
        const auto read = MediaTags::read(path.string());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->title, "Blue Harbour");
        EXPECT_EQ(read->artists, std::vector<std::string>{"The Quay Band"});
        EXPECT_EQ(read->album, "Night Tides");
        EXPECT_TRUE(read->urls.empty());
    }

    pvtest::writeMovie(folder / "plain.mp3", {.seconds = 0.5, .video = false});
    const auto plain = MediaTags::read((folder / "plain.mp3").string());
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->title);
    EXPECT_TRUE(plain->artists.empty());

    pvtest::LogCapture log;  // FFmpeg's complaints about the text
    std::ofstream(folder / "text.mp3") << "not a sound";
    std::shared_ptr<platform::Error> error;
    EXPECT_FALSE(MediaTags::read((folder / "text.mp3").string(), &error));
    EXPECT_TRUE(error);
    EXPECT_FALSE(MediaTags::read((folder / "missing.mp3").string()));
}
