#pragma once
// PVEngineZoomTransition: zoom out (item direction 0): the outgoing slide, on top, shrinks to
// 1/amount while it fades, the incoming one beneath shrinks from amount times to full size. Zoom in
// (direction 1) the other way; reversing swaps the two. An amount below 1 (a document without the
// value reads 0) is used as 1, a plain cross-fade.
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineFBOTransition.h>

class PVEngineZoomTransition : public PVEngineFBOTransition {
public:
    PVEngineZoomTransition(std::shared_ptr<PVTransitionItem> transitionItem, std::shared_ptr<PVStageView> stageView);

    double direction() const { return direction_; }
    double amount() const { return amount_; }

protected:
    void composeFrame(bool reversed) override;

private:
    void applyStep(long proxy, bool m);

    double direction_ = 1;
    double amount_ = 1;
};
