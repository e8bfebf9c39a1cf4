/*
 * Places each card on a circle by turning, shifting and turning back, with the angle taken from
 * the eased fraction.
 */
#include <PVCore/render/PVEngineShuffleTransition.h>

#include <epoxy/gl.h>

PVEngineShuffleTransition::PVEngineShuffleTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                                                     std::shared_ptr<PVStageView> stageView)
    : PVEngineCardTransition(std::move(transitionItem), std::move(stageView)) {
    takeShadowFromOption();
    axis_ = turnAxis(180);
    if (axis_.isSet()) translation_ = 0.6 * (axis_.aboutX ? stageSize().height : stageSize().width);
}

void PVEngineShuffleTransition::applyStep(long proxy, bool reversed) {
    const double s = clamp(easeInOut(fraction())), d = axis_.direction, T = translation_;
    double angle;
    if (!reversed) angle = proxy == PVProxyIndexOutgoing ? s * d : d + s * d;
    else angle = proxy == PVProxyIndexOutgoing ? -s * d : d - s * d;
    // GL applies these calls to the card last one first. The two turns cancel for the card itself
    // and leave only a shift: none at angle 0, 2T to the back at 180.
    rotate(angle, axis_);
    glTranslatef(0, 0, float(T));
    rotate(-angle, axis_);
    glTranslatef(0, 0, float(-T));
    setCardColor(proxy, s);
}
