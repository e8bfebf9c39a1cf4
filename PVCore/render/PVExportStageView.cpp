/*
 * Draws frames into an offscreen rectangle texture and brings them to the caller's memory in two
 * steps: a GL read-back, then an in-place conversion without GL. With motion blur, each drawn
 * sample is added from the export texture into a float texture, and the weighted sum is drawn back
 * over the export texture before the copy. Operations bracket their GL work with enter and glExit,
 * and these pairs nest; the private drawing helpers rely on a caller that has entered. The float
 * texture outlives a frame, and imageIndex_ tells whether its old content counts in the next one.
 */
#include <PVCore/render/PVExportStageView.h>

#include <PVCore/render/VQOpenGLShader.h>
#include <VQFoundation/VQLog.h>
#include <VQMedia/NSBitmapImageRep+vImageSupport.h>

#include <Platform/foundation/DispatchApply.h>
#include <Platform/foundation/UserDefaults.h>
#include <Platform/image/BitmapImageRep.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

constexpr int kLogDomainExport = 11;

static_assert(std::endian::native == std::endian::little, "the read-back conversion assumes little-endian words");

// Texels of a rectangle texture times a uniform factor: the accumulation's load, add and return
// (fixed-function colour would clamp the factor at 1).
const char* const kScaleVertexShader = R"(#version 120
void main() {
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_Position = ftransform();
}
)";
const char* const kScaleFragmentShader = R"(#version 120
#extension GL_ARB_texture_rectangle : enable
uniform sampler2DRect source;
uniform float scale;
void main() {
    gl_FragColor = texture2DRect(source, gl_TexCoord[0].st) * scale;
}
)";

// A rectangle texture of the size with nearest sampling (texels are copied one to one).
uint32_t makeRectangleTexture(GLint internalFormat, int width, int height, GLenum type) {
    uint32_t texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The null pointer reserves storage with undefined content, so a new texture has to be cleared
    // or drawn over before it is read.
    glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, internalFormat, width, height, 0, GL_BGRA, type, nullptr);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    return texture;
}

// One row of a read-back as A, R, G, B bytes with alpha 255: from R, G, B, A bytes (a word
// 0xAABBGGRR, turned left by 8) or from B, G, R, A words (0xAARRGGBB, bytes swapped).
template <bool FromRGBA>
inline uint32_t convertedWord(uint32_t word) {
    // R, G, B, A bytes 11 22 33 44 (hex) load as 0x44332211; the turn gives 0x33221144 and the OR
    // 0x332211FF, stored as FF 11 22 33. The other layout loads as 0x44112233, and its byte swap
    // gives the same 0x33221144.
    return (FromRGBA ? std::rotl(word, 8) : __builtin_bswap32(word)) | 0xFFu;
}

// Converts rows first..end - 1 in place; with `flip` each is swapped with its mirror row as well
// (the rows then lie in the upper half, and an odd middle row is its own mirror).
template <bool FromRGBA>
void convertBand(uint8_t* buffer, size_t width, size_t height, size_t rowBytes, bool flip, size_t first,
                 size_t end) {
    for (size_t y = first; y < end; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(buffer + y * rowBytes);
        auto* mirror = reinterpret_cast<uint32_t*>(buffer + (flip ? height - 1 - y : y) * rowBytes);
        // Without a flip this holds for each row, with one only for the middle row of an odd
        // height; the swap below needs two different rows.
        if (row == mirror) {
            for (size_t i = 0; i < width; ++i) row[i] = convertedWord<FromRGBA>(row[i]);
            continue;
        }
        for (size_t i = 0; i < width; ++i) {
            // Kept aside because the next statement overwrites the upper row's pixel before the
            // mirror row has received it.
            const uint32_t upper = row[i];
            row[i] = convertedWord<FromRGBA>(mirror[i]);
            mirror[i] = convertedWord<FromRGBA>(upper);
        }
    }
}

}  // namespace

platform::gl::OffscreenOptions PVExportStageView::defaultPixelFormat() {
    platform::gl::OffscreenOptions options;
    options.softwareRenderer = platform::UserDefaults::standard().boolForKey("ForceSoftwareRenderer");
    VQTrace(kLogDomainExport, 3, "%s - Requesting %s renderer...", "PVExportStageView",
            options.softwareRenderer ? "software" : "hardware");
    return options;
}

PVExportStageView::PVExportStageView(const std::shared_ptr<PVDocument>& document, uint8_t* buffer, uint64_t width,
                                     uint64_t height, uint64_t rowBytes)
    : PVStageView(platform::Rect::make(0, 0, double(width), double(height)), document),
      buffer_(buffer),
      width_(width),
      height_(height),
      rowBytes_(rowBytes) {
    VQTrace(kLogDomainExport, 4, "%s - width=%d, height=%d", "PVExportStageView", int(width), int(height));
    // The upper bound matters because the sizes are later narrowed to int and GLsizei for
    // textures, viewports and read-backs.
    if (width == 0 || height == 0 || width > uint64_t(INT32_MAX) || height > uint64_t(INT32_MAX)) {
        VQLog("%s - no context for a frame of %llu x %llu pixels", "PVExportStageView", (unsigned long long)width,
              (unsigned long long)height);
        return;
    }
    std::shared_ptr<platform::gl::Context> context = platform::gl::Context::makeOffscreen(defaultPixelFormat());
    if (!context) {
        VQLog("%s - Couldn't create desired pixel format (hardware problem)...", "PVExportStageView");
        return;
    }
    // The export frame buffer is not made here: prepareOpenGL makes it, and until then
    // bindExportFrameBuffer leaves the binding as it is.
    setOpenGLContextWithoutPreparing(std::move(context));
}

PVExportStageView::~PVExportStageView() {
    // GL names can only be deleted with their context current; without a usable context there is
    // nothing to release here.
    if (!enter()) return;
    deleteAccumulationBuffer();
    scaleShader_.reset();
    if (exportTexture_) glDeleteTextures(1, &exportTexture_);
    if (frameBufferObject_) {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        glDeleteFramebuffersEXT(1, &frameBufferObject_);
    }
    exportTexture_ = frameBufferObject_ = 0;
    setRenderingTargetFBO(0);
    glExit();
}

// Callers owe a glExit only after true, as the failing path already makes its own. Entries nest:
// analyzeGPU enters and then calls resizeGL, which enters again, so each true needs its own
// glExit.
bool PVExportStageView::enter() {
    if (glEnterAtTopLevel(true)) return true;
    glExit();
    return false;
}

// Checked at each use rather than once, since the setters can change the buffer and its sizes at
// any time. Rows must be exactly 4 x width because the read-back packs them without gaps; 1920
// pixels need 7680 bytes.
bool PVExportStageView::bufferIsWritable(const char* operation) const {
    if (buffer_ && width_ > 0 && height_ > 0 && rowBytes_ == 4 * width_) return true;
    VQLog("%s: %s refused: buffer %p, %llu x %llu pixels, %llu bytes a row (rows must be 4 x width bytes)",
          "PVExportStageView", operation, static_cast<void*>(buffer_), (unsigned long long)width_,
          (unsigned long long)height_, (unsigned long long)rowBytes_);
    return false;
}

// ---- Set-up ----

void PVExportStageView::prepareOpenGL() {
    if (!enter()) return;
    PVStageView::prepareOpenGL();
    // The last condition keeps a repeated call from making a second texture and frame buffer and
    // losing the names of the first.
    if (supportsFBO() && supportsTextureRectangle() && !frameBufferObject_) {
        exportTexture_ = makeRectangleTexture(GL_RGBA8, int(width_), int(height_), GL_UNSIGNED_INT_8_8_8_8_REV);
        glGenFramebuffersEXT(1, &frameBufferObject_);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, frameBufferObject_);
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_RECTANGLE_ARB,
                                  exportTexture_, 0);
        if (glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) != GL_FRAMEBUFFER_COMPLETE_EXT)
            VQLog("%s - Failed to create an FBO for PVExportView...", "PVExportStageView");
        // Read back in the layout the renderer names as its own for this frame buffer: a copy
        // there, where the other layout costs a pass that swaps red and blue on this thread.
        GLint format = 0, type = 0;
        // Both queries answer for the frame buffer bound at that moment, so they have to follow
        // the bind above.
        glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &format);
        glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &type);
        readsRGBA_ = format == GL_RGBA && type == GL_UNSIGNED_BYTE;
        VQTrace(kLogDomainExport, 4, "%s: read back as %s", "PVExportStageView", readsRGBA_ ? "RGBA" : "BGRA");
        // Transitions return to this frame buffer after their own passes.
        setRenderingTargetFBO(frameBufferObject_);
    }
    glExit();
}

void PVExportStageView::resizeGL() {
    if (!enter()) return;
    PVStageView::resizeGL();
    glExit();
}

void PVExportStageView::bindExportFrameBuffer() {
    if (frameBufferObject_) glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, frameBufferObject_);
}

int PVExportStageView::analyzeGPU() {
    if (!enter()) return kBlackTestImage;
    VQTrace(kLogDomainExport, 4, "%s: Motion blur is %s...", "PVExportStageView", sampleCount_ < 2 ? "off" : "on");
    // The test has to see the rows as the read-back delivers them, so the flip is switched off
    // before drawTestImage copies.
    flipBuffer_ = false;
    resizeGL();
    updateModelView();
    disableClipping();
    drawTestImage(&PVExportStageView::fillStageTopHalf);
    // Only the upper half was drawn white, so one pixel in the middle column of the first or last
    // row tells the orientation: at height 1080, a lit row 0 means top first, a lit row 1079
    // bottom first.
    uint64_t x = width_ / 2;
    int status = 0;
    if (checkPixelAt(x, 0)) {
        flipBuffer_ = false;
    } else if (height_ > 0 && checkPixelAt(x, height_ - 1)) {
        flipBuffer_ = true;
    } else {
        VQLog("%s: ERROR - black image after flipping test...", "PVExportStageView");
        status = kBlackTestImage;
    }
    VQTrace(kLogDomainExport, 4, "%s: _flipBuffer = %s...", "PVExportStageView", flipBuffer_ ? "YES" : "NO");
    // Removes the test picture from the frame buffer, the accumulation and the caller's buffer,
    // and marks a cut so that it cannot trail into the first real frame.
    clearBuffers();
    glExit();
    return status;
}

// ---- Frames ----

void PVExportStageView::drawFlush() {
    glFlush();
}

void PVExportStageView::maskColor(float* red, float* green, float* blue, float* alpha) const {
    if (red) *red = 0;
    if (green) *green = 0;
    if (blue) *blue = 0;
    if (alpha) *alpha = 1;
}

void PVExportStageView::clearBuffers() {
    if (!enter()) return;
    bindExportFrameBuffer();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (accumulationFBO_) {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, accumulationFBO_);
        // Alpha starts at 0 here, unlike in the frame buffer, because the weighted samples add up
        // in all four channels.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        bindExportFrameBuffer();
    }
    if (bufferIsWritable("clearBuffers")) std::memset(buffer_, 0, rowBytes_ * height_);
    resetMotionBlur();
    glExit();
}

void PVExportStageView::copyImageToBuffer() {
    readImageToBuffer();
    convertBufferImage();
}

void PVExportStageView::readImageToBuffer() {
    // Reset before anything can fail, so that a refused read-back leaves convertBufferImage
    // nothing to do.
    bufferRead_ = false;
    if (!enter()) return;
    if (!bufferIsWritable("copyImageToBuffer")) {
        glExit();
        return;
    }
    bindExportFrameBuffer();
    // With alignment 4 and row length 0, GL writes rows of exactly 4 x width bytes, the layout
    // that bufferIsWritable has just demanded.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    if (readsRGBA_) glReadPixels(0, 0, GLsizei(width_), GLsizei(height_), GL_RGBA, GL_UNSIGNED_BYTE, buffer_);
    else glReadPixels(0, 0, GLsizei(width_), GLsizei(height_), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, buffer_);
    glExit();
    bufferRead_ = true;
}

void PVExportStageView::convertBufferImage() {
    // One read-back allows one conversion: a second pass would reorder the bytes again and, with a
    // flip, turn the picture back upside down.
    if (!std::exchange(bufferRead_, false)) return;
    // The flip, the byte order and the alpha in one pass, in bands across the machine's cores
    // (a 1080p frame is 8 MB: one core would hold up the frames that follow).
    const size_t width = size_t(width_), height = size_t(height_), rowBytes = size_t(rowBytes_);
    // With a flip each row brings its mirror along, so half the rows are enough, rounded up for
    // the middle one: 1080 gives 540, 1081 gives 541.
    const size_t rows = flipBuffer_ ? (height + 1) / 2 : height;
    constexpr size_t kBandRows = 32;
    // Rounded up so that a short last band is kept: 540 rows make 17 bands, the last covering rows
    // 512 to 539. Bands never share a row, mirrors included, so they can run in any order.
    const size_t bands = (rows + kBandRows - 1) / kBandRows;
    const std::shared_ptr<platform::DispatchQueue>& queue = platform::DispatchQueue::global();
    // The closure works on these copies and does not read the view's fields while the bands run.
    const bool flip = flipBuffer_, fromRGBA = readsRGBA_;
    uint8_t* const buffer = buffer_;
    platform::dispatchApply(queue, bands, queue->width() - 1, [=](size_t band) {
        const size_t first = band * kBandRows, end = std::min(rows, first + kBandRows);
        if (fromRGBA) convertBand<true>(buffer, width, height, rowBytes, flip, first, end);
        else convertBand<false>(buffer, width, height, rowBytes, flip, first, end);
    });
}

std::shared_ptr<platform::image::MultiImage> PVExportStageView::thumbnailFromBuffer() {
    if (!bufferIsWritable("thumbnailFromBuffer")) return nullptr;
    platform::image::BitmapImageRep::Layout layout =
        vImageLayout(size_t(width_), size_t(height_), "NSDeviceRGBColorSpace", true);
    std::shared_ptr<platform::image::BitmapImageRep> rep = platform::image::BitmapImageRep::makeOver(buffer_, layout);
    if (!rep) return nullptr;
    double ratio = pixelAspectRatio() > 0 ? double(pixelAspectRatio()) : 1.0;
    // The tighter side decides: 1920 x 1080 at ratio 1 gives f = 1/6 and a 320 x 180 image.
    // Nothing caps f at 1, so a small frame is enlarged: 160 x 90 also becomes 320 x 180.
    double f = std::min(320 / (double(width_) * ratio), 320 / double(height_));
    // A hair below the exact product keeps 320 from becoming 321 through rounding.
    platform::Size size{std::ceil(double(width_) * ratio * f - 1e-6), std::ceil(double(height_) * f - 1e-6)};
    return scaledImageWithSize(*rep, size, true);
}

// ---- Motion blur ----

void PVExportStageView::setMotionBlurCount(uint64_t count) {
    VQTrace(kLogDomainExport, 4, "%s: inCount=%d", "PVExportStageView", int(count));
    // No samples would leave nothing to show: one sample is no blur.
    sampleCount_ = std::max<uint64_t>(count, 1);
    weight_.assign(size_t(sampleCount_), 0.0f);
    float sum = 0;
    for (size_t i = 0; i < weight_.size(); ++i) {
        // For 4 samples x is -1, -0.5, 0, 0.5 and the raw weights are 0.1, 0.85, 1.1, 0.85, with
        // sum 2.9; normalised they are about 0.03, 0.29, 0.38, 0.29. The 1.1 keeps the first
        // sample from weighing nothing.
        float x = 2.0f * float(i) / float(sampleCount_) - 1.0f;
        weight_[i] = 1.1f - x * x;
        sum += weight_[i];
    }
    for (float& w : weight_) w /= sum;
    // A new count starts a new sequence: no cut is pending, and image index 0 means there is no
    // earlier frame to trail.
    resetMotionBlur_ = false;
    imageIndex_ = 0;
}

// Resets only the counters. The float texture keeps the previous frame's sum, which
// continueMotionBlur needs for the trail.
void PVExportStageView::beginMotionBlur() {
    sampleIndex_ = 0;
    accumulatedWeights_ = 0;
}

bool PVExportStageView::ensureAccumulationBuffer() {
    if (accumulationFBO_) return true;
    // The samples are read from the export texture, so without the export frame buffer there is
    // nothing to accumulate.
    if (!frameBufferObject_) return false;
    if (!scaleShader_) scaleShader_ = VQOpenGLShader::makeWithVertexSourceCode(kScaleVertexShader, kScaleFragmentShader);
    if (!scaleShader_) return false;
    // Float texels hold the sum of many small weighted samples without rounding each one to 8
    // bits.
    accumulationTexture_ = makeRectangleTexture(GL_RGBA32F, int(width_), int(height_), GL_FLOAT);
    glGenFramebuffersEXT(1, &accumulationFBO_);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, accumulationFBO_);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_RECTANGLE_ARB,
                              accumulationTexture_, 0);
    bool complete = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
    if (complete) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Needed on success and failure alike: the caller's next drawing belongs in the export frame
    // buffer.
    bindExportFrameBuffer();
    if (!complete) {
        VQLog("%s - no float frame buffer for motion blur: samples are not blended", "PVExportStageView");
        deleteAccumulationBuffer();
    }
    return complete;
}

void PVExportStageView::deleteAccumulationBuffer() {
    if (accumulationTexture_) glDeleteTextures(1, &accumulationTexture_);
    if (accumulationFBO_) glDeleteFramebuffersEXT(1, &accumulationFBO_);
    // Zeroed names let ensureAccumulationBuffer build the pair anew and make a repeated delete
    // harmless.
    accumulationTexture_ = accumulationFBO_ = 0;
}

// Needs scaleShader_, which exists once ensureAccumulationBuffer has succeeded. Blending is left
// as the caller set it, so the same quad can either replace the target or add to it.
void PVExportStageView::drawTextureOverTarget(uint32_t texture, float scale) {
    const float w = float(width_), h = float(height_);
    glPushAttrib(GL_VIEWPORT_BIT | GL_ENABLE_BIT | GL_TRANSFORM_BIT);
    // These are the four planes enableClippingForPlane can switch on; left active, they would cut
    // the quad. The attribute pop at the end restores them.
    for (GLenum plane = GL_CLIP_PLANE0; plane < GL_CLIP_PLANE0 + 4; ++plane) glDisable(plane);
    glViewport(0, 0, GLsizei(width_), GLsizei(height_));
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // One unit is one pixel, and rectangle textures are addressed in pixels too, so vertex and
    // texture coordinates are equal and texels map one to one.
    glOrtho(0, w, 0, h, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture);
    scaleShader_->beginUsingShader();
    scaleShader_->setInt(0, "source");
    scaleShader_->setFloat(scale, "scale");
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(0, 0);
    glTexCoord2f(w, 0);
    glVertex2f(w, 0);
    glTexCoord2f(w, h);
    glVertex2f(w, h);
    glTexCoord2f(0, h);
    glVertex2f(0, h);
    glEnd();
    scaleShader_->endUsingShader();
    // The texture may belong to the frame buffer drawn to next, and GL leaves sampling a texture
    // while rendering into it undefined.
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
}

// Leaves the accumulation frame buffer bound, with whichever branch it takes.
void PVExportStageView::multiplyAccumulation(float factor) {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, accumulationFBO_);
    if (factor == 0) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    glPushAttrib(GL_VIEWPORT_BIT | GL_ENABLE_BIT | GL_TRANSFORM_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT);
    for (GLenum plane = GL_CLIP_PLANE0; plane < GL_CLIP_PLANE0 + 4; ++plane) glDisable(plane);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
    glViewport(0, 0, GLsizei(width_), GLsizei(height_));
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glEnable(GL_BLEND);
    // The result is the stored value times the source colour, so the texture is scaled in place
    // without a second one: 0.9 at factor 0.33 becomes 0.297. Alpha is scaled alike, since the
    // colour carries the factor there too.
    glBlendFunc(GL_ZERO, GL_SRC_COLOR);
    glColor4f(factor, factor, factor, factor);
    glBegin(GL_QUADS);
    // With both matrices at identity, -1 to 1 spans the whole target.
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(1, 1);
    glVertex2f(-1, 1);
    glEnd();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
}

bool PVExportStageView::continueMotionBlur() {
    if (!enter()) return false;
    if (resetMotionBlur_) {
        resetMotionBlur_ = false;
        VQTrace(kLogDomainExport, 4, "%s: Noticed cut transition", "PVExportStageView");
        // With 8 samples, a cut noticed at index 4 or later ends the frame with the samples from
        // before the cut; at index 3 or earlier those are dropped and the frame is built from the
        // ones after it.
        if (sampleIndex_ >= sampleCount_ / 2) {
            VQTrace(kLogDomainExport, 4, "%s:\thappend in the second half, so stop sampling...", "PVExportStageView");
            // endMotionBlur raises this to 0, so the next frame starts without a trail from before
            // the cut.
            imageIndex_ = -1;
            glExit();
            return false;
        }
        if (accumulationFBO_) multiplyAccumulation(0);
        // sampleIndex_ is not set back, so the remaining samples keep their own weights and the
        // total ends below 1. With 4 samples and a cut at index 1 it is about 0.966, which
        // endMotionBlur evens out.
        accumulatedWeights_ = 0;
        imageIndex_ = 0;
        VQTrace(kLogDomainExport, 4, "%s:\thappened in the first half, so discard samples we got so far...",
                "PVExportStageView");
    }
    // Also guards the index into weight_, including before setMotionBlurCount has run, when the
    // count is 0 and the list is empty.
    if (sampleIndex_ >= sampleCount_) {
        glExit();
        return false;
    }
    const float w = weight_[size_t(sampleIndex_)];
    // One sample is no blur: the drawn frame is the frame.
    if (sampleCount_ < 2 || !ensureAccumulationBuffer()) {
        // The sample still counts although nothing is blended, so a caller's loop ends after the
        // same number of steps.
        accumulatedWeights_ += w;
        ++sampleIndex_;
        glExit();
        return true;
    }
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, accumulationFBO_);
    glPushAttrib(GL_COLOR_BUFFER_BIT);
    if (sampleIndex_ == 0 && imageIndex_ != 0) {
        // The old sum keeps 0.33 and the new samples share 0.67, so a full frame again totals 1.
        // The fading compounds: what was there two frames earlier still weighs about 0.11.
        multiplyAccumulation(0.33f);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, accumulationFBO_);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        drawTextureOverTarget(exportTexture_, 0.67f * w);
        accumulatedWeights_ = 0.67f * w + 0.33f;
    } else if (sampleIndex_ == 0) {
        // Without blending the first sample overwrites whatever the texture held, so no clear is
        // needed.
        glDisable(GL_BLEND);
        drawTextureOverTarget(exportTexture_, w);
        accumulatedWeights_ = w;
    } else {
        // Must match the share chosen at sample 0; after a cut in the first half imageIndex_ is 0,
        // and the samples get their full weight.
        float weight = imageIndex_ != 0 ? 0.67f * w : w;
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        drawTextureOverTarget(exportTexture_, weight);
        accumulatedWeights_ += weight;
    }
    glPopAttrib();
    // The next sample is drawn by code outside this method, which has to find the export frame
    // buffer bound.
    bindExportFrameBuffer();
    ++sampleIndex_;
    glExit();
    return true;
}

void PVExportStageView::endMotionBlur() {
    if (!enter()) return;
    // Nothing accumulated (a cut at the only sample): the drawn sample stays rather than a division
    // by zero.
    if (accumulationFBO_ && sampleCount_ >= 2 && accumulatedWeights_ > 0) {
        bindExportFrameBuffer();
        glPushAttrib(GL_COLOR_BUFFER_BIT);
        glDisable(GL_BLEND);
        // Brings a shortened frame back to full brightness: a first frame of 4 samples stopped
        // after two holds about 0.33 and is scaled by about 3.05. Blending is off, so the result
        // replaces the last drawn sample.
        drawTextureOverTarget(accumulationTexture_, accumulatedWeights_ < 1 ? 1 / accumulatedWeights_ : 1.0f);
        glPopAttrib();
    }
    ++imageIndex_;
    glExit();
}

// ---- Test operations ----

void PVExportStageView::drawTestImage(DrawOperation draw) {
    if (!enter()) return;
    bindExportFrameBuffer();
    clearBuffers();
    if (sampleCount_ <= 1) {
        (this->*draw)();
    } else {
        // Drops the cut that clearBuffers has just marked, so that the first continueMotionBlur
        // does not act on it.
        resetMotionBlur_ = false;
        beginMotionBlur();
        for (uint64_t i = 0; i < sampleCount_; ++i) {
            bindExportFrameBuffer();
            (this->*draw)();
            if (!continueMotionBlur()) break;
        }
        endMotionBlur();
    }
    copyImageToBuffer();
    glExit();
}

void PVExportStageView::drawPolygon(const float (*corners)[2], const float (*colors)[3], int count) {
    // Saves the texture switches and the current colour, both changed here, for the drawing that
    // follows.
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
    glDisable(GL_TEXTURE_2D);
    glBegin(GL_POLYGON);
    for (int i = 0; i < count; ++i) {
        glColor4f(colors[i][0], colors[i][1], colors[i][2], 1);
        glVertex2f(corners[i][0], corners[i][1]);
    }
    glEnd();
    glPopAttrib();
}

void PVExportStageView::fillStageTopHalf() {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Takes y = 0 as the middle of the view, so the model view has to be in place before;
    // analyzeGPU sets it up first.
    const float corners[4][2] = {{viewLeft(), viewTop()}, {viewLeft(), 0}, {viewRight(), 0}, {viewRight(), viewTop()}};
    const float white[4][3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    drawPolygon(corners, white, 4);
}

void PVExportStageView::fillWholeStage() {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const float corners[4][2] = {
        {viewLeft(), viewTop()}, {viewLeft(), viewBottom()}, {viewRight(), viewBottom()}, {viewRight(), viewTop()}};
    // Four different corners make a picture that is upside down, mirrored or turned recognisable.
    const float colors[4][3] = {{1, 1, 0}, {1, 0, 1}, {0, 1, 0}, {0, 0, 1}};
    drawPolygon(corners, colors, 4);
}

bool PVExportStageView::checkPixelAt(uint64_t x, uint64_t y) const {
    if (!buffer_ || x >= width_ || y >= height_ || rowBytes_ < 4 * width_) return false;
    uint32_t word;
    std::memcpy(&word, buffer_ + y * rowBytes_ + 4 * x, 4);
    // A, R, G, B bytes load as 0xBBGGRRAA, so the mask keeps green and red. Alpha must stay out,
    // being 255 even for black: 0x000000FF gives 0, white gives 0x00FFFF00.
    return (word & 0x00FFFF00u) != 0;
}

void PVExportStageView::enableClippingForPlane(int plane, const double equation[4], double orientation) {
    // The plane is tested before enter, so a bad number returns without owing a glExit.
    if (plane < 0 || plane > 3 || !enter()) return;
    // Scaling all four terms by a negative orientation makes the plane keep its other side.
    const double scaled[4] = {equation[0] * orientation, equation[1] * orientation, equation[2] * orientation,
                              equation[3] * orientation};
    // GL transforms the equation by the model-view matrix current at this call, so later matrix
    // changes do not move the plane.
    glClipPlane(GLenum(GL_CLIP_PLANE0 + plane), scaled);
    glEnable(GLenum(GL_CLIP_PLANE0 + plane));
    glExit();
}

void PVExportStageView::disableClipping() {
    if (!enter()) return;
    for (GLenum plane = GL_CLIP_PLANE0; plane < GL_CLIP_PLANE0 + 4; ++plane) glDisable(plane);
    glExit();
}
