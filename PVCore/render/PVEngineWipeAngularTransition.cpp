/*
 * Turns the progress into a hand angle for the wipe's program; setUniforms and swapsTextureUnits
 * must flip on the same two conditions, direction and reversed.
 */
#include <PVCore/render/PVEngineWipeAngularTransition.h>

#include <PVCore/render/VQOpenGLShader.h>

#include <cmath>

PVEngineWipeAngularTransition::PVEngineWipeAngularTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                                                             std::shared_ptr<PVStageView> stageView)
    : PVEngineShaderTransition(std::move(transitionItem), std::move(stageView)) {
    direction_ = this->transitionItem() && this->transitionItem()->direction() > 0 ? 1.0f : -1.0f;
}

std::shared_ptr<VQOpenGLShader> PVEngineWipeAngularTransition::createShader() {
    return VQOpenGLShader::makeWithResourceName("PVEngineWipeAngularTransition");
}

bool PVEngineWipeAngularTransition::swapsTextureUnits(bool reversed) const {
    return reversed != (direction_ < 0);
}

void PVEngineWipeAngularTransition::setUniforms(VQOpenGLShader& shader, bool reversed) {
    float t = float(clamp(fraction()));
    // The two flips cancel when both apply. At progress 0.25 with direction -1, not reversed, t is
    // 0.75 and the hand points left.
    if (direction_ < 0) t = 1 - t;
    if (reversed) t = 1 - t;
    const float alpha = float(t * 2 * M_PI);
    shader.setFloat(0, 1, 0, "uEdge1");
    shader.setFloat(std::sin(alpha), std::cos(alpha), 0, "uEdge2");
    // A sector wider than half a turn is no longer the overlap of two half-planes, so the factors
    // change past 0.5.
    const bool overHalf = t > 0.5f;
    shader.setFloat(0, "uLeftMixOffset");
    shader.setFloat(overHalf ? 1.0f : 0.0f, "uLeftMixFactor");
    shader.setFloat(1, "uRightMixOffset");
    shader.setFloat(overHalf ? 0.0f : -1.0f, "uRightMixFactor");
}
