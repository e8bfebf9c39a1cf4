#pragma once
// PVEngineCubeTransition: the two slides are faces of a cube that turns a quarter turn about its
// centre, half a stage behind the stage, backing off at the middle; faces turning away darken.
// Faces turned away from the camera are culled (the stage view sets counter-clockwise front faces);
// culling is off again when the frame ends.
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineDepthTransition.h>

class PVEngineCubeTransition : public PVEngineDepthTransition {
public:
    PVEngineCubeTransition(std::shared_ptr<PVTransitionItem> transitionItem, std::shared_ptr<PVStageView> stageView);

    double axisX() const { return axis_.x; }
    double axisY() const { return axis_.y; }
    double axisZ() const { return axis_.z; }
    double direction() const { return axis_.direction; }
    double translation() const { return translation_; }

protected:
    void composeFrame(bool reversed) override;

private:
    // Places proxy p's face and sets its brightness as textureColor.
    void applyStep(long proxy, bool reversed);

    TurnAxis axis_;
    double translation_ = 0;
};
