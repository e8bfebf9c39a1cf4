/*
 * Turns the item's softness and direction into radii once, at construction; setUniforms then turns
 * the current fraction into an outer radius and an inner one that is a feather smaller, and hands
 * both to the shader.
 */
#include <PVCore/render/PVEngineWipeCircularTransition.h>

#include <PVCore/render/VQOpenGLShader.h>

#include <cmath>

PVEngineWipeCircularTransition::PVEngineWipeCircularTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                                                               std::shared_ptr<PVStageView> stageView)
    : PVEngineShaderTransition(std::move(transitionItem), std::move(stageView)) {
    const auto& item = this->transitionItem();
    const float w = float(stageSize().width / 2), h = float(stageSize().height / 2);
    radius1_ = std::sqrt(w * w + h * h);
    softness_ = item ? float(clamp(item->softness() / 100)) : 0.0f;
    feather_ = radius1_ * softness_;
    // The extra feather lets the inner radius reach the corners at t = 1: half sizes 400 and 300
    // with softness 20 give 500 + 100 = 600, and 600 - 100 = 500.
    radius2_ = radius1_ + feather_;
    outward_ = item && item->direction() > 0;
}

std::shared_ptr<VQOpenGLShader> PVEngineWipeCircularTransition::createShader() {
    return VQOpenGLShader::makeWithResourceName("PVEngineWipeCircularTransition");
}

void PVEngineWipeCircularTransition::setUniforms(VQOpenGLShader& shader, bool reversed) {
    const bool m = outward_ != reversed;
    const double f = fraction();
    const float t = float(clamp(m ? f : 1 - f));
    const float outer = t * radius2_;
    shader.setFloat(outer, "uRadius2");
    shader.setFloat(outer - feather_, "uRadius1");
    shader.setFloat(m ? 0.0f : 1.0f, "uMixOffset");
    shader.setFloat(m ? 1.0f : -1.0f, "uMixFactor");
}
