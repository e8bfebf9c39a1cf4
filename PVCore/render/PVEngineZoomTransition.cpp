/*
 * Draws the two slides over each other, each under its own matrix, with scales taken from one
 * eased fraction; direction_ and reversed together pick the way, and the way picks the drawing
 * order.
 */
#include <PVCore/render/PVEngineZoomTransition.h>

#include <epoxy/gl.h>

#include <cmath>

PVEngineZoomTransition::PVEngineZoomTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                                               std::shared_ptr<PVStageView> stageView)
    : PVEngineFBOTransition(std::move(transitionItem), std::move(stageView)) {
    const auto& item = this->transitionItem();
    direction_ = item && item->direction() != 0 ? -1 : 1;
    double amount = item ? item->amount() : 1;
    amount_ = amount >= 1 ? amount : 1.0;
}

void PVEngineZoomTransition::applyStep(long proxy, bool m) {
    double f = fraction();
    double e = easeInOut(m ? 1 - f : f);
    // True for the slide drawn first: it stays opaque, since the second fades over it. At amount 4
    // and e 0.5 it is scaled by 2, the other by 0.5 with colour 0.75.
    if ((proxy == PVProxyIndexIncoming) != m) {
        float scale = float(std::pow(amount_, 1 - e));
        glScalef(scale, scale, 1);
        setFullAlpha();
    } else {
        float scale = float(std::pow(amount_, -e));
        glScalef(scale, scale, 1);
        double c = 1 - e * e;
        setTextureColor({c, c, c, c});
    }
}

void PVEngineZoomTransition::composeFrame(bool reversed) {
    bool m = direction_ > 0 ? reversed : !reversed;
    long first = m ? PVProxyIndexOutgoing : PVProxyIndexIncoming;
    long second = m ? PVProxyIndexIncoming : PVProxyIndexOutgoing;
    glPushMatrix();
    applyStep(first, m);
    drawFrameForProxyIndex(first);
    glPopMatrix();
    glPushMatrix();
    applyStep(second, m);
    drawFrameForProxyIndex(second);
    glPopMatrix();
}
