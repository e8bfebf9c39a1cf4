#pragma once
// PVEngineKeepOutgoingTransition: the engine's transition after the last slide of a show that does
// not loop. It has no item; it keeps drawing the last slide (the outgoing items only, straight onto
// the stage) while the
// engine fades the stage out over `fadeDuration`, which is also its duration. Both fractions are 1,
// so the last slide's items live on through it.
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/model/PVTransitionType.h>
#include <PVCore/render/PVEngineVisualTransition.h>

class PVEngineKeepOutgoingTransition : public PVEngineVisualTransition {
public:
    explicit PVEngineKeepOutgoingTransition(std::shared_ptr<PVStageView> stageView)
        : PVEngineVisualTransition(nullptr, std::move(stageView)) {}

    long type() const override { return PVTransitionTypeKeepOutgoing; }
    double duration() const override { return fadeDuration_; }
    double startFraction() const override { return 1.0; }
    double finishFraction() const override { return 1.0; }
    bool shouldDrawVisualItemsForProxyIndex(long index, bool reversed) const override;
    void beginSlideAtProxyIndex(long index, bool reversed) override;

    double fadeDuration() const { return fadeDuration_; }
    void setFadeDuration(double seconds) { fadeDuration_ = seconds; }

private:
    double fadeDuration_ = 1.0;
};
