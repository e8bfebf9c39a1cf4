#pragma once
// Helpers of the renderer tests: an offscreen display context with a small pbuffer, pixel read-back,
// and a stand-in for the core framework's bundle holding a few shader sources.
#include <PVCore/PVCoreBundle.h>

#include <Platform/gl/Context.h>
#include <tests/support/TestSupport.h>

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <memory>
#include <string>

namespace pvtest {

inline std::shared_ptr<platform::gl::Context> makeDisplayContext(int width = 4, int height = 4) {
    platform::gl::OffscreenOptions options;
    options.pbuffer = true;
    options.width = width;
    options.height = height;
    return platform::gl::Context::makeOffscreen(options);
}

// The current read buffer's pixel as four floats 0..1.
inline std::array<float, 4> readPixel(int x, int y) {
    std::array<unsigned char, 4> bytes{};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    return {bytes[0] / 255.f, bytes[1] / 255.f, bytes[2] / 255.f, bytes[3] / 255.f};
}

inline void drawFullViewQuad() {
    glBegin(GL_QUADS);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(1, 1);
    glVertex2f(-1, 1);
    glEnd();
}

// Registers a temporary folder as "com.velqo.PVCore" for the life of the object.
class ScopedCoreBundle {
public:
    ScopedCoreBundle() { platform::Bundle::registerBundle(PVCoreBundle::kIdentifier, folder_.path()); }
    ~ScopedCoreBundle() { PVCoreBundle::registerBundle(); }
    void write(const std::string& name, const std::string& text) const { std::ofstream(folder_ / name) << text; }
    const TemporaryDirectory& folder() const { return folder_; }

private:
    TemporaryDirectory folder_;
};

// GLSL 1.20 sources of a program that fills with uMatrix x uColor x uOpacity, turned by uRotation.
inline const char* const kSolidVertexShader = R"(#version 120
void main() {
    gl_Position = ftransform();
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_FrontColor = gl_Color;
}
)";
inline const char* const kSolidFragmentShader = R"(#version 120
#extension GL_ARB_texture_rectangle : enable
uniform vec4 uColor;
uniform mat4 uMatrix;
uniform mat2 uRotation;
uniform float uOpacity;
void main() {
    vec2 turned = uRotation * vec2(1.0, 0.0);
    gl_FragColor = uMatrix * uColor * uOpacity * turned.x;
}
)";

}  // namespace pvtest
