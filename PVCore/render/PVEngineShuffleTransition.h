#pragma once
// PVEngineShuffleTransition: the slides are shuffled like cards: each keeps facing the camera and
// travels on a circle of 0.6 stage heights (or widths) about a point that far behind it, out to the
// side by the angle's quarter, to the back at the middle and back again, the incoming card fading
// in over the first 15 % and the outgoing one out over the last; with the option, each card casts
// a stage shadow.
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineCardTransition.h>

class PVEngineShuffleTransition : public PVEngineCardTransition {
public:
    PVEngineShuffleTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                              std::shared_ptr<PVStageView> stageView);

    double axisX() const { return axis_.x; }
    double axisY() const { return axis_.y; }
    double axisZ() const { return axis_.z; }
    double direction() const { return axis_.direction; }
    double translation() const { return translation_; }

protected:
    void applyStep(long proxy, bool reversed) override;

private:
    TurnAxis axis_;
    double translation_ = 0;
};
