// The player's rules and its opening steps, without a display (an error's alert box then only goes
// to stderr).
#include <Player/PVPlayer.h>

#include <PVCore/document/PVDocument.h>
#include <tests/support/LogCapture.h>
#include <tests/support/ManualMainClock.h>
#include <tests/support/PackageBuilder.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace {

// 74.5 is the row that tells half-up from rounding to even, which would give 74. A rate of zero or
// below, as from a display that reports none, falls back to 60 instead of being rounded.
TEST(PVPlayerRules, FrameRateIsTheRefreshRateRoundedHalfUp) {
    const std::pair<double, double> cases[] = {{59.94, 60}, {74.5, 75}, {0, 60}, {-1, 60}, {50, 50}, {119.88, 120}};
    for (auto [hertz, rate] : cases) EXPECT_EQ(PVPlayer::frameRateForRefreshRate(hertz), rate) << hertz;
}

TEST(PVPlayerRules, StagesLargerThanTheScreenShrinkOthersStay) {
    struct Case {
        platform::Size screen, stage;
        double factor;
    };
    // The factor is the smaller of the width and height ratios, capped at 1. A 2560 x 1440 stage
    // gives 1920 / 2560 = 0.75; a 1920 x 2160 stage fits in width but needs 1080 / 2160 = 0.5. A 0
    // x 0 stage must give 1, not a division by zero.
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
    // Zero slides still saves a package, one that can be read but has nothing to play. save()
    // returns an error that tests false on success, hence EXPECT_FALSE.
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
    // The plist breaks off inside a key, so the file exists but cannot be parsed.
    pvtest::PackageBuilder::writeRawPlist(corrupt, std::string("<?xml version=\"1.0\"?><plist><dict><key>"));
    std::ofstream(folder / "notes.txt") << "not a show";
    struct Case {
        std::optional<std::string> path;
        int status;
    };
    // A show that cannot be read gets the same status as one that does not exist; a wrong kind of
    // file, no path and a show without slides are bad parameters.
    const Case cases[] = {
        {good, PVPlayer::kNoErr},
        {std::nullopt, PVPlayer::kBadParameter},
        {(folder / "notes.txt").string(), PVPlayer::kBadParameter},
        {empty, PVPlayer::kBadParameter},
        {corrupt.string(), PVPlayer::kFileNotFound},
        {(folder / "Missing.pvs").string(), PVPlayer::kFileNotFound},
    };
    for (const Case& c : cases) {
        // A new player for each row, so a document opened by the first row cannot satisfy a later
        // check.
        auto player = std::make_shared<PVPlayer>(folder.path(), c.path);
        EXPECT_EQ(player->openDocumentWithPath(c.path), c.status) << c.path.value_or("(none)");
        // A failed opening must leave no document behind, even for the empty show, whose plist is
        // readable.
        EXPECT_EQ(player->document() != nullptr, c.status == PVPlayer::kNoErr) << c.path.value_or("(none)");
    }
}

TEST_F(PVPlayerOpening, AnEmbeddedShowNeedsItsFilesFolderAndPlist) {
    std::filesystem::path bundle = writeShow("Bundle", 2);
    EXPECT_EQ(std::make_shared<PVPlayer>(bundle, std::nullopt)->openEmbeddedPackage(), PVPlayer::kNoErr);
    // The plist stays, so the second opening fails for want of "Files" alone.
    std::filesystem::remove_all(bundle / "Files");
    EXPECT_EQ(std::make_shared<PVPlayer>(bundle, std::nullopt)->openEmbeddedPackage(), PVPlayer::kFileNotFound);
    EXPECT_EQ(std::make_shared<PVPlayer>(folder / "nowhere", std::nullopt)->openEmbeddedPackage(),
              PVPlayer::kFileNotFound);
}

}  // namespace

namespace {

// An engine that never ends its show: it records each stop and goes on playing.
class StuckEngine : public PVPlaybackEngine {
public:
    // The base class's stop() is not called, so the program can end only by a second request or
    // the time limit.
    void stop() override { ++stops; }
    int stops = 0;
};

// Quit requests on the main loop's clock: at once without a show, after the engine's fade-out
// with one, and at once for a second request or an engine that has not stopped 5 s later.
TEST(PVPlayerTermination, RequestsEndTheProgramAtOnceOrAfterTheStop) {
    struct Case {
        bool showStarted;
        int requests;
        double waited;  // seconds on the loop's clock after the requests
        int endsExpected;
    };
    // 4.9 and 5.1 lie on either side of the 5 s limit. The last row lets no time pass, so its end
    // comes from the second request itself.
    const Case cases[] = {
        {false, 1, 0, 1},
        {true, 1, 4.9, 0},
        {true, 1, 5.1, 1},
        {true, 2, 0, 1},
    };
    for (const Case& c : cases) {
        pvtest::ManualMainClock clock;
        auto document = PVDocument::make();
        auto player = std::make_shared<PVPlayer>(std::filesystem::temp_directory_path(), std::nullopt);
        int ends = 0;
        // Counts the ends in place of ending the test process.
        player->setTerminateForTesting([&](int) { ++ends; });
        player->setDidPlaySlideshowForTesting(c.showStarted);
        auto engine = PVPlaybackEngine::sharedEngineWithDocument<StuckEngine>(
            document, player, std::nullopt, std::nullopt, nullptr, nullptr, 60.0, 1.0, 0);
        ASSERT_TRUE(engine);
        for (int i = 0; i < c.requests; ++i) player->requestTermination();
        clock.advance(c.waited);
        EXPECT_EQ(ends, c.endsExpected) << "show " << c.showStarted << ", " << c.requests << " requests, "
                                        << c.waited << " s";
        // The second request does not stop the engine again, and without a started show the engine
        // is left alone although it exists.
        EXPECT_EQ(engine->stops, c.showStarted ? 1 : 0);
        // Both references go, the local one and the shared one, so the next row starts with its
        // own engine and a count of zero.
        engine.reset();
        PVPlaybackEngine::releaseSharedInstance();
    }
}

TEST_F(PVPlayerOpening, RemoteButtonsActOnTheirReleaseOnly) {
    std::string show = writeShow("Remote.pvs", 3);
    {
        pvtest::LogCapture log;
        auto player = std::make_shared<PVPlayer>(folder.path(), show);
        // Without an open document a release is logged and otherwise ignored.
        player->remoteButton(16, false);
        EXPECT_TRUE(log.contains("_document is nil"));
    }
    auto player = std::make_shared<PVPlayer>(folder.path(), show);
    ASSERT_EQ(player->openDocumentWithPath(show), PVPlayer::kNoErr);
    auto engine = PVPlaybackEngine::sharedEngineWithDocument(player->document(), nullptr, std::nullopt, std::nullopt,
                                                             nullptr, nullptr, 60, 1.0, 0);
    ASSERT_TRUE(engine);
    struct Volume {
        double from;
        int code;
        bool down;
        double to;
    };
    // Button 2 raises the volume up to 1.0 but leaves 0.0 where it is; button 4 lowers 1.0 to 0.8.
    // A press, and the codes 128 and 256, change nothing.
    const Volume volumes[] = {
        {0.9, 2, false, 1.0}, {1.0, 4, false, 0.8}, {0.0, 2, false, 0.0},
        {0.5, 2, true, 0.5},  {0.5, 128, false, 0.5}, {0.5, 256, false, 0.5},
    };
    for (const Volume& v : volumes) {
        engine->setMasterVolume(v.from);
        player->remoteButton(v.code, v.down);
        EXPECT_NEAR(PVPlaybackEngine::masterVolume(), v.to, 1e-12) << v.code << (v.down ? " down" : " up");
    }
    // The last row leaves 0.5 behind.
    engine->setMasterVolume(1.0);

    player->remoteButton(16, true);
    EXPECT_FALSE(engine->isPaused()) << "a press does nothing";
    player->remoteButton(16, false);
    EXPECT_TRUE(engine->isPaused());
    // The engine is still paused from the release of 16, which is what lets the resume show.
    player->remoteButton(32, false);
    EXPECT_FALSE(engine->isPaused()) << "a jump resumes";
    EXPECT_EQ(engine->preloadSlideIndex(), 0);
    EXPECT_TRUE(engine->requestJump());
    // Paused again, so that the resume by button 8 can be seen apart from the one by the jump.
    engine->pause();
    player->remoteButton(8, false);
    EXPECT_FALSE(engine->isPaused()) << "menu resumes, then stops";
    EXPECT_TRUE(engine->requestStop());
    PVPlaybackEngine::releaseSharedInstance();
}

}  // namespace
