/*
 * Draws and reads back through real GL contexts made without a window, to check how contexts are
 * locked, shared between threads and torn down. GL calls act on the context current on the calling
 * thread, so drawing sits between lockAndMakeCurrent and unlock. The clear colour, which belongs
 * to one context, tells which context is current, while pixels and textures show that work done on
 * one thread reaches another. Tests with a second thread order their steps by a Signal, a fence or
 * a join. The death tests run their bodies in a child process, since those abort or exit.
 */
#include <Platform/gl/Context.h>
#include <Platform/gl/Fence.h>
#include <tests/support/LogCapture.h>

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using platform::gl::Context;
using platform::gl::Fence;

namespace {

// Each context gets its own clear colour, which tells which one is current.
float currentClearRed() {
    std::array<float, 4> color{};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, color.data());
    return color[0];
}

// Reads from the framebuffer bound at the time, with y counted from the bottom. Channels come back
// in steps of 1/255, so only values such as 0 and 1 are exact and other colours need a tolerance.
std::array<float, 4> readPixel(int x, int y) {
    std::array<unsigned char, 4> bytes{};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    return {bytes[0] / 255.f, bytes[1] / 255.f, bytes[2] / 255.f, bytes[3] / 255.f};
}

// The pbuffer gives the context a default framebuffer, so its users can clear, draw and read
// without making a framebuffer object first. The size bounds the pixels that may be read: the
// default 4 by 4 has x and y from 0 to 3.
std::shared_ptr<Context> makePbufferContext(int width = 4, int height = 4) {
    Context::OffscreenOptions options;
    options.pbuffer = true;
    options.width = width;
    options.height = height;
    return Context::makeOffscreen(options);
}

// A step that one thread waits for and another announces.
class Signal {
public:
    void notify() {
        std::lock_guard guard(mutex_);
        set_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock guard(mutex_);
        // The predicate makes the order of the two calls irrelevant: if notify came first, wait
        // returns at once, and a spurious wake-up goes back to sleep.
        changed_.wait(guard, [&] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_ and never cleared, so one Signal announces one step, once.
    bool set_ = false;
};

}  // namespace

TEST(GLContextTest, OffscreenContextIsCompatibilityProfileWithTheRendererFeatures) {
    auto context = Context::makeOffscreen();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->maxTextureSize(), 0) << "capabilities are read at the first make-current";
    ASSERT_TRUE(context->lockAndMakeCurrent());
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_TRUE(profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT);
    glMatrixMode(GL_MODELVIEW);  // legacy state exists
    glPushMatrix();
    glPopMatrix();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    context->unlock();
    // Asked after the unlock, so the answers must not depend on the caller holding the context
    // current.
    for (const char* name : {"GL_EXT_texture_rectangle", "GL_EXT_framebuffer_object", "GL_ARB_sync"})
        EXPECT_TRUE(context->hasExtension(name)) << name;
    EXPECT_FALSE(context->hasExtension("GL_EXT_texture_rect"));  // a prefix of a name is no name
    EXPECT_GE(context->maxTextureSize(), 4096);
    EXPECT_FALSE(context->isDoubleBuffered());
}

TEST(GLContextTest, TheSoftwareRendererIsMesasSoftwareDeviceAndDraws) {
    Context::OffscreenOptions options;
    options.softwareRenderer = true;
    auto context = Context::makeOffscreen(options);
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(context->lockAndMakeCurrent());
    EXPECT_NE(context->renderer().find("llvmpipe"), std::string::npos) << context->renderer();
    GLuint fbo = 0, texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // A null pointer only allocates the 4 by 4 texture; its contents are undefined until the clear
    // below fills it.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffersEXT(1, &fbo);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture, 0);
    glClearColor(0.5f, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    std::array<float, 4> pixel = readPixel(1, 1);
    // 0.5 has no exact 8-bit value: it is stored as 127 or 128, read back as about 0.498 or 0.502.
    EXPECT_NEAR(pixel[0], 0.5, 0.01);
    EXPECT_NEAR(pixel[2], 1, 0.01);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glDeleteFramebuffersEXT(1, &fbo);
    glDeleteTextures(1, &texture);
    context->unlock();
}

TEST(GLContextTest, NestedLocksKeepTheContextCurrentUntilTheOutermostUnlock) {
    auto context = Context::makeOffscreen();
    ASSERT_NE(context, nullptr);
    for (int depth = 1; depth <= 3; ++depth) {
        EXPECT_TRUE(context->lockAndMakeCurrent());
        EXPECT_EQ(Context::current(), context.get());
    }
    // Two unlocks bring the depth from 3 to 1, and the context must stay current after both. The
    // third unlock, after the loop, is the outermost one and releases it.
    for (int depth = 3; depth > 1; --depth) {
        context->unlock();
        EXPECT_TRUE(Context::isAnyContextCurrent()) << "depth " << depth - 1;
        EXPECT_TRUE(context->isLockedByCurrentThread());
    }
    context->unlock();
    EXPECT_FALSE(Context::isAnyContextCurrent());
    EXPECT_FALSE(context->isLockedByCurrentThread());
    EXPECT_EQ(Context::current(), nullptr);

    pvtest::LogCapture log;
    context->unlock();
    EXPECT_TRUE(log.contains("unlock of a context this thread has not locked"));
}

TEST(GLContextTest, ALockHandedBetweenThreadsWaitsAndThenMakesCurrentWithoutBadAccess) {
    auto context = makePbufferContext();
    ASSERT_NE(context, nullptr);
    Signal secondIsWaiting;
    // Set before the second thread starts, so that its wait for the lock cannot be missed.
    Context::setLockWaitObserverForTesting([&](const Context&) { secondIsWaiting.notify(); });

    std::vector<std::string> events;
    std::mutex eventsMutex;
    auto record = [&](std::string event) {
        std::lock_guard guard(eventsMutex);
        events.push_back(std::move(event));
    };

    ASSERT_TRUE(context->lockAndMakeCurrent());
    bool secondWasCurrent = false;
    std::array<float, 4> secondSaw{};
    std::thread second([&] {
        secondWasCurrent = context->lockAndMakeCurrent();
        record("second locked");
        secondSaw = readPixel(0, 0);
        context->unlock();
    });
    // Goes on only once the second thread is really blocked on the lock. Without this the second
    // thread might arrive after the unlock, and the test would pass without any waiting having
    // taken place.
    secondIsWaiting.wait();
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    // Recorded while the lock is still held. After the unlock the second thread could get its
    // entry in first, and the order of events would prove nothing.
    record("first unlocks");
    context->unlock();
    // The join also makes secondWasCurrent and secondSaw, which have no lock of their own,
    // readable from this thread.
    second.join();
    // The observer refers to the local secondIsWaiting and must be gone before that is destroyed.
    Context::setLockWaitObserverForTesting({});

    EXPECT_TRUE(secondWasCurrent);
    EXPECT_EQ(events, (std::vector<std::string>{"first unlocks", "second locked"}));
    EXPECT_EQ(secondSaw, (std::array<float, 4>{1, 0, 0, 1})) << "the second thread sees what the first drew";
    EXPECT_FALSE(Context::isAnyContextCurrent());
}

TEST(GLContextTest, UnlockingALoadingContextTakenInsideTheStageMakesTheStageCurrentAgain) {
    auto stage = Context::makeOffscreen();
    ASSERT_NE(stage, nullptr);
    auto loading = stage->makeShared();
    ASSERT_NE(loading, nullptr);
    EXPECT_EQ(loading->lockLevel(), Context::LockLevel::Loading);

    ASSERT_TRUE(stage->lockAndMakeCurrent());
    glClearColor(0.25f, 0, 0, 1);
    ASSERT_TRUE(loading->lockAndMakeCurrent());
    glClearColor(0.75f, 0, 0, 1);
    EXPECT_FLOAT_EQ(currentClearRed(), 0.75f);
    ASSERT_TRUE(stage->lockAndMakeCurrent());  // the stage again, inside the loading lock it holds
    EXPECT_FLOAT_EQ(currentClearRed(), 0.25f);
    stage->unlock();
    EXPECT_FLOAT_EQ(currentClearRed(), 0.75f);
    loading->unlock();
    EXPECT_EQ(Context::current(), stage.get());
    EXPECT_FLOAT_EQ(currentClearRed(), 0.25f);
    stage->unlock();
    EXPECT_FALSE(Context::isAnyContextCurrent());

    // The loading context is free for another thread once this one let go of it.
    bool otherThreadMadeItCurrent = false;
    std::thread([&] {
        otherThreadMadeItCurrent = loading->lockAndMakeCurrent();
        loading->unlock();
    }).join();
    EXPECT_TRUE(otherThreadMadeItCurrent);
}

TEST(GLContextTest, TextureUploadedAndFencedOnALoadingThreadDrawsOnTheDisplayContext) {
    auto display = makePbufferContext(8, 8);
    ASSERT_NE(display, nullptr);
    auto loading = display->makeShared();
    ASSERT_NE(loading, nullptr);

    GLuint texture = 0;
    std::unique_ptr<Fence> uploaded;
    std::thread([&] {
        ASSERT_TRUE(loading->lockAndMakeCurrent());
        // Four equal pixels for a 2 by 2 texture. 51, 102 and 153 out of 255 are 0.2, 0.4 and 0.6,
        // the colour expected at the end.
        const std::array<unsigned char, 16> pixels = {51, 102, 153, 255, 51, 102, 153, 255,
                                                      51, 102, 153, 255, 51, 102, 153, 255};
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
        // Must follow the upload on the same context, as a fence covers only commands issued
        // before it there.
        uploaded = Fence::insert();
        loading->unlock();
    }).join();
    // A failed ASSERT inside the lambda leaves only the lambda, so these checks stop the test when
    // the upload did not happen.
    ASSERT_NE(texture, 0u);
    ASSERT_NE(uploaded, nullptr);

    ASSERT_TRUE(display->lockAndMakeCurrent());
    // Has to precede the draw: it makes the display context's later commands wait for the upload
    // without blocking this thread.
    uploaded->serverWait();
    glViewport(0, 0, 8, 8);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture);
    // Replace mode shows the texel as it is, not multiplied by the current vertex colour.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBegin(GL_QUADS);
    // Rectangle textures are addressed in texels, so the corners run to 2 and not to 1. The quad
    // fills the 8 by 8 viewport, and the centre of pixel (4, 4) falls at 4.5 / 8 * 2 = 1.125 in
    // both directions, inside the last texel.
    glTexCoord2f(0, 0), glVertex2f(-1, -1);
    glTexCoord2f(2, 0), glVertex2f(1, -1);
    glTexCoord2f(2, 2), glVertex2f(1, 1);
    glTexCoord2f(0, 2), glVertex2f(-1, 1);
    glEnd();
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
    std::array<float, 4> pixel = readPixel(4, 4);
    // Reading the pixel back waited for the draw, and the draw had waited for the fence, so the
    // fence must be signaled by now.
    EXPECT_TRUE(uploaded->isSignaled());
    // The fence and the texture go before the unlock, while a context that shares them is still
    // current.
    uploaded.reset();
    glDeleteTextures(1, &texture);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    display->unlock();
    const std::array<float, 4> expected = {0.2f, 0.4f, 0.6f, 1.0f};
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(pixel[c], expected[c], 1.0 / 255) << "channel " << c;
}

TEST(GLContextTest, AssociatedObjectsAreReplacedAndGoWhileTheirContextIsCurrent) {
    auto context = Context::makeOffscreen();
    ASSERT_NE(context, nullptr);
    // Only the address serves as the key; the value is never looked at.
    static const int key = 0;
    struct Probe {
        bool* currentWhenDestroyed;
        // Runs for the temporary handed to make_shared too, so a flag is first written while the
        // object is being set, with no context current. secondCurrent can therefore turn true only
        // when the stored copy is destroyed.
        ~Probe() { *currentWhenDestroyed = Context::isAnyContextCurrent(); }
    };
    bool firstCurrent = true, secondCurrent = false;
    context->setAssociatedObject(&key, std::make_shared<Probe>(Probe{&firstCurrent}));
    context->setAssociatedObject(&key, std::make_shared<Probe>(Probe{&secondCurrent}));
    EXPECT_FALSE(firstCurrent) << "a replaced object goes at once, on the caller's terms";
    EXPECT_NE(context->associatedObject(&key), nullptr);
    // Drops the only reference, so the context and its remaining object are destroyed here.
    context.reset();
    EXPECT_TRUE(secondCurrent) << "objects owning GL names are destroyed with their context current";
    EXPECT_FALSE(Context::isAnyContextCurrent());
}

TEST(GLContextTest, OffscreenContextsHaveNoSwapsAndFencesNeedACurrentContext) {
    auto context = Context::makeOffscreen();
    ASSERT_NE(context, nullptr);
    pvtest::LogCapture log;
    EXPECT_EQ(Fence::insert(), nullptr);
    EXPECT_TRUE(log.contains("no context is current"));
    ASSERT_TRUE(context->lockAndMakeCurrent());
    EXPECT_FALSE(context->setSwapInterval(1));
    context->flushBuffer();  // a glFlush
    auto fence = Fence::insert();
    ASSERT_NE(fence, nullptr);
    EXPECT_TRUE(fence->clientWait(5));
    fence.reset();
    context->unlock();
}

#ifndef NDEBUG
TEST(GLContextDeathTest, TakingADisplayContextInsideALoadingContextAbortsInDebugBuilds) {
    // This style runs the test binary afresh for the child instead of continuing from a fork,
    // which matters once a GL driver may have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto stage = Context::makeOffscreen();
            auto loading = stage->makeShared();
            loading->lockAndMakeCurrent();
            stage->lockAndMakeCurrent();
        },
        "lock order violation");
}
#endif

TEST(GLContextDeathTest, WithoutAnEGLDriverMakingAContextFailsWithALogLine) {
    // The child is a fresh process, so the variable is set before EGL looks for its drivers, and
    // the change does not reach the other tests. The exit status carries both results back: 0 only
    // if no context was made and the log line was seen.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/egl_vendor.json", 1);
            pvtest::LogCapture log;
            auto context = Context::makeOffscreen();
            bool logged = log.contains("no headless EGL display");
            std::exit(context == nullptr && logged ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
