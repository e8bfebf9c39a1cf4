#pragma once
// PVEngineVisualTransition: the base of the visual transitions. A transition lives between two
// slides: the stage view draws the outgoing slide's engine items (proxy 0) and the incoming slide's
// (proxy 1) through it while the engine sets its progress, `fraction`, every frame (0 at the
// checkpoint, beyond 1 once it is over). The incoming slide's items begin their life at the
// checkpoint + duration x startFraction; a slide's items end theirs at its end + duration x
// finishFraction of the transition that follows it.
//
// This is the part the engine uses: the fields, the fractions and which proxies are drawn. The
// drawing operations of the concrete transitions are not here yet.
//
// Threads: made on any thread (it makes no graphics call); afterwards used on the thread that runs
// the engine's frames, under the engine's lock (window redraws take that lock too).
#include <PVCore/model/PVTransitionItem.h>

#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/Object.h>

#include <array>
#include <memory>

class PVEngineVisualItem;
class PVStageView;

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
    // incoming items. The base draws each item straight onto the stage and nothing else.
    virtual void beginFrame(bool /*reversed*/) {}
    virtual void beginSlideAtProxyIndex(long /*index*/, bool /*reversed*/) {}
    // Draws a loaded, started item that is not stopped or unloading, under its frame transform
    // (mirrored: x zoom negated), at textureColor times its opacity, premultiplied.
    virtual void drawVisualItem(const std::shared_ptr<PVEngineVisualItem>& item, long index);
    virtual void endSlideAtProxyIndex(long /*index*/, bool /*reversed*/) {}
    virtual void endFrame(bool /*reversed*/) {}

    double fraction() const { return fraction_; }
    void setFraction(double fraction) { fraction_ = fraction; }
    bool reversed() const { return reversed_; }
    void setReversed(bool reversed) { reversed_ = reversed; }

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

private:
    const std::shared_ptr<PVStageView> stageView_;
    const platform::Size stageSize_;
    RGBA stageColor_{};
    const float stageLeft_, stageRight_, stageBottom_, stageTop_;
    const std::shared_ptr<PVTransitionItem> transitionItem_;
    double fraction_ = 0;
    double shadowSize_ = 0.03;
    bool reversed_ = false;
    RGBA textureColor_{1, 1, 1, 1};
};
