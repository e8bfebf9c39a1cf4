#pragma once
// PVEngineTwirlTransition: the outgoing slide spins and shrinks to nothing at the middle, the
// incoming one grows out of it spinning on: two full turns in all, left (item direction 0) or right.
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineFBOTransition.h>

class PVEngineTwirlTransition : public PVEngineFBOTransition {
public:
    PVEngineTwirlTransition(std::shared_ptr<PVTransitionItem> transitionItem, std::shared_ptr<PVStageView> stageView);

    double startFraction() const override { return 0.5; }
    double finishFraction() const override { return 0.5; }
    double direction() const { return direction_; }

protected:
    bool drawsProxy(long index, bool reversed) const override;
    void composeFrame(bool reversed) override;

private:
    double direction_ = -720;
};
