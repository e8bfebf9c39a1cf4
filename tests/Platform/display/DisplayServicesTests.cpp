/*
 * Checks three display services without touching real hardware settings: gamma ramps through a
 * recording backend, screen changes through a replaced screen source, and sleep inhibition through
 * its counter. The backend, the screen source, the listeners and the counter are shared by the
 * whole process. Each test therefore puts back what it replaced or ends what it began, and the
 * inhibition test compares with the count it found.
 */
#include <Platform/display/GammaRamp.h>
#include <Platform/display/Reconfiguration.h>
#include <Platform/display/SleepInhibition.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace platform::display;
using platform::Rect;

TEST(GammaRampTest, RestoringWritesBackTheFirstRampReadFromEachDisplay) {
    auto backend = std::make_shared<RecordingGammaBackend>();
    GammaRamp original = GammaRamp::identity();
    // One entry differs from the identity ramp, so that writing back the identity instead of the
    // ramp first read would be noticed.
    original.red[255] = 0.9f;
    backend->addDisplay(3, original);
    auto previous = setGammaBackend(backend);

    GammaRamp dark{};
    EXPECT_EQ(writeGammaRamp(3, dark), kDisplaySuccess);  // remembers what the display showed first
    GammaRamp read;
    EXPECT_EQ(readGammaRamp(3, read), kDisplaySuccess);
    EXPECT_EQ(read, dark);
    // Display 4 was not added to the backend, so both reading and writing answer unsupported.
    EXPECT_EQ(readGammaRamp(4, read), kDisplayUnsupported);
    EXPECT_EQ(writeGammaRamp(4, dark), kDisplayUnsupported);

    restoreAllGammaRamps();
    EXPECT_EQ(backend->current(3), original);
    // The dark ramp and the restored one. The refused write to display 4 leaves no record.
    ASSERT_EQ(backend->writes().size(), 2u);
    EXPECT_EQ(backend->writes().back().displayID, 3u);
    setGammaBackend(previous);
}

TEST(ReconfigurationTest, ChangesBetweenTwoListsNameEachDisplayWithWhatChanged) {
    const std::vector<Screen> before = {{1, "a", Rect::make(0, 0, 1920, 1080), 60},
                                        {2, "b", Rect::make(1920, 0, 1280, 720), 60},
                                        {3, "c", Rect::make(0, 1080, 800, 600), 60},
                                        {4, "d", Rect::make(800, 1080, 800, 600), 60}};
    const std::vector<Screen> after = {{1, "a", Rect::make(0, 0, 1920, 1080), 60},     // unchanged
                                       {2, "b", Rect::make(2000, 0, 1280, 720), 60},   // moved
                                       {3, "c", Rect::make(0, 1080, 1024, 768), 75},   // new mode
                                       {5, "e", Rect::make(0, 0, 640, 480), 0}};       // 4 gone, 5 new
    // Changes come in the order of the ids, with the unchanged display 1 left out. Display 3 has a
    // new size and a new rate but is named once.
    EXPECT_EQ(screenChanges(before, after),
              (std::vector<ScreenChange>{{2, kDisplayMoved}, {3, kDisplayModeChanged}, {4, kDisplayRemoved},
                                         {5, kDisplayAdded}}));
    EXPECT_TRUE(screenChanges(before, before).empty());
}

TEST(ReconfigurationTest, ListenersHearEveryChangedDisplayBeginAndThenEndUntilRemoved) {
    std::vector<Screen> list = {{1, "a", Rect::make(0, 0, 1920, 1080), 60}, {2, "b", Rect::make(1920, 0, 800, 600), 60}};
    // The source reads the local list by reference, so editing the list and rereading acts like a
    // change of the attached displays.
    setScreenSourceForTesting([&] { return list; });
    std::vector<std::pair<DisplayID, uint32_t>> heard;
    ListenerToken token = addReconfigurationListener([&](DisplayID id, uint32_t flags) { heard.emplace_back(id, flags); });
    rereadScreens();
    EXPECT_TRUE(heard.empty()) << "nothing changed since the listener came";

    list[0].bounds.size = {1280, 1024};
    // Screen 1 shrinks from 1920 to 1280 wide, so screen 2 moves left to stay beside it. One gets
    // a new mode, the other just moves.
    list[1].bounds.origin = {1280, 0};
    rereadScreens();
    // Every changed display is announced before the first result is reported, so a listener can
    // prepare for the whole change.
    EXPECT_EQ(heard, (std::vector<std::pair<DisplayID, uint32_t>>{
                         {1, kBeginConfiguration}, {2, kBeginConfiguration}, {1, kDisplayModeChanged}, {2, kDisplayMoved}}));

    EXPECT_EQ(removeReconfigurationListener(token), kDisplaySuccess);
    EXPECT_EQ(removeReconfigurationListener(token), kDisplayBadParameter);
    // A real change, since silence after an unchanged list would not show that the listener is
    // gone.
    list.pop_back();
    heard.clear();
    rereadScreens();
    EXPECT_TRUE(heard.empty());
    // Has to happen before the test returns, because the source refers to the local list.
    setScreenSourceForTesting({});
}

TEST(SleepInhibitionTest, InhibitionsAreCountedUntilEachIsEnded) {
    size_t before = SleepInhibition::activeCount();
    uint32_t display = SleepInhibition::begin("Avoid idle sleep during playback.");
    // The same reason given twice makes two inhibitions with ids of their own, and each has to be
    // ended.
    uint32_t idle = SleepInhibition::begin("Avoid idle sleep during playback.");
    EXPECT_NE(display, 0u);
    EXPECT_NE(display, idle);
    EXPECT_EQ(SleepInhibition::activeCount(), before + 2);
    EXPECT_EQ(SleepInhibition::end(display), kDisplaySuccess);
    // Ending an id twice is refused and leaves the count alone; otherwise the last check would
    // come out one too low.
    EXPECT_EQ(SleepInhibition::end(display), kDisplayBadParameter);
    EXPECT_EQ(SleepInhibition::end(idle), kDisplaySuccess);
    EXPECT_EQ(SleepInhibition::activeCount(), before);
}
