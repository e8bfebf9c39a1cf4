/*
 * Projects the stage's corners onto the direction of travel at construction to find where the edge
 * starts and how far it goes; setUniforms then places the band's two edges for the current
 * fraction and passes the matching rotation.
 */
#include <PVCore/render/PVEngineWipeLinearTransition.h>

#include <PVCore/render/VQOpenGLShader.h>

#include <algorithm>
#include <cmath>

PVEngineWipeLinearTransition::PVEngineWipeLinearTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                                                           std::shared_ptr<PVStageView> stageView)
    : PVEngineShaderTransition(std::move(transitionItem), std::move(stageView)) {
    const auto& item = this->transitionItem();
    const float stored = item ? float(item->angle()) : 0.0f;
    angle_ = std::isfinite(stored) ? stored : 0.0f;
    const double softness = item ? clamp(item->softness() / 100) * 100 : 0.0;
    // The corners' coordinates across the edge.
    const double theta = angle_ * M_PI / 180;
    const double w = stageSize().width / 2, h = stageSize().height / 2;
    double lowest = INFINITY, highest = -INFINITY;
    for (double x : {-w, w})
        for (double y : {-h, h}) {
            const double across = y * std::cos(theta) - x * std::sin(theta);
            lowest = std::min(lowest, across);
            highest = std::max(highest, across);
        }
    minY_ = float(lowest);
    const float extent = std::fabs(float(highest) - minY_);
    feather_ = float(extent * softness / 100);
    // Angle 0 on an 800 x 600 stage with softness 10: across runs from -300 to 300, feather is 60
    // and distance 720, so edge2 goes from -300 to 420 and edge1 from -360 to 360.
    distance_ = extent + 2 * feather_;
}

std::shared_ptr<VQOpenGLShader> PVEngineWipeLinearTransition::createShader() {
    return VQOpenGLShader::makeWithResourceName("PVEngineWipeLinearTransition");
}

void PVEngineWipeLinearTransition::setUniforms(VQOpenGLShader& shader, bool reversed) {
    float phi = float(angle_ * M_PI / 180);
    // A half turn negates the across coordinate; the corners lie symmetric about the centre, so
    // minY_ and distance_ still hold.
    if (reversed) phi = float(phi - M_PI);
    const float c = std::cos(phi), s = std::sin(phi);
    const float matrix[4] = {c, s, -s, c};  // column after column
    shader.setMatrix(matrix, 4, false, "uRotationMatrix");
    const float edge2 = float(minY_ + distance_ * fraction());
    shader.setFloat(edge2, "uEdge2");
    shader.setFloat(edge2 - feather_, "uEdge1");
}
