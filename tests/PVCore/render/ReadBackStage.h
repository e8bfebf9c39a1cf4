#pragma once
// A stage view for tests that keeps the pixels of its last frame as they were before the flush.
#include <PVCore/render/PVStageView.h>

#include <Platform/app/Application.h>
#include <Platform/app/Window.h>

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <array>
#include <vector>

namespace pvtest {

class ReadBackStage : public PVStageView {
public:
    using RGBA = std::array<int, 4>;
    using PVStageView::PVStageView;
    void drawFlush() override {
        int width = viewWidth(), height = viewHeight();
        pixels.assign(size_t(width) * size_t(height) * 4, 0);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        ++flushes;
        PVStageView::drawFlush();
    }
    // x from the left, y from the bottom.
    RGBA pixel(int x, int y) const {
        size_t at = (size_t(y) * size_t(viewWidth()) + size_t(x)) * 4;
        return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
    }
    std::vector<unsigned char> pixels;
    int flushes = 0;
};

// For a suite's SetUpTestSuite: SDL's offscreen video driver. SDL unloads its GL library with its
// last GL window; one window kept for the process's life keeps the driver's own allocations
// recognisable to the leak checker's suppressions.
inline void useOffscreenVideo() {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(platform::app::Application::initializeVideo(), 0);
    static auto* keeper = new std::shared_ptr<platform::app::Window>(
        platform::app::Window::make(platform::Rect::make(0, 0, 16, 16)));
    ASSERT_TRUE(*keeper);
}

}  // namespace pvtest
