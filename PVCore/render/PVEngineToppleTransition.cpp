/*
 * Draws one slide flat and then the other tilted about its bottom edge; the backward run mirrors
 * the tilt and brightness of the forward one.
 */
#include <PVCore/render/PVEngineToppleTransition.h>

#include <epoxy/gl.h>

PVEngineToppleTransition::PVEngineToppleTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                                                   std::shared_ptr<PVStageView> stageView)
    : PVEngineDepthTransition(std::move(transitionItem), std::move(stageView)),
      translation_(stageSize().height / 2) {}

void PVEngineToppleTransition::composeFrame(bool reversed) {
    const double f = fraction();
    // The flat slide beneath, then the turning one about the bottom edge.
    const long flat = reversed ? PVProxyIndexOutgoing : PVProxyIndexIncoming;
    const long turning = reversed ? PVProxyIndexIncoming : PVProxyIndexOutgoing;
    const double a = reversed ? clamp(1 - (f - 0.85) / 0.15) : clamp(f / 0.15);
    // Forwards the tilt starts slowly and speeds up: at f = 0.5 s is 0.25, so 22.5 degrees and
    // brightness 0.825. Backwards s is 0.75 there, which gives the same tilt and brightness.
    const double s = reversed ? clamp(1 - (1 - f) * (1 - f)) : clamp(f * f);
    const double tilt = reversed ? 1 - s : s;
    const double c = reversed ? 0.3 + 0.7 * s : 1 - 0.7 * s;
    drawProxy(flat, {a, a, a, a});
    glPushMatrix();
    // The last call acts first: the bottom edge is lifted to the axis, turned and lowered again.
    glTranslatef(0, float(-translation_), 0);
    rotate(90 * tilt, 1, 0, 0);
    glTranslatef(0, float(translation_), 0);
    setTextureColor({c, c, c, 1});
    drawFrameForProxyIndex(turning);
    glPopMatrix();
}
