/*
 * Draws transitions between two known pictures offscreen and keeps each frame's pixels and GL
 * state for tests to check. The constructor builds the context, a document, a view with its own
 * frame buffer, two textured items and the shared playback engine, and sets ready_ only once all
 * of that has worked. Items and the transition go to the engine; drawFrame() then runs the view,
 * whose drawFlush() fills the rig's pixels_ and state_, and at() reads colours from them. Setting
 * items or a transition needs engine_, and drawing needs view_, so a rig that is not ready must
 * not be used.
 */
#include <tests/support/TransitionRig.h>

#include <PVCore/items/PVSlide.h>
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/model/PVSimpleTransform.h>
#include <PVCore/model/PVTransitionType.h>
#include <PVCore/render/PVLockedBitmapBuffer.h>
#include <PVCore/render/PVOpenGLContext.h>
#include <PVCore/render/PVTextureTilesForExternalBitmapImage.h>

#include <Platform/foundation/RunLoop.h>
#include <Platform/image/Image.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>

namespace pvtest {

namespace {

double unit(double value) { return std::clamp(value, 0.0, 1.0); }

// The picture's colour at pixel (column, row from the bottom).
using Picture = Color (*)(double x, double y);

// Samples the picture at pixel centres, measured from the middle with y upwards: a width of 4
// would give x = -1.5, -0.5, 0.5 and 1.5.
std::shared_ptr<const platform::image::Image> imageOf(Picture picture) {
    const int w = TransitionRig::kWidth, h = TransitionRig::kHeight;
    std::vector<uint8_t> bytes(size_t(w * h * 4));
    for (int row = 0; row < h; ++row)
        for (int column = 0; column < w; ++column) {
            // Memory row 0 is the top of the picture.
            Color c = picture(column + 0.5 - w / 2.0, (h - 1 - row) + 0.5 - h / 2.0);
            uint8_t* pixel = &bytes[size_t((row * w + column) * 4)];
            // Components must lie in 0 to 1, or the cast to a byte wraps; 0.5 becomes 128.
            for (int k = 0; k < 4; ++k) pixel[k] = uint8_t(std::lround(c[size_t(k)] * 255));
        }
    return platform::image::Image::copyOf(bytes.data(), size_t(w), size_t(h), size_t(w * 4),
                                          platform::image::PixelFormat::RGBA);
}

}  // namespace

// Source-over for premultiplied colours: {0.5, 0, 0, 0.5} over {0, 0, 1, 1} gives {0.5, 0, 0.5,
// 1}.
Color over(const Color& top, const Color& bottom) {
    Color out;
    for (size_t k = 0; k < 4; ++k) out[k] = top[k] + bottom[k] * (1 - top[3]);
    return out;
}

// Alpha is scaled with the rest, so a premultiplied colour stays premultiplied and can go straight
// into over().
Color scaled(const Color& color, double k) {
    return {color[0] * k, color[1] * k, color[2] * k, color[3] * k};
}

// Green climbs from 0 at the left edge through 0.5 in the middle to 1 at the right. Red is 1 here
// and 0 in pictureB, blue the reverse, so a pixel shows both its picture and its place in it.
Color TransitionRig::pictureA(double x, double y) {
    (void)y;
    return {1, unit((x + kWidth / 2.0) / kWidth), 0, 1};
}

Color TransitionRig::pictureB(double x, double y) {
    (void)x;
    return {0, unit((y + kHeight / 2.0) / kHeight), 1, 1};
}

// The item is built from a bare texture, so its transform and start time are set by hand.
RigVisualItem::RigVisualItem(std::shared_ptr<PVTexture> texture)
    : PVEngineVisualItem(10.0) {
    setTexture(std::move(texture));
    setCurrentTransform(PVSimpleTransform::transformWithPosition({0, 0}, 1, 0)->values());
    startAtTime(0);
}

// The view ending its frames in the rig's frame buffer, read back before the flush.
class TransitionRig::View : public PVStageView {
public:
    // Holds references to the rig's pixels and state, so both must outlive the view.
    View(platform::Rect frame, const std::shared_ptr<PVDocument>& document, std::vector<unsigned char>& pixels,
         FrameState& state)
        : PVStageView(frame, document), pixels_(pixels), state_(state) {}
    ~View() override = default;

    void prepareOpenGL() override {
        glGenTextures(1, &targetTexture_);
        glBindTexture(GL_TEXTURE_2D, targetTexture_);
        // No data is passed: this only allocates storage, with 8 bits a channel to match the bytes
        // read back.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffersEXT(1, &target_);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, target_);
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, targetTexture_, 0);
        // Set before the base class prepares, so that its work already finds the rig's frame
        // buffer as the target.
        setRenderingTargetFBO(target_);
        PVStageView::prepareOpenGL();
    }
    // The state is taken first, as the drawing left it; the readback and the base class's flush
    // come after.
    void drawFlush() override {
        FrameState& s = state_;
        glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &s.activeTexture);
        // A texture binding can be queried only for the active unit, so unit 1 is selected briefly
        // and the frame's own unit put back.
        glActiveTexture(GL_TEXTURE1);
        glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE_ARB, &s.unit1Texture);
        glActiveTexture(GLenum(s.activeTexture));
        s.rectangleTexturing = glIsEnabled(GL_TEXTURE_RECTANGLE_ARB);
        s.texturing2D = glIsEnabled(GL_TEXTURE_2D);
        s.culling = glIsEnabled(GL_CULL_FACE);
        glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &s.framebuffer);
        glGetIntegerv(GL_VIEWPORT, s.viewport.data());
        glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &s.modelViewDepth);
        glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &s.projectionDepth);
        // Read before glReadPixels, so an error from the readback is not counted as the frame's.
        s.error = glGetError();
        // Clearing first means a failed readback shows zeros, not the previous frame.
        pixels_.assign(size_t(kWidth * kHeight * 4), 0);
        // Rows arrive bottom first, which at() relies on.
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
        PVStageView::drawFlush();
    }
    // The destructor frees no GL objects, so this must run while the context still exists.
    // glExit() is called even when entering failed. Zeroed names make a second call delete
    // nothing.
    void release() {
        if (!glEnterAtTopLevel(true)) {
            glExit();
            return;
        }
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        if (target_) glDeleteFramebuffersEXT(1, &target_);
        if (targetTexture_) glDeleteTextures(1, &targetTexture_);
        target_ = targetTexture_ = 0;
        glExit();
    }
    uint32_t target() const { return target_; }

private:
    std::vector<unsigned char>& pixels_;
    FrameState& state_;
    GLuint target_ = 0, targetTexture_ = 0;
};

// Takes the picture through a bitmap buffer and texture tiles into a texture, using a loading
// context that shares its objects with the display context. Returns null when a step it checks
// fails.
std::shared_ptr<PVTexture> uploadedTexture(const platform::image::Image& picture,
                                           const std::shared_ptr<platform::gl::Context>& display) {
    auto load = PVOpenGLContext::sharedContextWithContext(*display);
    auto buffer = PVLockedBitmapBuffer::bitmapBufferWithWidth(picture.width(), picture.height(), nullptr);
    if (!load || !buffer || buffer->renderImage(picture, 0, false) != 0) return nullptr;
    auto tiles =
        PVTextureTilesForExternalBitmapImage::textureTilesWithBitmapBuffer(buffer, 1, display, load, nullptr);
    tiles->lockContext();
    tiles->createTiles();
    bool loaded = tiles->loadTilesWithSleep(0);
    // Unlocked before the result is tested, so a failed load does not leave the context locked.
    tiles->unlockContext();
    if (!loaded) return nullptr;
    auto texture = PVTexture::texture();
    // Keeps the texture's colours as the picture functions compute them, so tests can compare
    // numbers.
    texture->setApplyColorCorrection(false);
    texture->setTextureTiles(tiles);
    return texture;
}

TransitionRig::TransitionRig(bool transitionShaders) {
    platform::gl::OffscreenOptions options;
    options.pbuffer = true;
    options.width = kWidth;
    options.height = kHeight;
    context_ = platform::gl::Context::makeOffscreen(options);
    if (!context_) return;

    document_ = PVDocument::make();
    document_->settings()->setWidth(kWidth);
    document_->settings()->setHeight(kHeight);
    document_->settings()->setBackgroundColor(PVColor::colorWithRed(kStageGray, kStageGray, kStageGray, 1));
    // Two slides coming in through the frame buffers, so the view makes them.
    for (int i = 0; i < 2; ++i) {
        auto slide = PVSlide::slideWithDocument(document_, document_);
        slide->transitionItem()->setAtomic_type(PVTransitionTypeDissolve);
        auto slides = document_->slides();
        slides.push_back(slide);
        document_->setSlides(slides);
    }

    view_ = platform::make<View>(platform::Rect::make(0, 0, kWidth, kHeight), document_, pixels_, state_);
    // Chosen before the context is set, because the view's GL objects are expected to exist right
    // after that call, as the check below shows.
    view_->setShouldCreateTransitionShaders(transitionShaders);
    view_->setOpenGLContext(context_);
    if (!view_->fboForProxyIndex(0) || !view_->fboForProxyIndex(1) || !view_->target()) return;

    auto a = uploadedTexture(*imageOf(&pictureA), context_), b = uploadedTexture(*imageOf(&pictureB), context_);
    if (!a || !b) return;
    outgoing_ = platform::make<RigVisualItem>(a);
    incoming_ = platform::make<RigVisualItem>(b);

    engine_ = PVPlaybackEngine::sharedEngineWithDocument<RigEngine>(document_, nullptr, std::nullopt, std::nullopt, view_,
                                                                 nullptr, 60.0, 0.0, 0);
    if (!engine_) return;
    engine_->setFadeOpacity(0);
    setItems(PVProxyIndexOutgoing, {outgoing_});
    setItems(PVProxyIndexIncoming, {incoming_});
    ready_ = true;
}

// Also handles a rig whose constructor returned early. The engine and items go before the view,
// the view frees its GL objects before it is dropped, and the main loop is then pumped until it
// has nothing left, so queued work does not spill into the next test.
TransitionRig::~TransitionRig() {
    PVPlaybackEngine::releaseSharedInstance();
    engine_.reset();
    outgoing_.reset();
    incoming_.reset();
    if (view_) view_->release();
    view_.reset();
    while (platform::RunLoop::main().pump()) {
    }
}

std::shared_ptr<PVStageView> TransitionRig::stageView() const { return view_; }

uint32_t TransitionRig::targetFBO() const { return view_ ? view_->target() : 0; }

void TransitionRig::setItems(long proxy, PVPlaybackEngine::VisualItems items) {
    engine_->setVisualItemsForProxyIndex(proxy, std::move(items));
}

void TransitionRig::setTransition(std::shared_ptr<PVEngineVisualTransition> transition) {
    engine_->setCurrentVisualTransition(std::move(transition));
}

// The item belongs to no document.
std::shared_ptr<PVTransitionItem> TransitionRig::transitionItem(long type) {
    auto item = PVTransitionItem::transitionItemWithDocument(nullptr, nullptr);
    item->setAtomic_type(PVTransitionType(type));
    item->setAtomic_duration(1.0);
    // Plain parameters, whatever the user's defaults for new items are.
    item->setAtomic_angle(0);
    item->setAtomic_amount(1);
    item->setAtomic_direction(0);
    item->setAtomic_option(0);
    item->setAtomic_softness(0);
    return item;
}

void TransitionRig::drawFrame() {
    // Each frame starts in the rig's target, whatever the last one left bound.
    if (view_->glEnterAtTopLevel(true)) glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, view_->target());
    // Paired with the enter above whether or not that succeeded; drawRect() runs outside the pair.
    view_->glExit();
    view_->drawRect();
}

// Coordinates count from the middle, y upwards: (-kWidth / 2, -kHeight / 2) is the first pixel
// read back. With even sizes, at(0, 0) corresponds to a picture function's value at (0.5, 0.5).
Color TransitionRig::at(int x, int y) const {
    size_t offset = (size_t(y + kHeight / 2) * kWidth + size_t(x + kWidth / 2)) * 4;
    // Before the first frame pixels_ is empty, and the answer is an all-zero colour.
    if (offset + 3 >= pixels_.size()) return {};
    return {pixels_[offset] / 255.0, pixels_[offset + 1] / 255.0, pixels_[offset + 2] / 255.0,
            pixels_[offset + 3] / 255.0};
}

}  // namespace pvtest
