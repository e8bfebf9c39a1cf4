// The player's rules and its opening steps, without a display (an error's alert box then only goes
// to stderr).
#include <Player/PVPlayer.h>

#include <PVCore/document/PVDocument.h>
#include <tests/support/PackageBuilder.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace {

TEST(PVPlayerRules, FrameRateIsTheRefreshRateRoundedHalfUp) {
    const std::pair<double, double> cases[] = {{59.94, 60}, {74.5, 75}, {0, 60}, {-1, 60}, {50, 50}, {119.88, 120}};
    for (auto [hertz, rate] : cases) EXPECT_EQ(PVPlayer::frameRateForRefreshRate(hertz), rate) << hertz;
}

TEST(PVPlayerRules, StagesLargerThanTheScreenShrinkOthersStay) {
    struct Case {
        platform::Size screen, stage;
        double factor;
    };
    const Case cases[] = {
        {{1920, 1080}, {2560, 1440}, 0.75},
        {{1920, 1080}, {1280, 720}, 1},
        {{1920, 1080}, {1920, 2160}, 0.5},
        {{1024, 768}, {0, 0}, 1},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(PVPlayer::stageShrinkFactor(c.screen, c.stage), c.factor) << c.stage.width << "x" << c.stage.height;
}

class PVPlayerOpening : public ::testing::Test {
protected:
    std::string writeShow(const std::string& name, int slides) {
        std::filesystem::path package = folder / name;
        pvtest::PackageBuilder show(package);
        for (int i = 0; i < slides; ++i) show.addSlide({.duration = 1.5});
        EXPECT_FALSE(show.save());
        return package.string();
    }
    pvtest::TemporaryDirectory folder;
};

TEST_F(PVPlayerOpening, StatusesOfTheOpeningStep) {
    std::string good = writeShow("Good.pvs", 2);
    std::string empty = writeShow("Empty.pvs", 0);
    std::filesystem::path corrupt = folder / "Corrupt.pvs";
    pvtest::PackageBuilder::writeRawPlist(corrupt, std::string("<?xml version=\"1.0\"?><plist><dict><key>"));
    std::ofstream(folder / "notes.txt") << "not a show";
    struct Case {
        std::optional<std::string> path;
        int status;
    };
    const Case cases[] = {
        {good, PVPlayer::kNoErr},
        {std::nullopt, PVPlayer::kBadParameter},
        {(folder / "notes.txt").string(), PVPlayer::kBadParameter},
        {empty, PVPlayer::kBadParameter},
        {corrupt.string(), PVPlayer::kFileNotFound},
        {(folder / "Missing.pvs").string(), PVPlayer::kFileNotFound},
    };
    for (const Case& c : cases) {
        auto player = std::make_shared<PVPlayer>(folder.path(), c.path);
        EXPECT_EQ(player->openDocumentWithPath(c.path), c.status) << c.path.value_or("(none)");
        EXPECT_EQ(player->document() != nullptr, c.status == PVPlayer::kNoErr) << c.path.value_or("(none)");
    }
}

TEST_F(PVPlayerOpening, AnEmbeddedShowNeedsItsFilesFolderAndPlist) {
    std::filesystem::path bundle = writeShow("Bundle", 2);
    EXPECT_EQ(std::make_shared<PVPlayer>(bundle, std::nullopt)->openEmbeddedPackage(), PVPlayer::kNoErr);
    std::filesystem::remove_all(bundle / "Files");
    EXPECT_EQ(std::make_shared<PVPlayer>(bundle, std::nullopt)->openEmbeddedPackage(), PVPlayer::kFileNotFound);
    EXPECT_EQ(std::make_shared<PVPlayer>(folder / "nowhere", std::nullopt)->openEmbeddedPackage(),
              PVPlayer::kFileNotFound);
}

}  // namespace
