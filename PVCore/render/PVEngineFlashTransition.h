#pragma once
// PVEngineFlashTransition: the outgoing slide turns into the incoming one through a white flash at
// the middle. Each proxy is drawn over the stage colour and background.
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineShaderTransition.h>

class PVEngineFlashTransition : public PVEngineShaderTransition {
public:
    using PVEngineShaderTransition::PVEngineShaderTransition;

    static std::shared_ptr<VQOpenGLShader> createShader();

protected:
    bool samplesOwnTexel() const override { return true; }
    void setUniforms(VQOpenGLShader& shader, bool reversed) override;
    bool drawsStageBeneath() const override { return true; }
};
