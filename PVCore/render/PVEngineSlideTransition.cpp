/*
 * Draws the fading slide in place and then the moving one over it; running backwards swaps which
 * proxy plays which role.
 */
#include <PVCore/render/PVEngineSlideTransition.h>

#include <epoxy/gl.h>

PVEngineSlideTransition::PVEngineSlideTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                                                 std::shared_ptr<PVStageView> stageView)
    : PVEngineFBOTransition(std::move(transitionItem), std::move(stageView)) {
    const auto& item = this->transitionItem();
    shouldDrawShadow_ = item && item->option() != 0;
    // Must come before direction_, which the shadow size lengthens: 1.05 with the shadow, 1
    // without.
    setShadowSize(shouldDrawShadow_ ? 0.05 : 0.0);
    platform::Point d = directionForQuarterAngle(quarterAngle(item ? item->angle() : 0));
    direction_ = {(1 + shadowSize()) * d.x, (1 + shadowSize()) * d.y};
}

void PVEngineSlideTransition::composeFrame(bool reversed) {
    double f = fraction();
    long back = reversed ? PVProxyIndexIncoming : PVProxyIndexOutgoing;
    long front = reversed ? PVProxyIndexOutgoing : PVProxyIndexIncoming;
    // Forwards t runs from -1 to 0, backwards from 0 towards -1, so the moving slide leaves by the
    // side it came from.
    double t = reversed ? -clamp(slideBackEase(f)) : easeInOut(f) - 1;
    // Forwards this is 1 until 0.85 and 0.5 at 0.925.
    double a = reversed ? clamp(f / 0.15) : clamp(1 - (f - 0.85) / 0.15);
    drawProxy(back, {a, a, a, a});
    glPushMatrix();
    glTranslatef(float(direction_.x * t), float(direction_.y * t), 0);
    if (shouldDrawShadow_) drawStageShadow();
    drawProxy(front, {1, 1, 1, 1});
    glPopMatrix();
}
