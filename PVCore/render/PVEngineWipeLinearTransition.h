#pragma once
// PVEngineWipeLinearTransition: a straight edge sweeps across the stage at the item's angle,
// uncovering the incoming slide: angle 0 from the bottom up, 90 from the left; reversed the other
// way. The item's softness (percent of the stage's extent across the edge, used within 0..100)
// widens the edge to a blended band. An angle that is not finite is used as 0.
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineShaderTransition.h>

class PVEngineWipeLinearTransition : public PVEngineShaderTransition {
public:
    PVEngineWipeLinearTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                                 std::shared_ptr<PVStageView> stageView);

    static std::shared_ptr<VQOpenGLShader> createShader();

    // The stage's lowest across-coordinate, the band's whole travel, its width, the angle (degrees).
    float minY() const { return minY_; }
    float distance() const { return distance_; }
    float feather() const { return feather_; }
    float angle() const { return angle_; }

protected:
    bool samplesOwnTexel() const override { return true; }
    void setUniforms(VQOpenGLShader& shader, bool reversed) override;

private:
    float minY_ = 0, distance_ = 0, feather_ = 0, angle_ = 0;
};
