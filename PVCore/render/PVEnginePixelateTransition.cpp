/*
 * Gives the shader a block size and a blend share for each fraction; the constructor turns the
 * item's amount into the exponent that setUniforms reads.
 */
#include <PVCore/render/PVEnginePixelateTransition.h>

#include <PVCore/render/VQOpenGLShader.h>

#include <algorithm>
#include <cmath>

PVEnginePixelateTransition::PVEnginePixelateTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                                                       std::shared_ptr<PVStageView> stageView)
    : PVEngineShaderTransition(std::move(transitionItem), std::move(stageView)) {
    const double stored = this->transitionItem() ? this->transitionItem()->amount() : 1.0;
    const double amount = stored >= 1 ? stored : 1.0;  // NaN too
    exponent_ = std::min(std::log2(1.1 * amount), kMaxExponent);
}

std::shared_ptr<VQOpenGLShader> PVEnginePixelateTransition::createShader() {
    return VQOpenGLShader::makeWithResourceName("PVEnginePixelateTransition");
}

void PVEnginePixelateTransition::setUniforms(VQOpenGLShader& shader, bool) {
    const double f = fraction();
    const platform::Size stage = stageSize();
    shader.setFloat(float(stage.width / 2), float(stage.height / 2), "uTextureCenter");
    const double v = clamp(f <= 0.5 ? 2 * f : 2 - 2 * f);
    // The ceiling keeps the blocks at powers of two, so they grow in steps: amount 40 gives
    // exponent 5.46, hence 8 at fraction 0.25 and 64 at the middle.
    shader.setFloat(float(std::exp2(std::ceil(v * exponent_))), "uFactor");
    // 0 until 0.25, 1 from 0.75.
    shader.setFloat(float(clamp(2 * (f - 0.25))), "uAlpha");
}
