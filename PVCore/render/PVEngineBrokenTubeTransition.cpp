#include <PVCore/render/PVEngineBrokenTubeTransition.h>

#include <PVCore/render/PVStageView.h>
#include <PVCore/render/VQOpenGLShader.h>

#include <algorithm>
#include <cmath>

std::shared_ptr<VQOpenGLShader> PVEngineBrokenTubeTransition::createShader() {
    return VQOpenGLShader::makeWithResourceName("PVEngineBrokenTubeTransition");
}

void PVEngineBrokenTubeTransition::setUniforms(VQOpenGLShader& shader, bool) {
    const double f = fraction();
    const platform::Size fbo = stageView()->fboSize();
    const double fw = fbo.width, fh = fbo.height;
    const double a = clamp(f / kSwitchFraction);
    const double b = clamp((f - kSwitchFraction) / (1 - kSwitchFraction));

    shader.setFloat(float(fw), float(fh), "uStageSize");
    shader.setFloat(float(clamp(1 - 20 * (a - 0.95))), "uOutgoingAlpha");
    shader.setFloat(f > kSwitchFraction ? 1.0f : 0.0f, "uOutInMix");
    shader.setFloat(1.0f, "uIncomingAlpha");

    // The picture shown at (centre + (p - centre) x scale), nothing outside the scaled bounds.
    auto setCollapse = [&](double sx, double sy) {
        shader.setFloat(float(fw / 2), float(fh / 2), "uCollapseCenter");
        shader.setFloat(float(sx), float(sy), "uCollapseScale");
        shader.setFloat(float(fw / 2 - sx * fw / 2), "uCollapseBoundsX1");
        shader.setFloat(float(fw / 2 + sx * fw / 2), "uCollapseBoundsX2");
        shader.setFloat(float(fh / 2 - sy * fh / 2), "uCollapseBoundsY1");
        shader.setFloat(float(fh / 2 + sy * fh / 2), "uCollapseBoundsY2");
    };

    if (!(f >= kSwitchFraction)) {
        // The outgoing picture breaks down.
        shader.setFloat(float(0.11 * std::pow(a, 0.9)), "uInterferenceAmplitude");
        shader.setFloat(float(2 * M_PI / (fh / 20)), "uInterferenceFrequency");
        shader.setFloat(float(0.66 * fh), "uDistortionMaxY");
        shader.setFloat(float(1e-8 * fh), "uDistortionRangeY");
        // Bursts: none while the whole part of 12a is a multiple of 4.
        const bool burst = long(std::floor(12 * a)) % 4 != 0;
        shader.setFloat(burst ? float(100 * a * std::sin(20 * a)) : 0.0f, "uDistortionAmplitude");
        const double frequency = 2 * M_PI / (stageSize().height / 8);
        shader.setFloat(float(frequency), "uDistortionFrequency1");
        shader.setFloat(float(0.4 * frequency), "uDistortionFrequency2");
        // First flat to a line, then narrow to a dot.
        const double sy = std::max(clamp(1 - 10 * (a - 0.6)), 0.003);
        const double sx = std::max(clamp(1 - 10 * (a - 0.75)), 0.002);
        setCollapse(sx, sy);
        const double g = 2 - sy - sx * sx;
        double h = 0.25 * g * g;
        if (a > 0.9) h *= 1 - 10 * (a - 0.9);
        shader.setFloat(float(0.6 * clamp(h)), "uGlowAlpha");
        shader.setFloat(float(0.005 * fh * g * g * g), "uGlowRadius");
    } else {
        // The incoming picture opens out of the centre; the distortion's frequencies and bounds
        // keep their last values, without effect at amplitude 0.
        shader.setFloat(0.0f, "uInterferenceAmplitude");
        shader.setFloat(0.0f, "uDistortionAmplitude");
        const double cs = clamp(1 - 16 * (b - 1) * (b - 1));
        setCollapse(cs, cs);
        shader.setFloat(float(0.6 * clamp(1 - 48 * (b - 0.85) * (b - 0.85))), "uGlowAlpha");
        shader.setFloat(float(144 * (1 - cs)), "uGlowRadius");
    }
}
