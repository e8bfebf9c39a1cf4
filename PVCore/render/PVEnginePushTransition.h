#pragma once
// PVEnginePushTransition: the incoming slide pushes the outgoing one off the stage along the item's
// quarter angle, edge to edge. With the option on, the outgoing slide first recedes into depth,
// both travel with a gap between them, and the incoming one comes forward at the end.
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineFBOTransition.h>

#include <array>

class PVEnginePushTransition : public PVEngineFBOTransition {
public:
    PVEnginePushTransition(std::shared_ptr<PVTransitionItem> transitionItem, std::shared_ptr<PVStageView> stageView);

    platform::Point direction() const { return direction_; }
    double flyBackFraction() const { return flyBackFraction_; }
    double flyBackDistance() const { return flyBackDistance_; }
    double pushGap() const { return pushGap_; }
    // The translation of proxy 0 and proxy 1 at fraction f.
    std::array<std::array<double, 3>, 2> offsetsAtFraction(double f, bool reversed) const;

protected:
    void composeFrame(bool reversed) override;

private:
    platform::Point direction_;
    double flyBackFraction_ = 0, flyBackDistance_ = 0, pushGap_ = 0;
};
