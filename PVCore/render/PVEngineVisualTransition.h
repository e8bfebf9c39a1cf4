#pragma once
// PVEngineVisualTransition: the base of the visual transitions. A transition lives between two
// slides: the stage view draws the outgoing slide's engine items (proxy 0) and the incoming slide's
// (proxy 1) through it while the engine sets its progress, `fraction`, every frame (0 at the
// checkpoint, beyond 1 once it is over). The incoming slide's items begin their life at the
// checkpoint + duration x startFraction; a slide's items end theirs at its end + duration x
// finishFraction of the transition that follows it.
//
// The base gives the frame protocol's defaults, the off-screen pass into the stage view's two frame
// buffers, the drawing of one engine item, the full-stage quad, the stage shadow and the eased
// progress curves. A class that draws through the frame buffers renders each proxy off screen
// between beginSlideAtProxyIndex and endSlideAtProxyIndex and composes the two textures in
// endFrame; on a view that made no frame buffers such a class draws as a cut (logged once).
//
// Threads: made on any thread (the constructor makes no graphics call). The drawing operations run
// only inside the stage view's frame, under its context lock; `textureColor` is touched only there.
// `fraction` and `reversed` are atomic: the engine writes them on its frame thread. A transition
// keeps no state between frames.
#include <PVCore/model/PVTransformValues.h>
#include <PVCore/model/PVTransitionItem.h>
#include <PVCore/render/PVTexture.h>

#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/Object.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class PVEngineVisualItem;
class PVStageView;
class VQOpenGLShader;

// The two slides a transition draws.
enum PVProxyIndex : long {
    PVProxyIndexOutgoing = 0,
    PVProxyIndexIncoming = 1,
};

class PVEngineVisualTransition : public platform::Object {
public:
    using RGBA = std::array<double, 4>;

    // initWithTransitionItem:stageView: — keeps both; the stage's size and colour from the view.
    // The end-of-show transition has no item.
    PVEngineVisualTransition(std::shared_ptr<PVTransitionItem> transitionItem, std::shared_ptr<PVStageView> stageView);

    // Whether the class draws through the stage view's frame buffers, and its own program (none
    // here; the caller owns a returned one). Each class with other answers hides these.
    static bool needsFBO() { return false; }
    static std::shared_ptr<VQOpenGLShader> createShader() { return nullptr; }

    // The item's type and duration (0 without an item).
    virtual long type() const;
    virtual double duration() const;
    virtual double startFraction() const { return 0.0; }
    virtual double finishFraction() const { return 1.0; }
    // Write 0 to the start and 1 to the end, each when given.
    void getDefaultAudioFadeInIntervalStart(double* start, double* end) const;
    void getDefaultAudioFadeOutIntervalStart(double* start, double* end) const;

    // Whether the proxy's items are drawn this frame: the incoming ones always, the outgoing ones
    // while the fraction is at most 1.
    virtual bool shouldDrawVisualItemsForProxyIndex(long index, bool reversed) const;

    // The frame protocol of the stage view, with the engine's lock and the stage's context held:
    // beginFrame, then per drawn proxy beginSlideAtProxyIndex, drawVisualItem for each item,
    // endSlideAtProxyIndex, and endFrame; once the transition is over only drawVisualItem for the
    // incoming items. The base's begin and end steps do nothing.
    virtual void beginFrame(bool /*reversed*/) {}
    virtual void beginSlideAtProxyIndex(long /*index*/, bool /*reversed*/) {}
    // Draws a loaded, started, not stopped, not unloading item with a texture, premultiplied by
    // textureColor and the item's opacity; mirrored items with their x zoom negated.
    virtual void drawVisualItem(const std::shared_ptr<PVEngineVisualItem>& item, long index);

    // What a proxy's frame buffer holds once the class drew a slide's layers into it, as far as
    // the layers' still states tell (PVTexture::stillState): equal contents are equal pixels, so
    // the stage view skips a proxy whose frame buffer already holds the content (still slides
    // under a dissolve are drawn once, not every frame).
    struct ProxyContent {
        struct Layer {
            PVTexture::StillState picture;
            PVTexture::BaseColor color{};
            PVTransformValues transform;
            bool optimize = false;
            bool operator==(const Layer&) const = default;
        };
        // The stage the layers are placed on (the frame buffer's camera), in stage pixels.
        platform::Size stageSize;
        // The stage colour beneath the items, and the background layer, when the class draws them.
        std::optional<std::array<float, 4>> stageColor;
        std::optional<Layer> background;
        std::vector<Layer> items;
        bool operator==(const ProxyContent&) const = default;
    };
    // The content that beginSlideAtProxyIndex, drawVisualItem for each item and
    // endSlideAtProxyIndex leave in the proxy's frame buffer this frame; none (here) where it cannot
    // be told: no frame buffer drawn into, a movie, a mask.
    virtual std::optional<ProxyContent> proxyContent(long index,
                                                     const std::vector<std::shared_ptr<PVEngineVisualItem>>& items) const;
    virtual void endSlideAtProxyIndex(long /*index*/, bool /*reversed*/) {}
    virtual void endFrame(bool /*reversed*/) {}

    // The off-screen pass: the proxy's frame buffer bound, the viewport and the camera fitted to
    // it, cleared to transparent black; the end restores both and binds the view's rendering target.
    void beginUsingFBOForProxyIndex(long index);
    void endUsingFBOForProxyIndex(long index);
    // Binds the proxy's texture, draws the stage quad with textureColor, unbinds.
    void drawFrameForProxyIndex(long index);
    // One quad over the stage rectangle, rectangle-texture coordinates in frame-buffer pixels.
    void drawFrame();
    // The soft shadow around the stage rectangle in the current model-view, its strength
    // textureColor's alpha (held to 0..1).
    void drawStageShadow();

    double fraction() const { return fraction_.load(); }
    void setFraction(double fraction) { fraction_.store(fraction); }
    bool reversed() const { return reversed_.load(); }
    void setReversed(bool reversed) { reversed_.store(reversed); }

    const std::shared_ptr<PVStageView>& stageView() const { return stageView_; }
    const std::shared_ptr<PVTransitionItem>& transitionItem() const { return transitionItem_; }
    platform::Size stageSize() const { return stageSize_; }
    RGBA stageColor() const { return stageColor_; }
    float stageLeft() const { return stageLeft_; }
    float stageRight() const { return stageRight_; }
    float stageBottom() const { return stageBottom_; }
    float stageTop() const { return stageTop_; }
    double shadowSize() const { return shadowSize_; }
    void setShadowSize(double size) { shadowSize_ = size; }
    RGBA textureColor() const { return textureColor_; }
    void setTextureColor(RGBA color) { textureColor_ = color; }
    // textureColor := opaque white.
    void setFullAlpha() { textureColor_ = {1, 1, 1, 1}; }

    // ---- Eased progress ----

    // x held to 0..1; NaN gives 0.
    static double clamp(double x);
    // The normalised area under a trapezoid speed profile rising over 0..rampUp and falling over
    // 1-rampDown..1: 0 up to t = 0, 1 from t = 1.
    static double trapezoid(double t, double rampUp, double rampDown);
    static double easeInOut(double t) { return trapezoid(t, 0.5, 0.5); }
    static double twirlEase(double t) { return trapezoid(t, 0.33, 0.33); }
    static double slideBackEase(double t) { return trapezoid(t, 0.0, 0.5); }
    static double easeIn(double t) { return trapezoid(t, 1.0, 0.0); }
    static double easeOut(double t) { return trapezoid(t, 0.0, 1.0); }

    // The quarter angle of an angle in degrees (as a float): 0 below 45 (NaN too), 90 up to 135, 180
    // up to 225, 270 up to 315, 0 from 315. Its direction across the stage: (sin q x W, cos q x H),
    // so 0 moves upwards, 90 to the right.
    static double quarterAngle(double degrees);
    platform::Point directionForQuarterAngle(double quarter) const;

protected:
    // Draws proxy i with the colour (untouched textureColor), texturing enabled only around it.
    void drawProxy(long index, const RGBA& color);
    // The items' layers as drawVisualItem draws them with textureColor opaque white; none when one
    // of them is not a still picture.
    std::optional<std::vector<ProxyContent::Layer>> stillLayersOfItems(
        const std::vector<std::shared_ptr<PVEngineVisualItem>>& items) const;

private:
    const std::shared_ptr<PVStageView> stageView_;
    const platform::Size stageSize_;
    RGBA stageColor_{};
    const float stageLeft_, stageRight_, stageBottom_, stageTop_;
    const std::shared_ptr<PVTransitionItem> transitionItem_;
    std::atomic<double> fraction_{0};
    double shadowSize_ = 0.03;
    std::atomic<bool> reversed_{false};
    RGBA textureColor_{1, 1, 1, 1};
};
