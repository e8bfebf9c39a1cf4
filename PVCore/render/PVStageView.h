#pragma once
// PVStageView: the on-screen OpenGL stage of one slideshow document. It fits the document's stage
// into the view (fit or fill) and draws each frame: the stage colour and background layer, the
// outgoing and incoming slides' items through the engine's current transition, the foreground
// layer, the letterbox outside the stage, the status overlay and the fade in the stage colour. It
// owns the two offscreen frame buffers the transitions draw through (remade when the view's size
// changes, none while it has no size), keeping what they hold between frames so that a slide whose
// layers did not change is not drawn into its frame buffer again, and the transitions' shader
// programs, and turns clicks and keys into engine calls.
//
// The settings' stage size and colour are read at every frame, never cached.
//
// Threads: made on the main thread. The engine's `draw` runs on the display-link thread holding
// the engine's lock; a main-thread redraw (`drawRect`, window exposure) takes the engine's lock
// first, then the view's context lock, as the frame does, so the two never draw at once and never
// lock in the opposite order. Size changes, input and the cursor run on the main thread. Never take
// the engine's lock while holding this view's context lock, and never draw without a context (the
// view then draws nothing).
#include <PVCore/engine/PVStatusOverlayType.h>
#include <PVCore/model/PVTransformValues.h>
#include <PVCore/render/PVEngineVisualTransition.h>

#include <Platform/app/Event.h>
#include <Platform/app/Window.h>
#include <Platform/foundation/Bundle.h>
#include <Platform/foundation/Clock.h>
#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/NotificationCenter.h>
#include <Platform/foundation/Object.h>
#include <Platform/foundation/Synchronized.h>
#include <Platform/gl/Context.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class PVDocument;
class PVPlaybackEngine;
class PVTexture;
class VQOpenGLShader;

// Whether the stage is presented full screen: the view then shows the invisible cursor over itself.
extern std::atomic<bool> gPresentFullscreen;

class PVStageView : public platform::Object, public platform::app::Responder {
public:
    static constexpr int kTransitionTypeCount = 20;
    // At most this many newly uploaded tiles are drawn per frame to force their upload.
    static constexpr unsigned long kMaxForcedTileUploads = 50;
    // For tests: called on the frame thread right after a frame's forced uploads were drawn.
    static inline std::atomic<void (*)()> forcedUploadsHookForTesting{nullptr};

    // Registers "playbackPixelAspectRatio" 1.0 and "syncToScreenRefreshRate" YES.
    static void registerDefaults();
    // What happens when no window context of the stage's kind could be made: a log line and a
    // modal alert (also on stderr) in the core framework's "PVCore" strings. Main thread.
    static void alertIncompatibleGraphics();

    // initWithFrame:andDocument: — the frame in backing pixels; the document is not retained.
    // Observes "PVDisplaysDidChange" (re-posted as "PVOpenGLDidChange" with the view).
    PVStageView(platform::Rect frame, const std::shared_ptr<PVDocument>& document);
    ~PVStageView() override;

    std::shared_ptr<PVDocument> document() const { return document_.lock(); }

    // The engine that drives the view: set by the engine when it is made, cleared when it goes.
    // A back pointer; the view does not keep the engine alive.
    virtual std::weak_ptr<PVPlaybackEngine> engine() const;
    virtual void setEngine(std::weak_ptr<PVPlaybackEngine> engine);

    // The view's OpenGL context; none before one was set (nothing is then uploaded or drawn).
    // Setting one runs prepareOpenGL on it (under its lock, made current) and then `update`.
    virtual std::shared_ptr<platform::gl::Context> openGLContext() const;
    void setOpenGLContext(std::shared_ptr<platform::gl::Context> context);

    // The view's frame in backing pixels. Setting it applies the new size (`update`).
    virtual platform::Rect frame() const;
    void setFrame(platform::Rect frame);

    // The clock of the status overlay's timing (the system clock unless set).
    void setClock(std::shared_ptr<platform::Clock> clock);

    // ---- Context lock ----

    // Takes the context's lock (made current when asked; always current here: the view's GL calls
    // need it, see the header of platform::gl::Context); false without a usable context, and the
    // lock is then held all the same when there is a context. Every call pairs with glExit.
    bool glEnterAtTopLevel(bool makeCurrent);
    void glExit();

    // ---- Set-up and size ----

    // Once per context, under its lock: fixed state, capabilities, frame buffers, shaders.
    virtual void prepareOpenGL();
    // Under the lock: applies the frame's size when it changed (viewport, projection, frame buffers).
    virtual void resizeGL();
    // The size is applied again: `resetSize` then `resizeGL` under the lock.
    void update();
    void reshape();
    void resetSize();
    void updateProjection();
    // Under the lock: the fit of the settings' stage into the view, at the start of every frame.
    void updateModelView();

    bool shouldCreateFBOs() const;
    void createFBOs();
    void cleanupFBOs();
    void prepareTransitions();
    void cleanupTransitions();

    // ---- Drawing ----

    // One frame: the engine calls it once per refresh with its lock held.
    virtual void draw();
    // One frame from any thread: takes the engine's lock first, then the context's, and draws into
    // the rendering target (the window's buffer, or a subclass's frame buffer).
    void drawRect();

    void drawBackgroundWithOpacity(float opacity);
    void drawBackgroundColor();
    void drawForeground();
    // The letterbox outside the stage rectangle (nothing where the stage meets the view's edges).
    void drawMask();
    // The fade in the mask colour; nothing at an opacity of 0 or below.
    void drawFade(float opacity);
    // The colour of the letterbox and the fade: the settings' background colour here.
    virtual void maskColor(float* red, float* green, float* blue, float* alpha) const;
    void drawOverlays();
    void drawNewTextureTilesToForceImmediateUpload();
    void drawTile(uint32_t tileID, float x, float y, float w, float h);
    // Shows the frame: the context's buffer flush (a swap on a double-buffered surface, else glFlush).
    virtual void drawFlush();

    // ---- Layers and overlays ----

    // The layers under and over the slides; no texture clears a layer.
    virtual void setBackgroundTexture(const std::shared_ptr<PVTexture>& texture, PVTransformValues transform);
    std::shared_ptr<PVTexture> backgroundTexture() const { return backgroundTexture_.load(); }
    PVTransformValues backgroundTransform() const { return backgroundTransform_.load(); }
    virtual void setForegroundTexture(const std::shared_ptr<PVTexture>& texture, PVTransformValues transform,
                                      float opacity);

    // Shows the status picture for `duration` seconds (0 or less: until another one replaces it);
    // nothing unless shouldDrawStatusOverlays.
    // A new type's picture is made on the engine's loading queue; until it is there (or when it
    // cannot be made) the previous picture stays.
    virtual void createStatusTextureForType(PVStatusOverlayType type, double duration);
    // The bundle the status pictures are looked for first (the core framework's bundle is the
    // fallback): a subclass answers its own resources.
    virtual std::shared_ptr<platform::Bundle> statusPictureBundle() const;
    void initShouldDrawStatusOverlays();
    bool shouldDrawStatusOverlays() const { return shouldDrawStatusOverlays_.load(); }
    void setShouldDrawStatusOverlays(bool draw) { shouldDrawStatusOverlays_.store(draw); }
    PVStatusOverlayType statusOverlayType() const { return statusOverlayType_.load(); }
    double statusOverlayAlpha() const { return statusOverlayAlpha_.load(); }
    std::shared_ptr<PVTexture> statusTexture() const { return statusTexture_.load(); }
    void setStatusTexture(std::shared_ptr<PVTexture> texture) { statusTexture_.store(std::move(texture)); }

    // ---- For the transitions and the items ----

    uint32_t fboForProxyIndex(long index) const;
    uint32_t textureForProxyIndex(long index) const;
    platform::Size fboSize() const;
    uint32_t renderingTargetFBO() const { return renderingTargetFBO_; }
    std::shared_ptr<VQOpenGLShader> transitionShaderForType(long type) const;
    std::shared_ptr<VQOpenGLShader> rectangleShadowShader() const { return rectangleShadowShader_.load(); }

    // The settings' stage size in stage pixels; 0 x 0 without a document.
    platform::Size stageSize() const;
    // The settings' background colour as four floats; each pointer may be null. All 0 without a
    // document or colour.
    void stageRed(float* red, float* green, float* blue, float* alpha) const;

    float stageScale() const { return stageScale_.load(); }
    float viewLeft() const { return viewLeft_.load(); }
    float viewRight() const { return viewRight_.load(); }
    float viewTop() const { return viewTop_.load(); }
    float viewBottom() const { return viewBottom_.load(); }
    int viewWidth() const { return viewWidth_.load(); }
    int viewHeight() const { return viewHeight_.load(); }
    double backingScaleFactor() const { return 1.0; }
    bool supportsFBO() const { return supportsFBO_.load(); }
    bool supportsTextureRectangle() const { return supportsTextureRectangle_.load(); }
    unsigned long maxTextureSize() const { return maxTextureSize_.load(); }
    float pixelAspectRatio() const { return pixelAspectRatio_.load(); }
    void setPixelAspectRatio(float ratio) { pixelAspectRatio_.store(ratio); }
    int renderMode() const { return renderMode_.load(); }
    void setRenderMode(int mode) { renderMode_.store(mode); }
    bool shouldCreateTransitionShaders() const { return shouldCreateTransitionShaders_.load(); }
    void setShouldCreateTransitionShaders(bool create) { shouldCreateTransitionShaders_.store(create); }
    bool isDoubleBuffered() const { return isDoubleBuffered_; }

    // ---- Input (main thread) ----

    // Escape: always consumed; with an engine it logs the user event, resumes a paused show and
    // stops it.
    bool performKeyEquivalent(const platform::app::KeyEvent& event) override;
    // To the engine's key handling; false when nothing handled it.
    bool keyDown(const platform::app::KeyEvent& event) override;
    // Control-click: the previous slide; any other click: the engine's click.
    void mouseDown(const platform::app::MouseEvent& event) override;
    // While presenting full screen: the cursor over the view becomes the running program's
    // "invisible-cursor" picture, its hot spot at (2, 2).
    void resetCursorRects();

protected:
    // Stores the context without setting it up: the owner runs prepareOpenGL itself.
    void setOpenGLContextWithoutPreparing(std::shared_ptr<platform::gl::Context> context);
    // The frame buffer a frame ends in and transitions return to (0: the window's); an offscreen
    // view draws into its own. Set under the context's lock, before the frame buffers are made.
    void setRenderingTargetFBO(uint32_t fbo) { renderingTargetFBO_ = fbo; }

private:
    std::shared_ptr<PVPlaybackEngine> startedEngine() const;
    // The resource name of a status type's picture; nullptr for a type without one.
    static const char* statusPictureName(PVStatusOverlayType type);
    // The settings' width and height, with the pixel aspect ratio applied, and the scale for them.
    platform::Size fitSize() const;
    float scaleForFitSize(platform::Size size) const;
    void drawQuad(float left, float bottom, float right, float top);
    void setMaskColorWithOpacity(float opacity);

    std::weak_ptr<PVDocument> document_;
    platform::Synchronized<std::weak_ptr<PVPlaybackEngine>> engine_;
    platform::Synchronized<std::shared_ptr<platform::gl::Context>> context_;
    platform::Synchronized<platform::Rect> frame_;
    platform::Synchronized<std::shared_ptr<platform::Clock>> clock_;
    platform::NotificationCenter::ObserverToken displaysObserver_ = 0;

    std::atomic<int> viewWidth_{0}, viewHeight_{0};
    std::atomic<float> viewLeft_{0}, viewRight_{0}, viewTop_{0}, viewBottom_{0};
    std::atomic<float> stageScale_{1};
    std::atomic<float> pixelAspectRatio_{1};
    std::atomic<int> renderMode_{0};

    platform::Synchronized<std::shared_ptr<PVTexture>> backgroundTexture_, foregroundTexture_, statusTexture_;
    platform::Synchronized<PVTransformValues> backgroundTransform_, foregroundTransform_;
    std::atomic<double> foregroundOpacity_{1};

    std::atomic<PVStatusOverlayType> statusOverlayType_{PVStatusOverlayTypeNone};
    std::atomic<double> statusOverlayAlpha_{0}, statusOverlayDuration_{0}, statusOverlayStartTime_{0};
    std::atomic<bool> shouldDrawStatusOverlays_{false};

    // The frame buffers' GL names and size: written under the context's lock only.
    std::array<uint32_t, 2> fboID_{};
    std::array<uint32_t, 2> textureID_{};
    platform::Synchronized<platform::Size> fboSize_;
    uint32_t renderingTargetFBO_ = 0;
    // What each frame buffer holds, as a transition told it when it last drew into it (none when it
    // could not tell, or before): under the context's lock only.
    std::array<std::optional<PVEngineVisualTransition::ProxyContent>, 2> proxyContents_;

    std::atomic<bool> supportsFBO_{false}, supportsTextureRectangle_{false};
    std::atomic<unsigned long> maxTextureSize_{0};
    std::atomic<bool> shouldCreateTransitionShaders_{true};
    std::array<platform::Synchronized<std::shared_ptr<VQOpenGLShader>>, kTransitionTypeCount> transitionShader_;
    platform::Synchronized<std::shared_ptr<VQOpenGLShader>> rectangleShadowShader_;
    bool isDoubleBuffered_ = false;
};
