#pragma once
// A small stage for the tile and texture tests: an offscreen display context whose pbuffer is the
// stage (one unit a pixel, origin at the centre, y up, the stage's blending), a loading context
// sharing its objects, and read-back of B, G, R, A bytes with row 0 at the top.
#include "RenderTestSupport.h"

#include <PVCore/render/PVLockedBitmapBuffer.h>
#include <PVCore/render/PVOpenGLContext.h>
#include <PVCore/render/PVTextureTilesForExternalBitmapImage.h>

#include <Platform/image/Image.h>

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace pvtest {

using Bytes = std::array<uint8_t, 4>;  // B, G, R, A

// The B, G, R, A bytes of an A, R, G, B fixture pixel.
inline Bytes bgraOf(const std::array<uint8_t, 4>& argb) { return {argb[3], argb[2], argb[1], argb[0]}; }

class Stage {
public:
    Stage(int width, int height) : width_(width), height_(height) {
        display_ = makeDisplayContext(width, height);
        if (!display_) return;
        load_ = PVOpenGLContext::sharedContextWithContext(*display_);
    }
    bool isReady() const { return display_ && load_; }
    const std::shared_ptr<platform::gl::Context>& display() const { return display_; }
    const std::shared_ptr<PVOpenGLContext>& load() const { return load_; }
    platform::Size size() const { return {double(width_), double(height_)}; }

    // Under the display context's lock: the stage's projection and blending, cleared to transparent.
    void begin() {
        glViewport(0, 0, width_, height_);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-width_ / 2.0, width_ / 2.0, -height_ / 2.0, height_ / 2.0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glColor4f(1, 1, 1, 1);
    }

    // The whole stage, rows from the top.
    std::vector<Bytes> read() const {
        std::vector<Bytes> pixels(size_t(width_ * height_));
        std::vector<Bytes> rows(pixels.size());
        glReadPixels(0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, rows.data());
        for (int y = 0; y < height_; ++y)
            std::copy_n(rows.begin() + long(y) * width_, width_, pixels.begin() + long(height_ - 1 - y) * width_);
        return pixels;
    }
    Bytes at(const std::vector<Bytes>& pixels, int x, int y) const { return pixels[size_t(y * width_ + x)]; }

private:
    int width_, height_;
    std::shared_ptr<platform::gl::Context> display_;
    std::shared_ptr<PVOpenGLContext> load_;
};

// A locked bitmap holding the picture at its own size.
inline std::shared_ptr<PVLockedBitmapBuffer> bufferWith(const platform::image::Image& picture) {
    auto buffer = PVLockedBitmapBuffer::bitmapBufferWithWidth(picture.width(), picture.height(), nullptr);
    EXPECT_EQ(buffer->renderImage(picture, 0, false), 0);
    return buffer;
}

// Tiles of the picture at scale 1 on the stage's contexts, uploaded.
inline std::shared_ptr<PVTextureTilesForExternalBitmapImage> uploadedTiles(Stage& stage,
                                                                          const platform::image::Image& picture) {
    auto tiles = PVTextureTilesForExternalBitmapImage::textureTilesWithBitmapBuffer(bufferWith(picture), 1,
                                                                                   stage.display(), stage.load(), nullptr);
    tiles->lockContext();
    tiles->createTiles();
    EXPECT_TRUE(tiles->loadTilesWithSleep(0));
    tiles->unlockContext();
    return tiles;
}

}  // namespace pvtest
