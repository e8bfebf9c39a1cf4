/*
 * Draws the outgoing and incoming slides as two adjoining cube faces, a quarter turn apart, with
 * the eased fraction driving angle, distance and brightness. The constructor picks the axis and
 * the cube's half depth once.
 */
#include <PVCore/render/PVEngineCubeTransition.h>

#include <epoxy/gl.h>

PVEngineCubeTransition::PVEngineCubeTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                                               std::shared_ptr<PVStageView> stageView)
    : PVEngineDepthTransition(std::move(transitionItem), std::move(stageView)) {
    axis_ = turnAxis(90);
    if (axis_.isSet()) translation_ = axis_.aboutX ? stageSize().height / 2 : stageSize().width / 2;
}

void PVEngineCubeTransition::applyStep(long proxy, bool reversed) {
    const float s = float(clamp(easeInOut(fraction())));
    const float d = float(axis_.direction), T = float(translation_);
    float angle;
    // The outgoing face goes from 0 to d and the incoming one from -d to 0, always d apart.
    if (!reversed) angle = proxy == PVProxyIndexOutgoing ? s * d : s * d - d;
    else angle = proxy == PVProxyIndexOutgoing ? -s * d : d - s * d;
    // Backs off furthest at s = 0.5, by half of T.
    glTranslatef(0, 0, -2 * s * (1 - s) * T);
    // Moves the pivot to the cube's centre, T behind the stage.
    glTranslatef(0, 0, -T);
    rotate(angle, axis_);
    glTranslatef(0, 0, T);
    // Halfway, both faces have k = 0.25 and brightness 0.775; a face turned fully away keeps 0.1.
    float k = proxy == PVProxyIndexOutgoing ? s * s : (1 - s) * (1 - s);
    float c = (1 - k) * 0.9f + 0.1f;
    setTextureColor({c, c, c, 1});
}

void PVEngineCubeTransition::composeFrame(bool reversed) {
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    for (long proxy : {long(PVProxyIndexOutgoing), long(PVProxyIndexIncoming)}) {
        glPushMatrix();
        applyStep(proxy, reversed);
        drawFrameForProxyIndex(proxy);
        glPopMatrix();
    }
    glDisable(GL_CULL_FACE);
}
