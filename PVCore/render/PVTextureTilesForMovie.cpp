/*
 * Keeps one rectangle texture and refills it frame by frame. createTiles names the texture,
 * uploadFrame writes a picture into it and leaves a fence, and drawWithBaseColor waits for that
 * fence and draws a quad. The texture's name is atomic, while its size and the fence pass between
 * upload and draw under drawMutex_. Until an upload has given the texture a size, a draw returns
 * without output.
 */
#include <PVCore/render/PVTextureTilesForMovie.h>

#include <PVCore/render/PVOpenGL.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>

PVTextureTilesForMovie::~PVTextureTilesForMovie() { disposeTiles(); }

void PVTextureTilesForMovie::initWithFile(const std::string& path, ColorSpacePtr colorSpace, ContextPtr displayContext,
                                          ContextPtr loadContext, bool deinterlaced) {
    initWithWidth(0, 0, 1, std::move(displayContext), std::move(loadContext), std::move(colorSpace));
    path_ = path;
    deinterlaced_ = deinterlaced;
}

double PVTextureTilesForMovie::clampedPosition(double seconds) const {
    // NaN compares false with everything and would otherwise fall through to the last return. With
    // a range of 2 to 8, 1 and NaN give 2, and 9 gives 8.
    if (std::isnan(seconds) || seconds < inPoint()) return inPoint();
    if (seconds > outPoint()) return outPoint();
    return seconds;
}

void PVTextureTilesForMovie::createTiles() {
    // A repeated call keeps the existing name instead of leaking it.
    if (texture_.load() != 0 || !loadContext()) return;
    lockContext();
    GLuint name = 0;
    glGenTextures(1, &name);
    texture_.store(name);
    unlockContext();
}

void PVTextureTilesForMovie::disposeTiles() {
    PVTextureTiles::disposeTiles();
    // Taking the name and leaving 0 is one atomic step, so of two simultaneous calls only one
    // passes the texture on for deletion.
    const uint32_t name = texture_.exchange(0);
    std::vector<std::unique_ptr<platform::gl::Fence>> fences;
    {
        std::lock_guard guard(drawMutex_);
        // Size 0 sends the next upload to glTexImage2D, as a newly named texture has no storage
        // for glTexSubImage2D to fill.
        textureWidth_ = textureHeight_ = 0;
        if (uploadFence_) fences.push_back(std::move(uploadFence_));
    }
    // Called outside the guard's scope because drawMutex_ is a leaf lock: no other lock may be
    // taken under it.
    if (name != 0 || !fences.empty()) deleteTextures(name ? std::vector<uint32_t>{name} : std::vector<uint32_t>{}, std::move(fences));
}

void PVTextureTilesForMovie::uploadFrame(const platform::image::Image& frame) {
    const uint32_t name = texture_.load();
    if (name == 0) return;
    const int width = int(frame.width()), height = int(frame.height());
    std::lock_guard guard(drawMutex_);
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, name);
    // GL counts the row length in pixels of 4 bytes: rows of 7680 bytes give 1920, so a
    // 1900-pixel-wide frame has its 20 padding pixels skipped.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(frame.rowBytes() / 4));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The A, R, G, B bytes read as one 32-bit word each, blue in its top byte.
    if (width == textureWidth_ && height == textureHeight_) {
        glTexSubImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8,
                        frame.pixels());
    } else {
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8,
                     frame.pixels());
        textureWidth_ = width, textureHeight_ = height;
    }
    // Pixel-store state belongs to the context; a row length left set would skew later uploads
    // there.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
    // Inserted after the texture commands so that a wait covers the whole upload. It replaces any
    // fence that no draw has consumed yet.
    uploadFence_ = platform::gl::Fence::insert(true);
    uploads_.fetch_add(1);
}

PVTransformValues PVTextureTilesForMovie::physicalTransformForLogicalTransform(const PVTransformValues& t) const {
    PVTransformValues physical = t;
    physical.rotation += rotationOffset();
    return physical;
}

void PVTextureTilesForMovie::drawWithBaseColor(const BaseColor&, const PVTransformValues& transform, platform::Size,
                                               bool, bool) {
    if (!platform::gl::Context::isAnyContextCurrent()) return;
    const uint32_t name = texture_.load();
    {
        std::lock_guard guard(drawMutex_);
        if (name == 0 || textureWidth_ == 0 || textureHeight_ == 0) return;
        if (uploadFence_) {
            uploadFence_->serverWait();
            // One wait per upload is enough; further draws of the same frame find no fence.
            uploadFence_.reset();
        }
        const double w = textureWidth_, h = textureHeight_;
        // Each direction falls back separately to the texture's size when its logical size is not
        // set.
        const double l = logicalWidth() > 0 ? logicalWidth() : w, m = logicalHeight() > 0 ? logicalHeight() : h;
        PVOpenGL::setTransform(physicalTransformForLogicalTransform(transform));
        glEnable(GL_TEXTURE_RECTANGLE_ARB);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, name);
        glBegin(GL_QUADS);
        // Rectangle textures are addressed in texels, not 0 to 1. For 1920 x 1080, texel row 1080
        // lands on the bottom edge at y = -540 and row 0 on the top edge at 540.
        glTexCoord2d(0, h), glVertex2d(-l / 2, -m / 2);
        glTexCoord2d(w, h), glVertex2d(l / 2, -m / 2);
        glTexCoord2d(w, 0), glVertex2d(l / 2, m / 2);
        glTexCoord2d(0, 0), glVertex2d(-l / 2, m / 2);
        glEnd();
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
        glDisable(GL_TEXTURE_RECTANGLE_ARB);
        PVOpenGL::restoreTransform();
    }
    // Runs after drawMutex_ is released, and not when an early return has drawn nothing.
    didDraw();
}
