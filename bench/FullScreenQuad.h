#pragma once
// The benchmarks' yardstick for one frame of GPU work: a full-screen rectangle texture drawn as one
// blended quad with glFinish, on an offscreen pbuffer context of its size (which other drawing may
// share: the quad sets and restores its own matrices).
#include <Platform/gl/Context.h>

#include <epoxy/gl.h>

#include <cstdint>
#include <memory>
#include <vector>

struct FullScreenQuad {
    std::shared_ptr<platform::gl::Context> context;
    GLuint texture = 0;
    int width = 0, height = 0;

    // Makes the context and the texture; the context stays locked and current until destruction.
    bool make(int w, int h) {
        width = w;
        height = h;
        platform::gl::OffscreenOptions options;
        options.pbuffer = true;
        options.width = width;
        options.height = height;
        context = platform::gl::Context::makeOffscreen(options);
        if (!context || !context->lockAndMakeCurrent()) return false;
        std::vector<uint32_t> pixels(size_t(width) * size_t(height));
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint32_t(i * 2654435761u) | 0xff000000u;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                     pixels.data());
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
        glViewport(0, 0, width, height);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glFinish();
        return true;
    }
    void draw() const {
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glOrtho(0, width, 0, height, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_TEXTURE_RECTANGLE_ARB);
        glColor4f(1, 1, 1, 1);
        texturedQuad(texture, width, height);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
        glDisable(GL_TEXTURE_RECTANGLE_ARB);
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glFinish();
    }
    // One quad of a rectangle texture over (0, 0)-(w, h), in the current matrices, colour and
    // texturing.
    static void texturedQuad(GLuint texture, int w, int h) {
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(0, 0);
        glTexCoord2f(float(w), 0);
        glVertex2f(float(w), 0);
        glTexCoord2f(float(w), float(h));
        glVertex2f(float(w), float(h));
        glTexCoord2f(0, float(h));
        glVertex2f(0, float(h));
        glEnd();
    }
    ~FullScreenQuad() {
        if (!context) return;
        glDeleteTextures(1, &texture);
        context->unlock();
    }
};
