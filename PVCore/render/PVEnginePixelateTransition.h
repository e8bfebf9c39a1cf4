#pragma once
// PVEnginePixelateTransition: both slides shown in square blocks that grow to the middle and shrink
// again, anchored at the stage centre, while the incoming slide fades in. Each proxy is drawn over
// the stage colour and background. The block size is 2^ceil(v x exponent) texels, v rising 0..1
// to the middle and falling again, with exponent = log2(1.1 x amount): an amount below 1 (a
// document without the value reads 0) is used as 1, and the exponent is held to 15 so the block
// size stays finite for any stored amount.
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineShaderTransition.h>

class PVEnginePixelateTransition : public PVEngineShaderTransition {
public:
    static constexpr double kMaxExponent = 15;

    PVEnginePixelateTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                               std::shared_ptr<PVStageView> stageView);

    static std::shared_ptr<VQOpenGLShader> createShader();

    double exponent() const { return exponent_; }

protected:
    void setUniforms(VQOpenGLShader& shader, bool reversed) override;
    bool drawsStageBeneath() const override { return true; }

private:
    double exponent_ = 0;
};
