/*
 * Swings and scales each card from one eased step, with the swing back at zero at both ends; the
 * constructor derives the pivot and the two angles from the stage's shape.
 */
#include <PVCore/render/PVEngineThumbThroughTransition.h>

#include <epoxy/gl.h>

#include <cmath>

PVEngineThumbThroughTransition::PVEngineThumbThroughTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                                                               std::shared_ptr<PVStageView> stageView)
    : PVEngineCardTransition(std::move(transitionItem), std::move(stageView)) {
    takeShadowFromOption();
    const auto& item = this->transitionItem();
    const double W = stageSize().width, H = stageSize().height;
    // atan(H / W) for a stage with size; 0 for an empty one rather than NaN.
    const double diagonal = std::atan2(H, W) * 57.29577951308232;
    const bool right = item && item->direction() == 1;
    rotationCenterX_ = right ? -1.5 * W : 1.5 * W;
    rotationCenterY_ = 0.5 * H;
    // On a 1024 x 768 stage the diagonal is 36.87 degrees, so the angles are about 33.18 and
    // -3.32: the cards part in opposite directions.
    rotationAngle1_ = right ? -0.9 * diagonal : 0.9 * diagonal;
    rotationAngle2_ = -0.1 * rotationAngle1_;
}

void PVEngineThumbThroughTransition::applyStep(long proxy, bool reversed) {
    const float s = float(clamp(easeInOut(fraction())));
    const float w = 1 - (2 * s - 1) * (2 * s - 1);
    const bool incoming = proxy == PVProxyIndexIncoming;
    // The outgoing card takes the large swing forwards, the incoming one backwards.
    const double swing = incoming == reversed ? rotationAngle1_ : rotationAngle2_;
    const float zoom = float(zoomDelta_);
    const float scale = incoming ? 1 - zoom + zoom * s : 1 - zoom * s;
    // GL applies the last call first: the card is scaled about the origin, then turned about
    // (-rotationCenterX_, -rotationCenterY_).
    glTranslatef(float(-rotationCenterX_), float(-rotationCenterY_), 0);
    rotate(w * swing, 0, 0, 1);
    glTranslatef(float(rotationCenterX_), float(rotationCenterY_), 0);
    glScalef(scale, scale, 1);
    setCardColor(proxy, s);
}
