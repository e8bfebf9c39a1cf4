#pragma once
// PVEngineBrokenTubeTransition: an old television set switched over. The outgoing picture gets
// interference bands and bursts of horizontal distortion, collapses to a bright line and then to a
// glowing dot that fades out; the incoming picture then opens out of the centre with a glow. The
// outgoing slide's part ends, and the incoming one's begins, at fraction 0.67. Each proxy is drawn
// over the stage colour and background. The picture depends on the fraction and the stage only.
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineShaderTransition.h>

class PVEngineBrokenTubeTransition : public PVEngineShaderTransition {
public:
    // Where the incoming picture takes over.
    static constexpr double kSwitchFraction = 0.67;

    using PVEngineShaderTransition::PVEngineShaderTransition;

    static std::shared_ptr<VQOpenGLShader> createShader();

    double startFraction() const override { return kSwitchFraction; }
    double finishFraction() const override { return kSwitchFraction; }

protected:
    void setUniforms(VQOpenGLShader& shader, bool reversed) override;
    bool drawsStageBeneath() const override { return true; }
};
