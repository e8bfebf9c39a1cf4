#pragma once
// PVEngineDissolveTransition: the incoming slide fades in over the outgoing one. Each proxy is
// drawn over the stage colour and background, and the two opaque pictures are mixed in one pass:
// with no blending, that pass costs a software renderer a third of a blended one.
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineShaderTransition.h>

class PVEngineDissolveTransition : public PVEngineShaderTransition {
public:
    using PVEngineShaderTransition::PVEngineShaderTransition;

    static std::shared_ptr<VQOpenGLShader> createShader();

protected:
    bool samplesOwnTexel() const override { return true; }
    void setUniforms(VQOpenGLShader& shader, bool reversed) override;
    bool drawsStageBeneath() const override { return true; }
};
