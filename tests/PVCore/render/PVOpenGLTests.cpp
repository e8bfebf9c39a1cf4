/*
 * Checks the PVOpenGL helpers in three groups: colour arithmetic that needs no context, matrix
 * transforms on a real one, and notifications about display changes. The transform calls push onto
 * the model-view stack, so each needs its own restoreTransform. The display test replaces the
 * screen list with a local one, and a reread compares it with what was seen before. Notification
 * centre and screen source are shared by the process, so that test must undo both.
 */
#include "RenderTestSupport.h"

#include <PVCore/render/PVOpenGL.h>
#include <Platform/display/Reconfiguration.h>
#include <Platform/foundation/NotificationCenter.h>
#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

using platform::Rect;
using platform::display::Screen;

TEST(PVOpenGLTest, ColorMatrixMixesLuminanceAndFactorsBySaturation) {
    std::array<float, 16> m{};
    PVOpenGL::calculateColorMatrix(m.data(), 1, 1, 1, 0.5);
    // At saturation 0.5 the red column is half luminance, half factor: 0.5 x 0.299 + 0.5 x 1 =
    // 0.6495 in its own row, and 0.5 x 0.299 = 0.1495 in the other two.
    const std::array<float, 4> firstColumn = {0.6495f, 0.1495f, 0.1495f, 0};
    for (int row = 0; row < 4; ++row) EXPECT_NEAR(m[size_t(row)], firstColumn[size_t(row)], 1e-6) << row;
    EXPECT_EQ(m[15], 1.f);

    // Saturation 0 leaves the luminance in every channel; 1 the factors alone; alpha untouched.
    PVOpenGL::calculateColorMatrix(m.data(), 0.5, 2, 3, 0);
    // Entries run column by column as GL takes them: the column is the input channel, the row the
    // output.
    for (int row = 0; row < 3; ++row) {
        EXPECT_FLOAT_EQ(m[size_t(0 * 4 + row)], 0.299f);
        EXPECT_FLOAT_EQ(m[size_t(1 * 4 + row)], 0.587f);
        EXPECT_FLOAT_EQ(m[size_t(2 * 4 + row)], 0.114f);
    }
    PVOpenGL::calculateColorMatrix(m.data(), 0.5, 2, 3, 1);
    EXPECT_EQ(m, (std::array<float, 16>{0.5f, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1}));
}

TEST(PVOpenGLTest, LookupTableRaisesEachLevelToItsChannelsGamma) {
    std::array<uint8_t, 256 * 3> table{};
    PVOpenGL::calculateLookupTable(table.data(), 1, 2, 0.5);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(table[size_t(i * 3)], i);
    // Gamma 2 on green: 255 x (128 / 255)^2 + 0.5 = 64.75, cut to 64.
    EXPECT_EQ(table[128 * 3 + 1], 64);
    EXPECT_EQ(table[255 * 3 + 1], 255);
    EXPECT_EQ(table[64 * 3 + 2], 128);  // 255 x sqrt(64 / 255) + 0.5 = 128.2
    // A NaN gamma makes the level NaN, which must come out as 0 and not as an undefined conversion
    // to a byte.
    PVOpenGL::calculateLookupTable(table.data(), std::nan(""), -1, 1);
    EXPECT_EQ(table[10 * 3], 0);
    EXPECT_EQ(table[0 * 3 + 1], 255) << "0 to a negative power is infinite: held to the byte range";
}

TEST(PVOpenGLTest, TransformsPushTheModelViewMatrixAndRestoreTransformPopsIt) {
    auto context = pvtest::makeDisplayContext();
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(context->lockAndMakeCurrent());
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    GLint depthBefore = 0, depth = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthBefore);

    PVOpenGL::setTransform({10, 20, 2, 3, 90});
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, depthBefore + 1);
    std::array<float, 16> m{};
    glGetFloatv(GL_MODELVIEW_MATRIX, m.data());
    // Translate, then rotate 90 degrees, then scale: x goes to (0, 2), y to (-3, 0).
    const std::array<float, 16> expected = {0, 2, 0, 0, -3, 0, 0, 0, 0, 0, 1, 0, 10, 20, 0, 1};
    for (size_t i = 0; i < 16; ++i) EXPECT_NEAR(m[i], expected[i], 1e-5) << i;

    PVOpenGL::setPosition({1, 1}, 4, 0);
    glGetFloatv(GL_MODELVIEW_MATRIX, m.data());
    // The inner origin (1, 1) passes through the outer transform: x = 10 - 3 x 1 = 7. Had it
    // replaced the outer matrix, x would be 1.
    EXPECT_NEAR(m[12], 10 - 3, 1e-5) << "nested inside the first transform";
    PVOpenGL::restoreTransform();
    PVOpenGL::restoreTransform();
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, depthBefore);
    glGetFloatv(GL_MODELVIEW_MATRIX, m.data());
    EXPECT_EQ(m, (std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    context->unlock();
}

TEST(PVOpenGLTest, ReconfiguringTwoDisplaysPostsWillAndDidChangeForEachUntilCleanup) {
    std::vector<Screen> list = {{7, "left", Rect::make(0, 0, 1920, 1080), 60},
                                {8, "right", Rect::make(1920, 0, 1280, 720), 60}};
    // The source reads the list by reference, so later edits to it take effect at the next
    // rereadScreens.
    platform::display::setScreenSourceForTesting([&] { return list; });
    std::vector<std::pair<std::string, long>> posted;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto observe = [&](const char* name) {
        return center.addObserverForName(name, {}, [&](const platform::Notification& n) {
            posted.emplace_back(n.name, n.object.integerValue());
        });
    };
    auto willToken = observe(kPVDisplaysWillChangeNotification);
    auto didToken = observe(kPVDisplaysDidChangeNotification);

    // Capturing starts before prepare, so an error while registering is caught by the check after
    // the first cleanup.
    pvtest::LogCapture log;
    PVOpenGL::prepare();
    list[0].bounds.size = {1280, 1024};
    list[1].refreshRate = 75;
    platform::display::rereadScreens();
    // Order matters: both displays announce the coming change before either reports it done.
    EXPECT_EQ(posted, (std::vector<std::pair<std::string, long>>{{"PVDisplaysWillChange", 7},
                                                                 {"PVDisplaysWillChange", 8},
                                                                 {"PVDisplaysDidChange", 7},
                                                                 {"PVDisplaysDidChange", 8}}));
    EXPECT_TRUE(log.contains("PVDisplayChangeCallBack inDisplay=7"));

    PVOpenGL::cleanup();
    posted.clear();
    // Losing a display is a real change, so silence after it shows that the callback is gone.
    list.pop_back();
    platform::display::rereadScreens();
    EXPECT_TRUE(posted.empty());
    EXPECT_FALSE(log.contains("ERROR")) << "registering and removing succeeded";
    PVOpenGL::cleanup();
    EXPECT_TRUE(log.contains("ERROR -50 in CGDisplayRemoveReconfigurationCallback")) << "a second removal fails";

    // The observers and the screen source refer to locals of this test and must be removed before
    // it returns.
    center.removeObserver(willToken);
    center.removeObserver(didToken);
    platform::display::setScreenSourceForTesting({});
}
