// The remembered screen: stored as the centre of its bounds, found again by that point whatever
// the order of the screen list, and gone when no screen holds the point any more.
#include <Player/PVPlayerPrefsController.h>

#include <Platform/foundation/Types.h>
#include <Platform/foundation/UserDefaults.h>

#include <gtest/gtest.h>

namespace {

using platform::display::Screen;

class PVPlayerPrefsControllerTest : public ::testing::Test {
protected:
    // The standard defaults are shared by the whole process, so a choice left by another test
    // would count as remembered here. They are cleared before and after each test.
    void SetUp() override { clearDefaults(); }
    void TearDown() override {
        platform::display::setScreenSourceForTesting({});
        clearDefaults();
    }
    static void clearDefaults() {
        for (const char* key : {"ScreenHasBeenChosen", "ScreenCenterX", "ScreenCenterY"})
            platform::UserDefaults::standard().removeObjectForKey(key);
    }
    void attach(std::vector<Screen> screens) {
        // The lambda keeps its own copy of the list, because it is called long after attach has
        // returned.
        platform::display::setScreenSourceForTesting([screens] { return screens; });
    }
    const Screen first{1, "first", platform::Rect::make(0, 0, 1920, 1080), 60};
    // Touches the right edge of the first screen but sits 100 lower: it covers x from 1920 to 3200
    // and y from 100 to 1124, with its centre at 2560, 612.
    const Screen second{2, "second", platform::Rect::make(1920, 100, 1280, 1024), 60};
};

TEST_F(PVPlayerPrefsControllerTest, TheChosenScreenIsStoredAsItsCentreAndFoundAgainAfterReordering) {
    attach({first, second});
    EXPECT_FALSE(PVPlayerPrefsController::chosenScreenIsValid());
    EXPECT_EQ(PVPlayerPrefsController::chosenScreenIndex(), platform::NotFound);

    PVPlayerPrefsController::rememberScreen(second);
    auto& defaults = platform::UserDefaults::standard();
    EXPECT_TRUE(defaults.boolForKey("ScreenHasBeenChosen"));
    EXPECT_FLOAT_EQ(defaults.floatForKey("ScreenCenterX"), 2560);
    EXPECT_FLOAT_EQ(defaults.floatForKey("ScreenCenterY"), 100 + 1024 / 2);
    EXPECT_EQ(PVPlayerPrefsController::chosenScreenIndex(), 1);

    // The same point now belongs to index 0, which a stored index of 1 would have missed.
    attach({second, first});
    EXPECT_EQ(PVPlayerPrefsController::chosenScreenIndex(), 0);
    EXPECT_EQ(PVPlayerPrefsController::chosenScreen(), second);

    // Detached: the point lies on no screen.
    attach({first});
    EXPECT_FALSE(PVPlayerPrefsController::chosenScreenIsValid());
    EXPECT_EQ(PVPlayerPrefsController::chosenScreenIndex(), platform::NotFound);
}

TEST_F(PVPlayerPrefsControllerTest, TheMainScreenIsTheFirstListedAndNothingIsRememberedWithoutScreens) {
    // With no screens there is no centre to store, so the flag must stay unset.
    attach({});
    PVPlayerPrefsController::chooseMainScreen();
    EXPECT_FALSE(platform::UserDefaults::standard().boolForKey("ScreenHasBeenChosen"));

    // The second screen is listed first, which shows that the order decides and not the position
    // at the origin.
    attach({second, first});
    PVPlayerPrefsController::chooseMainScreen();
    EXPECT_EQ(PVPlayerPrefsController::chosenScreen(), second);
}

TEST_F(PVPlayerPrefsControllerTest, ARightOrBottomEdgeBelongsToTheNextScreen) {
    // Centres land on edges only through hand-edited defaults; the shared edge must not match both.
    attach({first, second});
    auto& defaults = platform::UserDefaults::standard();
    defaults.set(platform::Value(true), "ScreenHasBeenChosen");
    // 1920 is both the right edge of the first screen and the left edge of the second, and 540
    // lies within the height of both. Only the second may match.
    defaults.set(platform::Value(1920.0f), "ScreenCenterX");
    defaults.set(platform::Value(540.0f), "ScreenCenterY");
    EXPECT_EQ(PVPlayerPrefsController::chosenScreenIndex(), 1);
    // 1080 is the bottom edge of the first screen but still inside the second, which reaches down
    // to 1124.
    defaults.set(platform::Value(1080.0f), "ScreenCenterY");
    EXPECT_EQ(PVPlayerPrefsController::chosenScreenIndex(), 1);
    // Now the point is on the bottom edge of the first screen and left of the second, so no screen
    // holds it.
    defaults.set(platform::Value(500.0f), "ScreenCenterX");
    EXPECT_EQ(PVPlayerPrefsController::chosenScreenIndex(), platform::NotFound);
}

TEST_F(PVPlayerPrefsControllerTest, OneScreenGivesNoModalChoice) {
    attach({first});
    // With a single screen the call returns at once without a result, so no modal window holds up
    // the test.
    EXPECT_EQ(PVPlayerPrefsController().showModalWindow(), std::nullopt);
}

}  // namespace
