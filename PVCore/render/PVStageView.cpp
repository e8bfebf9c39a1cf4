/*
 * Draws a document's stage in OpenGL and keeps the geometry, offscreen buffers and shaders which
 * that needs. Setting a context runs prepareOpenGL under the context lock, then update, which
 * makes resizeGL apply the frame and rebuild the buffers. drawRect locks a started engine, then
 * the context, works out the fit in updateModelView and paints from back to front: background,
 * transition, foreground, mask, overlays, fade, flush. Frame buffer names and their remembered
 * contents rely on the context lock, while layers, sizes and overlay state are atomics or
 * Synchronized values. Status pictures load on the engine's queue and show up in a later frame.
 */
#include <PVCore/render/PVStageView.h>

#include <PVCore/PVCoreBundle.h>
#include <PVCore/document/PVDocument.h>
#include <PVCore/engine/PVEngineVisualItem.h>
#include <PVCore/engine/PVPlaybackEngine.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/render/GLContext+Shader.h>
#include <PVCore/render/PVEngineTransitionFactory.h>
#include <PVCore/render/PVEngineVisualTransition.h>
#include <PVCore/render/PVOpenGL.h>
#include <PVCore/render/PVOpenGLContext.h>
#include <PVCore/render/PVTexture.h>
#include <PVCore/render/PVTextureTilesForImage.h>
#include <PVCore/render/VQOpenGLShader.h>
#include <VQFoundation/VQLog.h>

#include <Platform/app/Application.h>
#include <Platform/foundation/Bundle.h>
#include <Platform/foundation/CaughtException.h>
#include <Platform/foundation/FileContents.h>
#include <Platform/foundation/UserDefaults.h>
#include <Platform/image/ColorSpace.h>
#include <Platform/image/ImageSource.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <mutex>

std::atomic<bool> gPresentFullscreen{false};

namespace {

constexpr int kLogDomainOpenGL = 12;
constexpr int kLogDomainUserEvents = 1;

}  // namespace

void PVStageView::registerDefaults() {
    platform::UserDefaults::standard().registerDefaults(
        {{"playbackPixelAspectRatio", platform::Value(1.0)}, {"syncToScreenRefreshRate", platform::Value(true)}});
}

// Works without the core bundle too: the lambda then returns the English text passed as the second
// argument, so the alert has words even when no resources can be found.
void PVStageView::alertIncompatibleGraphics() {
    VQLog("Couldn't even create preferred pixel format. We are in serious trouble...");
    std::shared_ptr<platform::Bundle> bundle = PVCoreBundle::bundle();
    auto text = [&](const char* key, const char* value) {
        return bundle ? bundle->localizedString(key, value, "PVCore") : std::string(value);
    };
    platform::app::Application::showAlert(
        text("IncompatibleGraphicsCard", "Incompatible Graphics Card"),
        text("GraphicsCardDoesNotSupportNecessaryFeatures",
             "Pictorello failed to open a document because the graphics card of this computer does not seem to "
             "support the necessary features."));
}

PVStageView::PVStageView(platform::Rect frame, const std::shared_ptr<PVDocument>& document)
    : document_(document), frame_(frame), clock_(platform::Clock::system()) {
    // The defaults are registered once per process, by the first view made, and before
    // prepareOpenGL can read "syncToScreenRefreshRate".
    static std::once_flag registered;
    std::call_once(registered, registerDefaults);
    // Read once here and not again, so a later change of the setting does not reach a view that
    // already exists.
    isDoubleBuffered_ = platform::UserDefaults::standard().boolForKey("doubleBufferedDrawing");
    // The callback captures a raw this, which is why the destructor removes the observer before
    // anything else. The lock of the weak pointer yields null for a view that no shared_ptr owns,
    // and nothing is posted then.
    displaysObserver_ = platform::NotificationCenter::defaultCenter().addObserverForName(
        kPVDisplaysDidChangeNotification, {}, [this](const platform::Notification&) {
            VQTrace(kLogDomainOpenGL, 3, "%s", "PVStageView displaysDidChange");
            std::shared_ptr<platform::Object> self = weak_from_this().lock();
            if (self)
                platform::NotificationCenter::defaultCenter().postNotificationName(kPVOpenGLDidChangeNotification,
                                                                                  platform::Value(self));
        });
}

PVStageView::~PVStageView() {
    platform::NotificationCenter::defaultCenter().removeObserver(displaysObserver_);
    std::shared_ptr<platform::gl::Context> context = context_.load();
    if (!context) return;
    // GL names can be deleted only while their context is current, so the buffers, shaders and
    // textures are let go inside the lock. When the context cannot be made current the deletion is
    // skipped, but unlock still runs because the lock is held either way.
    bool current = context->lockAndMakeCurrent();
    if (current) {
        cleanupTransitions();
        cleanupFBOs();
        statusTexture_.store(nullptr);
        backgroundTexture_.store(nullptr);
        foregroundTexture_.store(nullptr);
        rectangleShadowShader_.store(nullptr);
    }
    context->unlock();
}

std::weak_ptr<PVPlaybackEngine> PVStageView::engine() const {
    return engine_.load();
}

void PVStageView::setEngine(std::weak_ptr<PVPlaybackEngine> engine) {
    engine_.store(std::move(engine));
}

std::shared_ptr<platform::gl::Context> PVStageView::openGLContext() const {
    return context_.load();
}

void PVStageView::setOpenGLContext(std::shared_ptr<platform::gl::Context> context) {
    // The context is stored first because glEnterAtTopLevel, prepareOpenGL and glExit each load it
    // from context_. A null context ends here: it clears the old one and no GL call follows.
    context_.store(context);
    if (!context) return;
    if (glEnterAtTopLevel(true)) prepareOpenGL();
    // Outside the if on purpose: a failed glEnterAtTopLevel with a context present still holds the
    // lock. update comes after it and takes the lock for itself.
    glExit();
    update();
}

void PVStageView::setOpenGLContextWithoutPreparing(std::shared_ptr<platform::gl::Context> context) {
    context_.store(std::move(context));
}

platform::Rect PVStageView::frame() const {
    return frame_.load();
}

void PVStageView::setFrame(platform::Rect frame) {
    // Stored before update, since resizeGL reads the size back through frame(). Without a context
    // the new size just waits until setOpenGLContext calls update.
    frame_.store(frame);
    if (context_.load()) update();
}

void PVStageView::setClock(std::shared_ptr<platform::Clock> clock) {
    clock_.store(std::move(clock));
}

// ---- Context lock ----

bool PVStageView::glEnterAtTopLevel(bool) {
    std::shared_ptr<platform::gl::Context> context = context_.load();
    // This false means no lock was taken, the one below means the lock is held but the context is
    // not current. Callers need not tell them apart, as glExit does nothing without a context.
    if (!context) return false;
    // GL calls need the context current on this thread, so the lock always makes it current.
    bool current = context->lockAndMakeCurrent();
    VQLogError(current ? 0 : -1, "CGLLockContext", __FILE__, __LINE__);
    return current;
}

void PVStageView::glExit() {
    std::shared_ptr<platform::gl::Context> context = context_.load();
    if (context) context->unlock();
}

// ---- Set-up and size ----

void PVStageView::prepareOpenGL() {
    std::shared_ptr<platform::gl::Context> context = context_.load();
    if (!context) return;
    // An interval of 1 makes buffer swaps wait for the screen's refresh, 0 lets them happen at
    // once.
    context->setSwapInterval(platform::UserDefaults::standard().boolForKey("syncToScreenRefreshRate") ? 1 : 0);

    // Pixel rows are read as tightly packed. GL's default alignment of 4 would skew an upload
    // whose row length in bytes is not a multiple of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);  // every colour is premultiplied
    // Texturing is off between draws, so plain quads such as the mask, the fade and the volume
    // squares take just the current colour. Code that needs a texture target turns it on and off
    // around its own drawing, as drawTile does.
    for (GLenum capability : std::initializer_list<GLenum>{GL_FOG, GL_LIGHTING, GL_DITHER, GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D,
                              GLenum(GL_TEXTURE_RECTANGLE_ARB), GL_LINE_STIPPLE, GL_POLYGON_STIPPLE, GL_ALPHA_TEST,
                              GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE})
        glDisable(capability);
    for (GLenum array : std::initializer_list<GLenum>{GL_VERTEX_ARRAY, GL_TEXTURE_COORD_ARRAY, GL_COLOR_ARRAY, GL_NORMAL_ARRAY, GL_INDEX_ARRAY,
                         GL_EDGE_FLAG_ARRAY})
        glDisableClientState(array);
    glFrontFace(GL_CCW);
    glShadeModel(GL_SMOOTH);
    glPixelZoom(1, 1);
    glPolygonOffset(1, 1);
    for (GLenum hint : std::initializer_list<GLenum>{GL_POINT_SMOOTH_HINT, GL_LINE_SMOOTH_HINT, GL_POLYGON_SMOOTH_HINT, GL_TEXTURE_COMPRESSION_HINT,
                        GL_PERSPECTIVE_CORRECTION_HINT})
        glHint(hint, GL_NICEST);

    float red, green, blue, alpha;
    stageRed(&red, &green, &blue, &alpha);
    glClearColor(red, green, blue, alpha);

    // The three capabilities have to be stored before shouldCreateFBOs is asked below, because it
    // decides from them.
    supportsFBO_.store(context->hasExtension("GL_EXT_framebuffer_object"));
    // Mesa names the extension after its ARB form.
    supportsTextureRectangle_.store(context->hasExtension("GL_EXT_texture_rectangle") ||
                                    context->hasExtension("GL_ARB_texture_rectangle"));
    // A negative answer is raised to 0 before the cast, which would otherwise turn it into a huge
    // limit. With a limit of 0, shouldCreateFBOs refuses a stage of any positive size.
    maxTextureSize_.store((unsigned long)std::max(0L, context->maxTextureSize()));

    if (shouldCreateFBOs()) createFBOs();
    for (const char* name : {PVTexture::kColorCorrectionShader, PVTexture::kRectMaskShader, PVTexture::kOvalMaskShader,
                             PVTexture::kPlainShader, PVTexture::kPlainRectMaskShader,
                             PVTexture::kBorderRectShader, PVTexture::kBorderOvalShader,
                             PVTexture::kRectangleShadowShader})
        createShaderWithName(*context, name);
    // The transition programs are optional: with the flag off, transitionShaderForType returns
    // null for the types not yet filled.
    if (shouldCreateTransitionShaders()) prepareTransitions();
}

void PVStageView::resizeGL() {
    platform::Size size = frame().size;
    int width = int(size.width), height = int(size.height);
    bool empty = width <= 0 || height <= 0;
    // Either name being set counts, so a half-made pair is cleaned up as well.
    bool hasFBOs = fboID_[0] || fboID_[1];
    // An unchanged size costs nothing, with one exception: after resetSize an empty view compares
    // equal at 0 x 0, yet buffers left from its earlier size still have to be deleted.
    if (width == viewWidth_.load() && height == viewHeight_.load() && !(empty && hasFBOs)) return;
    // The new size is stored before createFBOs is called below. That method calls resizeGL itself,
    // and the nested call must find the size unchanged and return, or the two would recurse
    // without end.
    viewWidth_.store(width);
    viewHeight_.store(height);
    glViewport(0, 0, width, height);
    updateProjection();
    // The frame buffers follow the view's size; none while it has no size.
    if (hasFBOs) cleanupFBOs();
    if (!empty && shouldCreateFBOs()) createFBOs();
}

// Zeroing the remembered size first makes resizeGL see a difference for a view with a size, so
// viewport, projection and buffers are redone even when the frame is the same as before.
void PVStageView::update() {
    resetSize();
    reshape();
}

void PVStageView::reshape() {
    if (glEnterAtTopLevel(true)) resizeGL();
    glExit();
}

void PVStageView::resetSize() {
    viewWidth_.store(0);
    viewHeight_.store(0);
}

void PVStageView::updateProjection() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The half width of the visible area is 1 at the near plane, 2000 away, and so 2 at a distance
    // of 4000, where updateModelView puts the stage. Changing the near plane or that distance
    // means changing the factor 4 there too.
    glFrustum(-1, 1, -1, 1, 2000, 100000);
    // The model-view matrix is left selected, so that later transforms do not alter the projection
    // by accident.
    glMatrixMode(GL_MODELVIEW);
}

// The ratio only ever enlarges one side. A stage of 800 x 600 becomes 800 x 1200 at ratio 2 and
// 1600 x 600 at ratio 0.5; a ratio of 1, 0 or less leaves it alone.
platform::Size PVStageView::fitSize() const {
    platform::Size size = stageSize();
    float ratio = pixelAspectRatio();
    if (ratio > 1) size.height *= ratio;
    else if (ratio < 1 && ratio > 0) size.width /= ratio;
    return size;
}

// Mode 0 fits the whole stage, any other mode fills the view and lets the stage overhang. With a
// view of 1000 x 600 and a stage of 800 x 600 the candidates are 1.25 and 1: fit takes 1 and
// leaves side bands, fill takes 1.25.
float PVStageView::scaleForFitSize(platform::Size size) const {
    // A stage without size (a document read with 0) counts one pixel wide and high.
    double sx = viewWidth() / std::max(size.width, 1.0);
    double sy = viewHeight() / std::max(size.height, 1.0);
    return float(renderMode() == 0 ? std::min(sx, sy) : std::max(sx, sy));
}

// Runs before anything else is drawn in a frame, because the mask, fade, tiles and overlays take
// the view's edges and the scale from here. Both are recomputed each time, so a changed stage size
// or pixel ratio takes effect in the next frame.
void PVStageView::updateModelView() {
    float scale = scaleForFitSize(fitSize());
    // Written as a negated comparison so that NaN is caught along with 0. The divisions below need
    // a positive scale.
    if (!(scale > 0)) scale = 1;  // a view without size draws nothing anyway
    stageScale_.store(scale);
    float width = float(viewWidth()), height = float(viewHeight());
    // The edges are in stage units around a centre origin. A view 1000 wide and 600 high at scale
    // 0.5 reaches from -1000 to 1000 across and from -600 to 600 up.
    viewTop_.store(height / (2 * scale));
    viewBottom_.store(-height / (2 * scale));
    viewRight_.store(width / (2 * scale));
    viewLeft_.store(-width / (2 * scale));

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Looking from (0, 0, 4000) at the origin with y up is a translation by -4000 along z.
    glTranslatef(0, 0, -4000);
    // The visible span at the stage's distance is 4 units, so this maps the view's edges onto it.
    // For a width of 1000 at scale 0.5 the factor is 0.002, and the right edge at x = 1000 lands
    // on 2, the frustum's border.
    if (width > 0 && height > 0) glScalef(4 * scale / width, 4 * scale / height, 1);
    float ratio = pixelAspectRatio();
    if (ratio > 1) glScalef(1, ratio, 1);
    else if (ratio < 1 && ratio > 0) glScalef(1 / ratio, 1, 1);
}

// Frame buffers cost two view-sized textures, so they are made only when some slide has a
// transition that draws through them. In this class the question is asked by prepareOpenGL and by
// a resizeGL that found a change, so a transition edited later needs an update before its buffers
// exist.
bool PVStageView::shouldCreateFBOs() const {
    if (!supportsFBO() || !supportsTextureRectangle()) return false;
    platform::Size size = stageSize();
    // The limit is compared with the stage's own size, not with the scaled size that createFBOs
    // allocates.
    if (double(maxTextureSize()) < size.width || double(maxTextureSize()) < size.height) return false;
    std::shared_ptr<PVDocument> document = this->document();
    if (!document) return false;
    for (const auto& element : document->slides()) {
        auto slide = std::dynamic_pointer_cast<PVSlide>(element);
        if (slide && PVEngineTransitionFactory::transitionNeedsFBO(slide->transitionItem())) return true;
    }
    return false;
}

// Needs the context lock held and the context current. A view without size gets no buffers, and
// the names then stay 0.
void PVStageView::createFBOs() {
    resizeGL();
    if (viewWidth() <= 0 || viewHeight() <= 0) return;
    platform::Size fit = fitSize();
    float scale = scaleForFitSize(fit);
    stageScale_.store(scale);
    // The buffers cover the scaled stage, not the whole view. A stage of 1024 x 768 in a view of
    // 1000 x 600 has scale 0.78125 and gets 800 x 600. The textures use whole pixels, rounded
    // down, while fboSize_ keeps the fraction.
    platform::Size size{fit.width * scale, fit.height * scale};
    int width = int(size.width), height = int(size.height);
    if (width <= 0 || height <= 0) return;
    fboSize_.store(size);
    // New textures have undefined pixels. If the old descriptions stayed, drawRect could take a
    // still slide for already drawn and show those pixels.
    proxyContents_ = {};
    for (size_t proxy = 0; proxy < 2; ++proxy) {
        glGenFramebuffersEXT(1, &fboID_[proxy]);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fboID_[proxy]);
        glGenTextures(1, &textureID_[proxy]);
        // Rectangle textures accept sizes that are not powers of two and are addressed in pixels
        // rather than from 0 to 1. They have no mipmaps, so the filter is plain linear.
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, textureID_[proxy]);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // The null pointer allocates storage without uploading anything; the pixels come later
        // from drawing into the frame buffer.
        glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                     nullptr);
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_RECTANGLE_ARB,
                                  textureID_[proxy], 0);
        if (glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) != GL_FRAMEBUFFER_COMPLETE_EXT)
            VQLog("%s Framebuffer Object creation or update failed! (%dx%d)", __PRETTY_FUNCTION__, width, height);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
        // Goes back to the view's own target, which is not 0 in an offscreen view. Without this
        // the next draw would land in the slide's texture.
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, renderingTargetFBO_);
    }
}

// Needs the context to be current. Zeroing the names makes a second call harmless and lets
// resizeGL tell that no buffers are left; the remembered contents go with the pixels they
// described.
void PVStageView::cleanupFBOs() {
    for (size_t proxy = 0; proxy < 2; ++proxy) {
        if (textureID_[proxy]) glDeleteTextures(1, &textureID_[proxy]);
        if (fboID_[proxy]) glDeleteFramebuffersEXT(1, &fboID_[proxy]);
        textureID_[proxy] = 0;
        fboID_[proxy] = 0;
    }
    fboSize_.store({});
    proxyContents_ = {};
}

// The table is indexed by the transition's type number, 0 to 19, the same range that
// transitionShaderForType accepts.
void PVStageView::prepareTransitions() {
    for (int type = 0; type < kTransitionTypeCount; ++type)
        transitionShader_[size_t(type)].store(PVEngineTransitionFactory::createTransitionShaderForType(type));
    rectangleShadowShader_.store(VQOpenGLShader::makeWithResourceName("PVRectangleShadow"));
}

void PVStageView::cleanupTransitions() {
    for (auto& shader : transitionShader_) shader.store(nullptr);
}

// ---- Drawing ----

std::shared_ptr<PVPlaybackEngine> PVStageView::startedEngine() const {
    std::shared_ptr<PVPlaybackEngine> engine = engine_.load().lock();
    return engine && engine->isStarted() ? engine : nullptr;
}

void PVStageView::draw() {
    drawRect();
}

void PVStageView::drawRect() {
    if (!context_.load()) return;
    // Engine lock first, then the context's: the order of the display link's frame.
    std::shared_ptr<PVPlaybackEngine> engine = startedEngine();
    // The engine's mutex is recursive because draw arrives here with that lock already held by the
    // same thread. The lock is declared after the engine pointer and so is released before the
    // reference that keeps the mutex alive.
    std::unique_lock<std::recursive_mutex> engineLock;
    if (engine) engineLock = std::unique_lock(engine->engineLock());

    if (!glEnterAtTopLevel(true)) {
        glExit();
        return;
    }
    if (renderingTargetFBO_) glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, renderingTargetFBO_);
    updateModelView();
    // Has to come before the background: the clear in drawBackgroundColor wipes out the small tile
    // quads, so they never reach the screen.
    drawNewTextureTilesToForceImmediateUpload();
    drawBackgroundWithOpacity(1.0f);
    // An engine that now drives another view must not paint its slides here. Such a view, like one
    // without a started engine, shows its background and nothing more.
    if (!engine || engine->stageView().get() != this) {
        drawFlush();
        glExit();
        return;
    }
    PVPlaybackEngine::TransitionPtr transition = engine->currentVisualTransition();
    if (transition) {
        bool reversed = transition->reversed();
        // Up to and including a fraction of 1 the transition composes both slides. Past that it is
        // over, and the incoming items are drawn straight to the target without begin or end
        // calls.
        if (transition->fraction() <= 1) {
            transition->beginFrame(reversed);
            for (long proxy : {long(PVProxyIndexOutgoing), long(PVProxyIndexIncoming)}) {
                std::optional<PVPlaybackEngine::VisualItems> items = engine->visualItemsForProxyIndex(proxy);
                if (!transition->shouldDrawVisualItemsForProxyIndex(proxy, reversed)) continue;
                std::optional<PVEngineVisualTransition::ProxyContent> content =
                    transition->proxyContent(proxy, items ? *items : PVPlaybackEngine::VisualItems{});
                std::optional<PVEngineVisualTransition::ProxyContent>& held = proxyContents_[size_t(proxy)];
                // The frame buffer holds these pixels from an earlier frame: a still slide is drawn once.
                if (content && held == content) continue;
                transition->beginSlideAtProxyIndex(proxy, reversed);
                if (items)
                    for (const auto& item : *items) transition->drawVisualItem(item, proxy);
                transition->endSlideAtProxyIndex(proxy, reversed);
                // Recorded only after the drawing is done, and stored even when it is none, so
                // that an older description cannot match pixels that have since been overwritten.
                held = std::move(content);
            }
            transition->endFrame(reversed);
        } else if (auto items = engine->visualItemsForProxyIndex(PVProxyIndexIncoming)) {
            for (const auto& item : *items) transition->drawVisualItem(item, PVProxyIndexIncoming);
        }
    }
    // The order matters: the mask covers what slides and foreground draw beyond the stage, the
    // status overlay stays readable above the mask, and the fade darkens or tints everything
    // including the overlay.
    drawForeground();
    drawMask();
    drawOverlays();
    drawFade(float(engine->fadeOpacity()));
    drawFlush();
    glExit();
}

void PVStageView::maskColor(float* red, float* green, float* blue, float* alpha) const {
    stageRed(red, green, blue, alpha);
}

void PVStageView::setMaskColorWithOpacity(float a) {
    float red, green, blue;
    maskColor(&red, &green, &blue, nullptr);
    glColor4f(red * a, green * a, blue * a, a);
}

void PVStageView::drawQuad(float left, float bottom, float right, float top) {
    glBegin(GL_QUADS);
    glVertex2f(left, bottom);
    glVertex2f(right, bottom);
    glVertex2f(right, top);
    glVertex2f(left, top);
    glEnd();
}

// The opacity applies to the texture alone; the stage colour beneath it is a clear, which ignores
// blending and replaces the previous frame.
void PVStageView::drawBackgroundWithOpacity(float opacity) {
    drawBackgroundColor();
    if (std::shared_ptr<PVTexture> texture = backgroundTexture_.load())
        texture->drawWithBaseColor({opacity, opacity, opacity, opacity}, backgroundTransform_.load(), stageSize(),
                                   false, false);
}

void PVStageView::drawBackgroundColor() {
    float red, green, blue;
    stageRed(&red, &green, &blue, nullptr);
    // Alpha is 1 whatever the settings' colour says, so the target starts out opaque in each
    // frame.
    glClearColor(red, green, blue, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

void PVStageView::drawForeground() {
    if (std::shared_ptr<PVTexture> texture = foregroundTexture_.load()) {
        double opacity = foregroundOpacity_.load();
        texture->drawWithBaseColor({opacity, opacity, opacity, opacity}, foregroundTransform_.load(), stageSize(),
                                   false, false);
    }
}

// The top and bottom bands span the full width, and the side bands fill just the height between
// them. Overlapping corners would be blended twice and show darker when the mask colour is
// translucent. A view of 1000 x 600 at scale 1 with a stage of 800 x 600 gets two side bands, each
// 100 wide, and no others.
void PVStageView::drawMask() {
    platform::Size size = stageSize();
    float halfWidth = float(size.width / 2), halfHeight = float(size.height / 2);
    float left = viewLeft(), right = viewRight(), top = viewTop(), bottom = viewBottom();
    float alpha;
    maskColor(nullptr, nullptr, nullptr, &alpha);
    setMaskColorWithOpacity(alpha);
    // Each band only where the view reaches beyond the stage: an empty band still costs a blend.
    if (top > halfHeight) drawQuad(left, halfHeight, right, top);
    if (bottom < -halfHeight) drawQuad(left, bottom, right, -halfHeight);
    float bandTop = std::min(top, halfHeight), bandBottom = std::max(bottom, -halfHeight);
    // False when the stage lies wholly above or below what the view shows, or when the view has no
    // height; the side bands would then be upside down.
    if (bandTop > bandBottom) {
        if (left < -halfWidth) drawQuad(left, bandBottom, -halfWidth, bandTop);
        if (right > halfWidth) drawQuad(halfWidth, bandBottom, right, bandTop);
    }
}

void PVStageView::drawFade(float opacity) {
    float a = std::clamp(opacity, 0.0f, 1.0f);
    // NaN and opacities of 0 or less change nothing; a full-view blend would cost a frame.
    if (!(a > 0)) return;
    setMaskColorWithOpacity(a);
    drawQuad(viewLeft(), viewBottom(), viewRight(), viewTop());
}

void PVStageView::drawFlush() {
    if (std::shared_ptr<platform::gl::Context> context = context_.load()) context->flushBuffer();
}

void PVStageView::drawNewTextureTilesToForceImmediateUpload() {
    std::shared_ptr<PVPlaybackEngine> shared = PVPlaybackEngine::sharedInstance();
    // The exact type is compared, so an engine of a derived class is left out, not just a missing
    // one.
    if (!shared || typeid(*shared) != typeid(PVPlaybackEngine)) return;
    float x = viewLeft(), y = viewBottom();
    shared->drawNewTextureTiles(kMaxForcedTileUploads, [&](const PVTextureTileInfo& tile) {
        drawTile(tile.tileID, x, y, 1, 1);
        // The tiles are laid side by side, one stage unit apart, from the bottom left corner, and
        // wrap at the right edge. In a view 20 units wide, 50 tiles take two full rows and half of
        // a third.
        x += 1;
        if (x >= viewRight()) {
            x = viewLeft();
            y += 1;
        }
    });
    if (auto hook = forcedUploadsHookForTesting.load()) hook();
}

// Drawing with a texture makes the driver transfer it now, instead of in the middle of a
// transition where it would cost a visible delay. A nearly transparent quad is enough for that.
void PVStageView::drawTile(uint32_t tileID, float x, float y, float w, float h) {
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, tileID);
    glColor4f(0.01f, 0.01f, 0.01f, 0.01f);
    glBegin(GL_QUADS);
    // Rectangle textures count in texels, so a w and h of 1 sample just the first texel. The
    // vertical coordinate runs against y because the first row of the picture is its top.
    glTexCoord2f(0, h);
    glVertex2f(x, y);
    glTexCoord2f(0, 0);
    glVertex2f(x, y + 0.95f * h);
    glTexCoord2f(w, 0);
    glVertex2f(x + 0.95f * w, y + 0.95f * h);
    glTexCoord2f(w, h);
    glVertex2f(x + 0.95f * w, y);
    glEnd();
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
}

void PVStageView::drawOverlays() {
    if (statusOverlayType() == PVStatusOverlayTypeNone) return;
    double duration = statusOverlayDuration_.load();
    double now = clock_.load()->now();
    double end = statusOverlayStartTime_.load() + duration;
    if (duration > 0 && now >= end) {
        // The overlay fades out over one second after its time is up. Started at 10 with a
        // duration of 2, it is fully visible until 12, has alpha 0.75 at 12.25 and is removed once
        // 13 has passed. A duration of 0 or less skips this and keeps it up.
        double alpha = 1 - (now - end);
        if (alpha < 0) {
            statusOverlayAlpha_.store(0);
            // Back to none, so that asking for the same type later counts as a change and loads
            // its picture again.
            statusOverlayType_.store(PVStatusOverlayTypeNone);
            statusTexture_.store(nullptr);
            return;
        }
        statusOverlayAlpha_.store(alpha);
    }
    std::shared_ptr<PVTexture> texture = statusTexture_.load();
    // The type is set at once but the picture arrives from the loading queue, so the first frames
    // may have nothing to draw.
    if (!texture) return;
    double alpha = statusOverlayAlpha();
    // Dividing by the stage scale cancels the scaling of the model view, which keeps the overlay
    // the same size on screen for any stage. At scale 0.5, s is 1.6 stage units, or 0.8 pixels,
    // for each pixel of the picture.
    double s = backingScaleFactor() * 0.8 / stageScale();
    double y = -stageSize().height / 2 + 100 * s;
    texture->drawWithBaseColor({alpha, alpha, alpha, alpha}, PVTransformValues{0, y, s, s, 0}, stageSize(), false,
                               false);
    if (statusOverlayType() != PVStatusOverlayTypeVolume || !startedEngine()) return;
    // The volume level: twelve squares in a row under the speaker, as many lit as the level's
    // square root reaches (the ear hears the level about that way). An unlit square would be drawn
    // in a premultiplied 0, which blends to nothing: it is left out.
    double volume = PVPlaybackEngine::masterVolume();
    // Adding 0.5 before the floor rounds to the nearest count. A volume of 0.25 lights 6 squares,
    // 0.5 gives 8.49 and so 8, and 1 lights all 12; negative volumes count as 0.
    long lit = std::clamp(long(std::floor(12 * std::sqrt(std::max(volume, 0.0)) + 0.5)), 0L, 12L);
    auto c = float(0.7 * alpha);
    glColor4f(c, c, c, c);
    double half = 4 * s, rowY = y - 50 * s;
    for (long i = 0; i < lit; ++i) {
        // Twelve centres have eleven gaps, hence the 11: they run from -60 * s to 60 * s. At about
        // 10.9 * s apart and 8 * s wide, neighbouring squares do not touch.
        double x = -60 * s + double(i) * 120 * s / 11;
        drawQuad(float(x - half), float(rowY - half), float(x + half), float(rowY + half));
    }
}

// ---- Layers and overlays ----

void PVStageView::setBackgroundTexture(const std::shared_ptr<PVTexture>& texture, PVTransformValues transform) {
    backgroundTexture_.store(texture);
    backgroundTransform_.store(transform);
}

void PVStageView::setForegroundTexture(const std::shared_ptr<PVTexture>& texture, PVTransformValues transform,
                                       float opacity) {
    foregroundTexture_.store(texture);
    foregroundTransform_.store(transform);
    foregroundOpacity_.store(opacity);
}

void PVStageView::createStatusTextureForType(PVStatusOverlayType type, double duration) {
    if (!shouldDrawStatusOverlays()) return;
    // The exchange hands back the old type for the check below. Alpha, duration and start time are
    // renewed even for the same type, so repeated volume changes keep the overlay up without
    // loading its picture again.
    PVStatusOverlayType oldType = statusOverlayType_.exchange(type);
    statusOverlayAlpha_.store(1);
    statusOverlayDuration_.store(duration);
    statusOverlayStartTime_.store(clock_.load()->now());
    const char* name = statusPictureName(type);
    if (!name || type == oldType) return;
    std::optional<std::filesystem::path> path;
    // The assignment in the condition is intended: the first bundle that has the picture wins, and
    // path keeps its answer after the loop.
    for (const std::shared_ptr<platform::Bundle>& bundle : {statusPictureBundle(), PVCoreBundle::bundle()})
        if (bundle && (path = bundle->pathForResource(name, "png"))) break;
    std::shared_ptr<PVPlaybackEngine> engine = engine_.load().lock();
    if (!path || !engine || !engine->loadingQueue() || !engine->loadContext()) return;
    auto self = std::static_pointer_cast<PVStageView>(weak_from_this().lock());
    if (!self) return;
    // The job holds weak references, so a queued picture does not keep a closed view or its engine
    // alive. If either is gone when the job runs, nothing is loaded.
    std::weak_ptr<PVStageView> view = self;
    std::weak_ptr<PVPlaybackEngine> weakEngine = engine;
    engine->loadingQueue()->async([view, weakEngine, file = path->string()] {
        try {
            std::shared_ptr<PVStageView> stage = view.lock();
            std::shared_ptr<PVPlaybackEngine> owner = weakEngine.lock();
            if (!stage || !owner) return;
            auto tiles = PVTextureTiles::textureTilesWithFile<PVTextureTilesForImage>(
                file, 1.0, platform::image::ColorSpace::deviceRGB(), owner->displayContext(), owner->loadContext());
            // The scale is taken when the job runs, not when the overlay was asked for.
            if (tiles) tiles->setStageScale(stage->stageScale());
            std::string failure;
            long sleep = platform::UserDefaults::standard().integerForKey("loadThreadSleep");
            std::shared_ptr<PVTexture> texture = PVTexture::plainTextureWithTiles(tiles, sleep, &failure);
            if (!texture) {
                VQLog("%s The status picture '%s' could not be %s; the previous one stays", __PRETTY_FUNCTION__,
                      file.c_str(), failure.c_str());
                return;
            }
            // Handed over through a Synchronized value, so a frame being drawn on another thread
            // keeps the texture it has already loaded and the next one picks up this one.
            stage->setStatusTexture(texture);
        } catch (...) {
            platform::logCaughtException("the status overlay picture");
        }
    });
}

const char* PVStageView::statusPictureName(PVStatusOverlayType type) {
    switch (type) {
        case PVStatusOverlayTypePause: return "overlay-pause";
        case PVStatusOverlayTypePlay: return "overlay-play";
        case PVStatusOverlayTypePrev: return "overlay-prev";
        case PVStatusOverlayTypeSucc: return "overlay-succ";
        case PVStatusOverlayTypeVolume: return "overlay-volume";
        default: return nullptr;
    }
}

std::shared_ptr<platform::Bundle> PVStageView::statusPictureBundle() const {
    return PVCoreBundle::bundle();
}

void PVStageView::initShouldDrawStatusOverlays() {
    // The document's own window never holds a player's stage: nothing switches the overlays on.
    setShouldDrawStatusOverlays(false);
}

// ---- For the transitions and the items ----

uint32_t PVStageView::fboForProxyIndex(long index) const {
    return index == 0 || index == 1 ? fboID_[size_t(index)] : 0;
}

uint32_t PVStageView::textureForProxyIndex(long index) const {
    return index == 0 || index == 1 ? textureID_[size_t(index)] : 0;
}

platform::Size PVStageView::fboSize() const {
    return fboSize_.load();
}

std::shared_ptr<VQOpenGLShader> PVStageView::transitionShaderForType(long type) const {
    return type >= 0 && type < kTransitionTypeCount ? transitionShader_[size_t(type)].load() : nullptr;
}

// The document is held weakly and may be gone; the size is then 0 x 0, which scaleForFitSize
// treats as one pixel, so a view of 1000 x 600 in fit mode gets a scale of 600 rather than a
// division by zero.
platform::Size PVStageView::stageSize() const {
    std::shared_ptr<PVDocument> document = document_.lock();
    std::shared_ptr<PVSettings> settings = document ? document->settings() : nullptr;
    return settings ? settings->stageSize() : platform::Size{};
}

void PVStageView::stageRed(float* red, float* green, float* blue, float* alpha) const {
    std::shared_ptr<PVDocument> document = document_.lock();
    std::shared_ptr<PVSettings> settings = document ? document->settings() : nullptr;
    std::shared_ptr<PVColor> color = settings ? settings->backgroundColor() : nullptr;
    if (red) *red = color ? float(color->red()) : 0.0f;
    if (green) *green = color ? float(color->green()) : 0.0f;
    if (blue) *blue = color ? float(color->blue()) : 0.0f;
    // Without a colour the alpha is 0, so drawMask blends nothing, while drawBackgroundColor still
    // clears to opaque black.
    if (alpha) *alpha = color ? float(color->alpha()) : 0.0f;
}

// ---- Input ----

bool PVStageView::performKeyEquivalent(const platform::app::KeyEvent& event) {
    if (event.charactersIgnoringModifiers != "\x1b") return false;
    if (std::shared_ptr<PVPlaybackEngine> engine = startedEngine()) {
        VQTrace(kLogDomainUserEvents, 3, "=== USER EVENT ===   %s", "performKeyEquivalent:");
        // Called just for a paused show, which it sets running again; the show is thus no longer
        // paused when stop is called.
        if (engine->isPaused()) engine->pause();
        engine->stop();
    }
    return true;
}

bool PVStageView::keyDown(const platform::app::KeyEvent& event) {
    std::shared_ptr<PVPlaybackEngine> engine = startedEngine();
    return engine && engine->handleKeyDown(event);
}

void PVStageView::mouseDown(const platform::app::MouseEvent& event) {
    std::shared_ptr<PVPlaybackEngine> engine = startedEngine();
    if (!engine) return;
    if (event.modifierFlags & platform::app::kModifierControl) engine->jumpToPreviousSlide();
    else engine->handleMouseClick();
}

void PVStageView::resetCursorRects() {
    if (!gPresentFullscreen.load()) return;
    std::shared_ptr<platform::Bundle> bundle = platform::Bundle::mainBundle();
    auto path = bundle ? bundle->pathForResource("invisible-cursor", "png") : std::nullopt;
    // Each step passes an empty value on when the one before it failed, so a missing file,
    // unreadable data and an unknown size all end at the single check below.
    platform::FileContents file = path ? platform::readFileContents(path->string()) : platform::FileContents{};
    auto source = file.data ? platform::image::ImageSource::make(file.data) : nullptr;
    std::optional<platform::Size> size = source ? source->pixelSize(0) : std::nullopt;
    // The bounds are checked before the buffer is sized from them: at 256 x 256 it takes 262,144
    // bytes at most.
    if (!size || size->width < 1 || size->height < 1 || size->width > 256 || size->height > 256) {
        VQLog("%s: no \"invisible-cursor\" picture", __PRETTY_FUNCTION__);
        return;
    }
    size_t width = size_t(size->width), height = size_t(size->height);
    std::vector<unsigned char> pixels(width * height * 4);
    // The cursor is changed only after a successful decode; otherwise the present one stays.
    if (source->decode(0, width, height, platform::image::PixelFormat::RGBA, pixels.data(), width * 4))
        platform::app::Application::setCursorImage(pixels.data(), int(width), int(height), 2, 2);
}
