/*
 * Turns the slide in one piece or in strips. The constructor fixes the axis, the strips' timing
 * and their sizes in stage and texture units; each composeFrame then derives a strip's angle,
 * picture and brightness from the fraction alone, so frames may come in any order.
 */
#include <PVCore/render/PVEngineFlipTransition.h>

#include <PVCore/render/PVStageView.h>

#include <epoxy/gl.h>

#include <algorithm>

PVEngineFlipTransition::PVEngineFlipTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                                               std::shared_ptr<PVStageView> stageView)
    : PVEngineDepthTransition(std::move(transitionItem), std::move(stageView)) {
    const auto& item = this->transitionItem();
    long option = item ? item->option() : 0;
    long n = option > 0 ? std::min(option, kMaxStripeCount) : 1;
    stripeCount_ = double(n);
    // The last strip starts at 0.25 and takes 0.75, so it ends at 1: with 4 strips the starts are
    // 0, 0.083, 0.167 and 0.25. One strip keeps the defaults, which also avoids dividing by n - 1
    // = 0.
    if (n >= 2) {
        fractionLength_ = 0.75;
        fractionOffset_ = 0.25 / double(n - 1);
    }
    axis_ = turnAxis(180);
    if (!axis_.isSet()) return;  // no axis, no strips: nothing turns
    const platform::Size stage = stageSize();
    const platform::Size fbo = this->stageView() ? this->stageView()->fboSize() : platform::Size{};
    if (axis_.aboutX) {  // columns
        stripeOffsetVertex_ = {stage.width / n, 0};
        stripeSizeVertex_ = {stage.width / n, stage.height};
        stripeOffsetTexture_ = {fbo.width / n, 0};
        stripeSizeTexture_ = {fbo.width / n, fbo.height};
    } else {  // rows
        stripeOffsetVertex_ = {0, stage.height / n};
        stripeSizeVertex_ = {stage.width, stage.height / n};
        stripeOffsetTexture_ = {0, fbo.height / n};
        stripeSizeTexture_ = {fbo.width, fbo.height / n};
    }
}

void PVEngineFlipTransition::composeFrame(bool reversed) {
    const double d = reversed ? -axis_.direction : axis_.direction;
    const double F = clamp(fraction());
    const long n = long(stripeCount_);
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    for (long i = 0; i < n; ++i) {
        double s = clamp((F - fractionOffset_ * double(i)) / fractionLength_);
        bool front = s <= 0.5;
        // At s = 0.5 the angle jumps from 0.5d to 1.5d while the strip is edge-on, so the incoming
        // picture ends at 2d, a full turn, and is not mirrored.
        double angle = front ? d * s : d * (1 + s);
        // k is 1 at s = 0.5 from both sides, giving brightness 0.15, and 0 at the ends, giving 1.
        double k = front ? 4 * s * s : 4 * (1 - s) * (1 - s);
        float c = float((1 - k) * 0.85 + 0.15);
        // Strip 0 is the leftmost column or the top row.
        double column = double(i), row = double(n - 1 - i);
        float tx = float(stripeOffsetTexture_.x * column), ty = float(stripeOffsetTexture_.y * row);
        float vx = float(stageLeft() + stripeOffsetVertex_.x * column);
        float vy = float(stageBottom() + stripeOffsetVertex_.y * row);
        glPushMatrix();
        rotate(angle, axis_);
        bindProxyTexture(front ? PVProxyIndexOutgoing : PVProxyIndexIncoming);
        glColor4f(c, c, c, 1);
        drawTexturedQuad(vx, vy, vx + float(stripeSizeVertex_.width), vy + float(stripeSizeVertex_.height), tx, ty,
                         tx + float(stripeSizeTexture_.width), ty + float(stripeSizeTexture_.height));
        glPopMatrix();
    }
}
