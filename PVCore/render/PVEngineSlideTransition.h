#pragma once
// PVEngineSlideTransition: the incoming slide slides in over the standing outgoing one from one
// stage length away along the item's quarter angle, easing in and out; the outgoing slide fades in
// the last 15 %. Backwards the later slide slides away again while the earlier one fades in. With
// the option on, the moving slide casts a stage shadow (and starts that much further away).
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineFBOTransition.h>

class PVEngineSlideTransition : public PVEngineFBOTransition {
public:
    PVEngineSlideTransition(std::shared_ptr<PVTransitionItem> transitionItem, std::shared_ptr<PVStageView> stageView);

    platform::Point direction() const { return direction_; }
    bool shouldDrawShadow() const { return shouldDrawShadow_; }

protected:
    void composeFrame(bool reversed) override;

private:
    platform::Point direction_;
    bool shouldDrawShadow_ = false;
};
