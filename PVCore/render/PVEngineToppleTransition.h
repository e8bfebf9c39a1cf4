#pragma once
// PVEngineToppleTransition: the outgoing slide tips forward about its bottom edge, darkening to
// 0.3, over the incoming one that fades in during the first 15 %; backwards the earlier slide rises
// back from lying flat over the later one, which fades out in the last 15 %.
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineDepthTransition.h>

class PVEngineToppleTransition : public PVEngineDepthTransition {
public:
    PVEngineToppleTransition(std::shared_ptr<PVTransitionItem> transitionItem, std::shared_ptr<PVStageView> stageView);

    double translation() const { return translation_; }

protected:
    void composeFrame(bool reversed) override;

private:
    double translation_ = 0;
};
