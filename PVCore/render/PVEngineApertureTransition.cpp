/*
 * Draws one slide per frame and six rotated copies of a single blade over it. The constructor
 * computes the blade's corners from the stage size, and composeFrame moves the blades according to
 * the distance from the halfway point. drawsProxy and composeFrame have to switch slides at the
 * same fraction, 0.5, where the blades meet.
 */
#include <PVCore/render/PVEngineApertureTransition.h>

#include <epoxy/gl.h>

#include <cmath>

namespace {

constexpr double kSqrt3 = 1.7320508075688772;

}  // namespace

PVEngineApertureTransition::PVEngineApertureTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                                                       std::shared_ptr<PVStageView> stageView)
    : PVEngineFBOTransition(std::move(transitionItem), std::move(stageView)) {
    float hw = float(stageSize().width / 2), hh = float(stageSize().height / 2);
    maxRadius_ = std::sqrt(hw * hw + hh * hh);
    // The factor is 2 divided by the square root of 3. An 800 by 600 stage gives a radius of 500
    // and an edge of about 577.
    const float e = edge_ = float(maxRadius_ * 1.1547005383792515);
    corner_[0] = {0, -1};
    corner_[1] = {0.01f * e, -1};
    corner_[2] = {0.4f * e, -1};
    corner_[3] = {e, -1};
    corner_[6] = {e / 2, float(e * 0.5 * kSqrt3)};
    auto mix = [&](double a, double b) {
        return Corner{float(a * corner_[6].x + b * corner_[3].x), float(a * corner_[6].y + b * corner_[3].y)};
    };
    // Corners 4 and 5 lie 40% and 1% of the way from corner 6 to corner 3, matching corners 2 and
    // 1 on the lower side.
    corner_[4] = mix(0.6, 0.4);
    corner_[5] = mix(0.99, 0.01);
}

bool PVEngineApertureTransition::drawsProxy(long index, bool) const {
    return fraction() < 0.5 ? index == PVProxyIndexOutgoing : index == PVProxyIndexIncoming;
}

// Three bands shade the blade: from `line` to `fill` within the first 1%, on to black at 40%, then
// black up to the tip.
void PVEngineApertureTransition::drawBlade(float fill, float line) const {
    auto vertex = [&](size_t i, float gray) {
        glColor4f(gray, gray, gray, 1);
        glVertex2f(corner_[i].x, corner_[i].y);
    };
    glBegin(GL_POLYGON);
    vertex(0, line);
    vertex(1, fill);
    vertex(5, fill);
    vertex(6, line);
    glEnd();
    glBegin(GL_POLYGON);
    vertex(1, fill);
    vertex(2, 0);
    vertex(4, 0);
    vertex(5, fill);
    glEnd();
    glBegin(GL_POLYGON);
    vertex(2, 0);
    vertex(3, 0);
    vertex(4, 0);
    glEnd();
}

void PVEngineApertureTransition::composeFrame(bool) {
    double f = fraction();
    drawProxy(f < 0.5 ? PVProxyIndexOutgoing : PVProxyIndexIncoming, {1, 1, 1, 1});
    // The opening is 1 at both ends and 0 halfway; at fraction 0.25 it is 0.5 to the power 1.5,
    // about 0.35.
    float o = std::pow(float(clamp(std::fabs(2 * (f - 0.5)))), 1.5f);
    glPushMatrix();
    glRotatef(o * 120, 0, 0, 1);
    for (int k = 0; k < 6; ++k) {
        glPushMatrix();
        glRotatef(float(k * 60), 0, 0, 1);
        // Slides the blade parallel to its outer side by `o` times the edge. At 0 the six blades
        // fill the hexagon.
        glTranslatef(o * edge_ / 2, float(-o * edge_ * 0.5 * kSqrt3), 0);
        drawBlade(0.17f, 0.30f);
        glPopMatrix();
    }
    glPopMatrix();
}
