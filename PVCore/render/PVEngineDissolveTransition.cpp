/*
 * Mixes the two proxy pictures in a shader, whose uAlpha follows the fraction, held to 0..1.
 */
#include <PVCore/render/PVEngineDissolveTransition.h>

#include <PVCore/render/VQOpenGLShader.h>

std::shared_ptr<VQOpenGLShader> PVEngineDissolveTransition::createShader() {
    return VQOpenGLShader::makeWithResourceName("PVEngineDissolveTransition");
}

void PVEngineDissolveTransition::setUniforms(VQOpenGLShader& shader, bool) {
    shader.setFloat(float(clamp(fraction())), "uAlpha");
}
