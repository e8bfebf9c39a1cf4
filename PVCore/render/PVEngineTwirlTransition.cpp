/*
 * Draws one slide's texture at a time, turned and scaled about the stage centre; drawsProxy must
 * split at the same fraction as composeFrame, 0.5, or the two would pick different slides.
 */
#include <PVCore/render/PVEngineTwirlTransition.h>

#include <epoxy/gl.h>

PVEngineTwirlTransition::PVEngineTwirlTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                                                 std::shared_ptr<PVStageView> stageView)
    : PVEngineFBOTransition(std::move(transitionItem), std::move(stageView)) {
    const auto& item = this->transitionItem();
    direction_ = item && item->direction() != 0 ? 720 : -720;
}

bool PVEngineTwirlTransition::drawsProxy(long index, bool) const {
    return fraction() < 0.5 ? index == PVProxyIndexOutgoing : index == PVProxyIndexIncoming;
}

void PVEngineTwirlTransition::composeFrame(bool reversed) {
    double f = fraction();
    double p = clamp(twirlEase(f));
    double angle = reversed ? direction_ * p : -direction_ * p;
    long proxy = f < 0.5 ? PVProxyIndexOutgoing : PVProxyIndexIncoming;
    // The curve is 0.5 at the hand-over, so both scales meet at 0; at f 0.25, p is about 0.14 and
    // the scale 0.72.
    double s = proxy == PVProxyIndexOutgoing ? (p < 0.5 ? 1 - 2 * p : 0.0) : (p < 0.5 ? 0.0 : 2 * p - 1);
    glPushMatrix();
    glRotatef(float(angle), 0, 0, 1);
    glScalef(float(s), float(s), 1);
    drawProxy(proxy, {1, 1, 1, 1});
    glPopMatrix();
}
