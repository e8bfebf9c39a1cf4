/*
 * Gives the turning transitions their shared pieces: an angle is sorted into a quarter's axis and
 * signed turn, which rotate applies to the current matrix, and proxies are then drawn whole or as
 * single textured quads.
 */
#include <PVCore/render/PVEngineDepthTransition.h>

#include <PVCore/render/PVStageView.h>

#include <epoxy/gl.h>

#include <cmath>

PVEngineDepthTransition::TurnAxis PVEngineDepthTransition::TurnAxis::forAngle(double a, double turn) {
    // Angles are not wrapped: -90 falls here, as does 400.
    if (a <= 45 || a > 315) return {1, 0, 0, -turn, true};
    // NaN fails every comparison, so without this test it would reach the last return and count as
    // the fourth quarter.
    if (std::isnan(a)) return {};
    if (a <= 135) return {0, 1, 0, turn, false};
    if (a <= 225) return {1, 0, 0, turn, true};
    return {0, 1, 0, -turn, false};
}

PVEngineDepthTransition::TurnAxis PVEngineDepthTransition::turnAxis(double turn) const {
    const auto& item = transitionItem();
    return TurnAxis::forAngle(item ? item->angle() : 0, turn);
}

void PVEngineDepthTransition::rotate(double degrees, double x, double y, double z) {
    // GL normalises the axis: a zero one would give NaN matrices for the rest of the frame.
    if (x == 0 && y == 0 && z == 0) return;
    // One such angle would spoil the matrix for whatever is drawn after it.
    if (!std::isfinite(degrees)) return;
    glRotatef(float(degrees), float(x), float(y), float(z));
}

void PVEngineDepthTransition::drawProxyHeld(long index) {
    // A copy is held to the range, leaving textureColor itself as the class set it.
    RGBA color = textureColor();
    for (double& component : color) component = clamp(component);
    drawProxy(index, color);
}

void PVEngineDepthTransition::drawTexturedQuad(float x0, float y0, float x1, float y1, float tx0, float ty0,
                                               float tx1, float ty1) {
    glBegin(GL_QUADS);
    glTexCoord2f(tx0, ty0);
    glVertex2f(x0, y0);
    glTexCoord2f(tx1, ty0);
    glVertex2f(x1, y0);
    glTexCoord2f(tx1, ty1);
    glVertex2f(x1, y1);
    glTexCoord2f(tx0, ty1);
    glVertex2f(x0, y1);
    glEnd();
}

void PVEngineDepthTransition::bindProxyTexture(long index) const {
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, stageView()->textureForProxyIndex(index));
}
