#pragma once
// PVEngineWipeCircularTransition: outward (item direction above 0) the incoming slide grows as a
// circle from the stage centre; inward the outgoing slide shrinks into the centre; reversing swaps
// the two ways. The item's softness (percent of the half diagonal, used within 0..100) widens the
// circle's edge to a blended ring.
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineShaderTransition.h>

class PVEngineWipeCircularTransition : public PVEngineShaderTransition {
public:
    PVEngineWipeCircularTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                                   std::shared_ptr<PVStageView> stageView);

    static std::shared_ptr<VQOpenGLShader> createShader();

    // The half diagonal, the outer radius of the full circle, the ring's width, softness 0..1.
    float radius1() const { return radius1_; }
    float radius2() const { return radius2_; }
    float feather() const { return feather_; }
    float softness() const { return softness_; }
    bool outward() const { return outward_; }

protected:
    bool samplesOwnTexel() const override { return true; }
    void setUniforms(VQOpenGLShader& shader, bool reversed) override;

private:
    float radius1_ = 0, radius2_ = 0, feather_ = 0, softness_ = 0;
    bool outward_ = false;
};
