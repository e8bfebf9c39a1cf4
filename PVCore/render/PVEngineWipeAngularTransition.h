#pragma once
// PVEngineWipeAngularTransition: a hand from the stage centre turns once around, uncovering the
// incoming slide behind it: clockwise from straight up for item direction 1 ("Right"),
// counter-clockwise for direction 0 ("Left"); reversing runs the other sense. The program shows
// the texture bound as incoming in the sector the hand has swept from straight up clockwise, so
// the counter-clockwise wipes swap the two units and sweep back.
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineShaderTransition.h>

class PVEngineWipeAngularTransition : public PVEngineShaderTransition {
public:
    PVEngineWipeAngularTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                                  std::shared_ptr<PVStageView> stageView);

    static std::shared_ptr<VQOpenGLShader> createShader();

    // -1 for item direction 0 or less, +1 above.
    float direction() const { return direction_; }

protected:
    bool samplesOwnTexel() const override { return true; }
    void setUniforms(VQOpenGLShader& shader, bool reversed) override;
    bool swapsTextureUnits(bool reversed) const override;

private:
    float direction_ = -1;
};
