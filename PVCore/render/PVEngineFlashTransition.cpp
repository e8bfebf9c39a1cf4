#include <PVCore/render/PVEngineFlashTransition.h>

#include <PVCore/render/VQOpenGLShader.h>

std::shared_ptr<VQOpenGLShader> PVEngineFlashTransition::createShader() {
    return VQOpenGLShader::makeWithResourceName("PVEngineFlashTransition");
}

void PVEngineFlashTransition::setUniforms(VQOpenGLShader& shader, bool) {
    const double f = fraction();
    // The incoming picture's share: 0 until 0.375, 1 from 0.625.
    shader.setFloat(float(clamp(4 * (f - 0.5 + 0.125))), "uAlpha");
    // 1 at both ends, 0 at the middle: the flash's peak.
    const double c = clamp(f);
    const double intensity = 1 - 4 * c * (1 - c);
    shader.setFloat(float(intensity), float(1.7 * intensity), "uIntensity");
}
