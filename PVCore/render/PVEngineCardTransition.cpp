/*
 * Draws both slides as cards in an order set by the fraction, each under its own matrix, with
 * placement and colour supplied by the derived class's applyStep.
 */
#include <PVCore/render/PVEngineCardTransition.h>

#include <epoxy/gl.h>

void PVEngineCardTransition::takeShadowFromOption() {
    const auto& item = transitionItem();
    shouldDrawShadow_ = item && item->option() != 0;
    setShadowSize(shouldDrawShadow_ ? 0.04 : 0.0);
}

void PVEngineCardTransition::setCardColor(long proxy, double s) {
    const double f = fraction();
    double a, c;
    if (proxy == PVProxyIndexIncoming) {
        // Passes 1 after fraction 0.15, so it is held only on drawing; at 0.075 it is 0.5.
        a = f / 0.15;
        c = (0.7 + 0.3 * s) * a;
    } else {
        a = 1 - (f - 0.85) / 0.15;
        c = (1 - 0.3 * s) * a;
    }
    setTextureColor({c, c, c, a});
}

void PVEngineCardTransition::composeFrame(bool reversed) {
    const bool outgoingInFront = fraction() < 0.5;
    const long first = outgoingInFront ? PVProxyIndexIncoming : PVProxyIndexOutgoing;
    const long second = outgoingInFront ? PVProxyIndexOutgoing : PVProxyIndexIncoming;
    for (long proxy : {first, second}) {
        glPushMatrix();
        // Must come first: the shadow and the card both use the matrix and colour it sets.
        applyStep(proxy, reversed);
        if (shouldDrawShadow_) drawStageShadow();
        drawProxyHeld(proxy);
        glPopMatrix();
    }
}
