#pragma once
// PVEngineThumbThroughTransition: thumbing through a stack of pictures: the outgoing picture
// shrinks and swings up and away about a point one and a half stage widths to the side (left for
// item direction 0, right for 1) and back, the incoming one grows out from behind it, each fading
// as Shuffle's cards do; with the option, each casts a stage shadow.
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineCardTransition.h>

class PVEngineThumbThroughTransition : public PVEngineCardTransition {
public:
    PVEngineThumbThroughTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                                   std::shared_ptr<PVStageView> stageView);

    double rotationCenterX() const { return rotationCenterX_; }
    double rotationCenterY() const { return rotationCenterY_; }
    double rotationAngle1() const { return rotationAngle1_; }
    double rotationAngle2() const { return rotationAngle2_; }
    double zoomDelta() const { return zoomDelta_; }

protected:
    void applyStep(long proxy, bool reversed) override;

private:
    double rotationCenterX_ = 0, rotationCenterY_ = 0, rotationAngle1_ = 0, rotationAngle2_ = 0;
    double zoomDelta_ = 0.3;
};
