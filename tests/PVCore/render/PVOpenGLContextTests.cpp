/*
 * Checks a GL context that shares textures with a display context: the state it is left in after
 * creation, its pool of texture names, what becomes of those names when it goes, and the answer
 * when the display context is already gone. The fixture builds both contexts afresh for each test.
 * GL calls act on the context current on the calling thread, so they stand between
 * lockAndMakeCurrent and unlock. Deletion is checked from the display context, which sees the same
 * texture names and outlives the loading one.
 */
#include "RenderTestSupport.h"

#include <PVCore/render/PVOpenGLContext.h>
#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

class PVOpenGLContextTest : public testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests use both pointers
    // without checking them.
    void SetUp() override {
        display = pvtest::makeDisplayContext();
        ASSERT_NE(display, nullptr);
        loading = PVOpenGLContext::sharedContextWithContext(*display);
        ASSERT_NE(loading, nullptr);
    }
    // Members are destroyed in reverse order, so the sharing context goes before the display
    // context it was made from.
    std::shared_ptr<platform::gl::Context> display;
    std::shared_ptr<PVOpenGLContext> loading;
};

}  // namespace

TEST_F(PVOpenGLContextTest, SetUpLeavesTheUploadStateAndAFrameBufferDrawableAndReturnsUnlocked) {
    EXPECT_FALSE(loading->isLockedByCurrentThread());
    ASSERT_TRUE(loading->lockAndMakeCurrent());
    std::array<GLint, 4> viewport{};
    glGetIntegerv(GL_VIEWPORT, viewport.data());
    EXPECT_EQ(viewport, (std::array<GLint, 4>{0, 0, 1, 1}));
    for (GLenum matrix : {GL_PROJECTION_MATRIX, GL_MODELVIEW_MATRIX}) {
        std::array<float, 16> m{};
        glGetFloatv(matrix, m.data());
        EXPECT_EQ(m, (std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})) << matrix;
    }
    const std::vector<std::pair<GLenum, GLint>> integers = {
        {GL_UNPACK_ALIGNMENT, 1}, {GL_FRONT_FACE, GL_CCW}, {GL_SHADE_MODEL, GL_FLAT},
        {GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST}, {GL_FRAMEBUFFER_BINDING, GLint(loading->frameBufferObject())}};
    for (auto [name, value] : integers) {
        // Starts at a value that no entry expects: a query GL rejects writes nothing and then
        // fails the comparison.
        GLint actual = -1;
        glGetIntegerv(name, &actual);
        EXPECT_EQ(actual, value) << "state 0x" << std::hex << name;
    }
    for (GLenum feature : {GL_BLEND, GL_FOG, GL_LIGHTING, GL_DITHER, GL_CULL_FACE, GL_TEXTURE_1D, GL_TEXTURE_2D,
                           GL_TEXTURE_3D, GL_TEXTURE_RECTANGLE_ARB, GL_LINE_STIPPLE, GL_POLYGON_STIPPLE, GL_ALPHA_TEST,
                           GL_DEPTH_TEST, GL_STENCIL_TEST})
        EXPECT_FALSE(glIsEnabled(feature)) << "feature 0x" << std::hex << feature;
    float zoomX = 0, factor = 0, units = 0;
    glGetFloatv(GL_ZOOM_X, &zoomX);
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &factor);
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &units);
    EXPECT_EQ(zoomX, 1.f);
    EXPECT_EQ(factor, 1.f);
    EXPECT_EQ(units, 1.f);
    EXPECT_NE(loading->renderBufferObject(), 0u);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    // The 1 x 1 drawable takes drawing.
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(pvtest::readPixel(0, 0), (std::array<float, 4>{0, 1, 0, 1}));
    loading->unlock();
}

TEST_F(PVOpenGLContextTest, PoolHandsOutTheLastNameFirstDropsZeroAndThenGeneratesNewNames) {
    ASSERT_TRUE(loading->lockAndMakeCurrent());
    loading->setTexturePool({5, 9});
    EXPECT_EQ(loading->getTextureFromPool(), 9u);
    EXPECT_EQ(loading->getTextureFromPool(), 5u);
    uint32_t fresh = loading->getTextureFromPool();
    EXPECT_NE(fresh, 0u);
    EXPECT_NE(fresh, 5u);
    EXPECT_NE(fresh, 9u);

    loading->returnTextureToPool(fresh);
    // The pool is now {fresh, 0}. The next request takes the 0 from the end, and it must generate
    // a name instead of going on to fresh, which is why fresh is still pooled at the end.
    loading->returnTextureToPool(0);
    uint32_t insteadOfZero = loading->getTextureFromPool();
    EXPECT_NE(insteadOfZero, 0u);
    EXPECT_NE(insteadOfZero, fresh) << "the pooled 0 is dropped and a new name generated";
    EXPECT_EQ(loading->texturePool(), (std::vector<uint32_t>{fresh}));
    loading->unlock();
}

TEST_F(PVOpenGLContextTest, PooledNamesAreDeletedWithTheContext) {
    std::vector<uint32_t> names;
    ASSERT_TRUE(loading->lockAndMakeCurrent());
    for (int i = 0; i < 3; ++i) {
        uint32_t name = loading->getTextureFromPool();
        // A generated name counts as a texture for glIsTexture once it has been bound; without
        // this the checks for deleted names would pass for the wrong reason.
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, name);
        glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA8, 256, 256, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
        names.push_back(name);
    }
    loading->returnTextureToPool(names[0]);
    loading->returnTextureToPool(names[1]);
    // Completes the texture commands before another context looks at the same names.
    glFinish();
    loading->unlock();
    loading.reset();

    ASSERT_TRUE(display->lockAndMakeCurrent());
    EXPECT_FALSE(glIsTexture(names[0]));
    EXPECT_FALSE(glIsTexture(names[1]));
    EXPECT_TRUE(glIsTexture(names[2])) << "a name in use by a tile stays";
    // This name never went back to the pool, so the test deletes it itself.
    glDeleteTextures(1, &names[2]);
    display->unlock();
}

TEST(PVOpenGLContextFailureTest, SharingWithAContextThatIsGoneAnswersNilWithALogLine) {
    auto display = pvtest::makeDisplayContext();
    ASSERT_NE(display, nullptr);
    // The object stays alive, so the reference passed below is valid; just the GL context behind
    // it is gone.
    display->invalidate();
    pvtest::LogCapture log;
    EXPECT_EQ(PVOpenGLContext::sharedContextWithContext(*display), nullptr);
    EXPECT_TRUE(log.contains("no context sharing with the display context"));
}
