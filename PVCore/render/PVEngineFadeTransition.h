#pragma once
// PVEngineFadeTransition: the outgoing slide fades out and then the incoming one fades in, through
// the stage background (option 0) or through a flat colour: black (option 1), white (option 2) or
// the item's colour (any other option; black when the item has none).
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineFBOTransition.h>

class PVEngineFadeTransition : public PVEngineFBOTransition {
public:
    PVEngineFadeTransition(std::shared_ptr<PVTransitionItem> transitionItem, std::shared_ptr<PVStageView> stageView);

    double startFraction() const override { return 0.5; }
    double finishFraction() const override { return 0.5; }

    long option() const { return option_; }
    double fadeRed() const { return fadeRed_; }
    double fadeGreen() const { return fadeGreen_; }
    double fadeBlue() const { return fadeBlue_; }

protected:
    bool drawsProxy(long index, bool reversed) const override;
    void composeFrame(bool reversed) override;

private:
    long option_ = 0;
    double fadeRed_ = 0, fadeGreen_ = 0, fadeBlue_ = 0;
};
