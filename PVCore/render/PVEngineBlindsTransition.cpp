/*
 * Turns the stage picture strip by strip, each strip a textured quad rotated about its own centre
 * line. The constructor fixes strip count, size, direction and timing from the item and the stage;
 * they do not change afterwards. For each frame composeFrame derives every strip's own progress
 * from the fraction, picks the proxy texture and shade, and passes the strip's rectangle to a
 * horizontal or vertical helper, both of which end in drawStripe.
 */
#include <PVCore/render/PVEngineBlindsTransition.h>

#include <PVCore/render/PVStageView.h>

#include <epoxy/gl.h>

#include <cmath>

PVEngineBlindsTransition::PVEngineBlindsTransition(std::shared_ptr<PVTransitionItem> transitionItem,
                                                   std::shared_ptr<PVStageView> stageView)
    : PVEngineDepthTransition(std::move(transitionItem), std::move(stageView)) {
    // Read through this->, since the parameter of the same name has been moved from.
    const auto& item = this->transitionItem();
    // Amount, angle and softness as stored; held where they are used (NaN to the floor).
    const double amount = item ? item->amount() : kMinStripeCount;
    const double n = std::round(amount > kMinStripeCount ? (amount < kMaxStripeCount ? amount : kMaxStripeCount)
                                                         : kMinStripeCount);
    stripeCount_ = n;
    direction_ = directionForAngle(item ? item->angle() : 0);
    const double W = stageSize().width, H = stageSize().height;
    // Directions 0 to 3 start at the bottom, left, top and right edge; (dx_, dy_) is the step from
    // one strip to the next, away from that edge.
    switch (direction_) {
    case 0: stripeSize_ = H / n, rotation_ = 180, dx_ = 0, dy_ = stripeSize_; break;
    case 1: stripeSize_ = W / n, rotation_ = -180, dx_ = stripeSize_, dy_ = 0; break;
    case 2: stripeSize_ = H / n, rotation_ = -180, dx_ = 0, dy_ = -stripeSize_; break;
    default: stripeSize_ = W / n, rotation_ = 180, dx_ = -stripeSize_, dy_ = 0; break;
    }
    // A negative softness would give NaN from the power.
    const double sft = std::pow(clamp((item ? item->softness() : 0) / 100), 2.75);
    // Chosen so that the last strip ends exactly at fraction 1: with 5 strips and softness 100,
    // duration and offset are both 0.2, and strip 4 runs from 0.8 to 1.
    stripeDuration_ = 1 / (1 + (n - 1) * sft);
    stripeOffset_ = sft * stripeDuration_;
}

long PVEngineBlindsTransition::directionForAngle(double degrees) {
    // The added half makes rounding down pick the nearest quarter: 100 gives 1.61 and so 1, while
    // -100 gives -0.61, which floors to -1 and becomes 3.
    double quarters = double(float(degrees)) / 90 + 0.5;
    if (!std::isfinite(quarters)) return 0;
    // The whole quarters below, counted modulo 4: the remainder first keeps the count in range, and
    // rounding down (not towards zero) keeps a negative angle's nearest quarter; C++'s % of a
    // negative count is negative, so 4 is added back.
    long count = long(std::floor(std::fmod(quarters, 4.0)));
    return ((count % 4) + 4) % 4;
}

void PVEngineBlindsTransition::composeFrame(bool reversed) {
    double rot = rotation_, sx = dx_, sy = dy_;
    long d = direction_;
    if (reversed) {
        // Reversed, the strips start at the opposite edge, step back and turn the other way; all
        // three must change together.
        rot = -rot, sx = -sx, sy = -sy;
        d = (d + 2) % 4;
    }
    const double W = stageSize().width, H = stageSize().height, size = stripeSize_;
    // The first strip's rectangle from the lower-left corner.
    double left = 0, right = W, bottom = 0, top = H;
    switch (d) {
    case 0: top = size; break;
    case 1: right = size; break;
    case 2: bottom = H - size; break;
    default: left = W - size; break;
    }
    const bool horizontal = d == 0 || d == 2;
    const double F = clamp(fraction());
    const long n = long(stripeCount_);
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    for (long i = 0; i < n; ++i) {
        // With 5 strips at softness 100 and fraction 0.5, strip 2 gets (0.5 - 0.4) / 0.2 = 0.5,
        // strip 1 is done and strip 3 has not begun.
        double p = clamp((F - stripeOffset_ * double(i)) / stripeDuration_);
        double angle = p * rot;
        // The picture changes when the strip is edge-on, so the swap is not seen.
        bindProxyTexture(std::fabs(angle) < 90 ? PVProxyIndexOutgoing : PVProxyIndexIncoming);
        // Full brightness when flat, 0.7 at 45 degrees and 0.4 at 90.
        float c = float(0.4 + 0.6 * std::fabs(std::fabs(angle) - 90) / 90);
        glColor4f(c, c, c, 1);
        if (horizontal) drawHorizontalStripe(bottom, top, angle, rot);
        else drawVerticalStripe(left, right, angle, rot);
        left += sx, right += sx, bottom += sy, top += sy;
    }
}

void PVEngineBlindsTransition::drawHorizontalStripe(double bottom, double top, double angle, double rotation) {
    const double y0 = stageBottom() + (bottom + top) / 2;
    glPushMatrix();
    glTranslatef(0, float(y0), 0);
    // Past edge-on the whole turn is taken off: 120 of 180 becomes -60, so the incoming picture
    // ends at 0, unmirrored.
    rotate(std::fabs(angle) > 90 ? angle - rotation : angle, 1, 0, 0);
    glTranslatef(0, float(-y0), 0);
    drawStripe(0, stageSize().width, bottom, top);
    glPopMatrix();
}

void PVEngineBlindsTransition::drawVerticalStripe(double left, double right, double angle, double rotation) {
    const double x0 = stageLeft() + (left + right) / 2;
    glPushMatrix();
    glTranslatef(float(x0), 0, 0);
    rotate(std::fabs(angle) > 90 ? angle - rotation : angle, 0, 1, 0);
    glTranslatef(float(-x0), 0, 0);
    drawStripe(left, right, 0, stageSize().height);
    glPopMatrix();
}

void PVEngineBlindsTransition::drawStripe(double x1, double x2, double y1, double y2) {
    // Frame-buffer pixels per stage unit on each axis (the view's stage scale for square pixels).
    const platform::Size fbo = stageView()->fboSize(), stage = stageSize();
    // Rectangle textures are addressed in pixels, not 0..1; an empty stage gives 0 instead of a
    // division by zero.
    const double gx = stage.width > 0 ? fbo.width / stage.width : 0;
    const double gy = stage.height > 0 ? fbo.height / stage.height : 0;
    const float L = stageLeft(), B = stageBottom();
    // Only the vertices carry the stage's offset; texture coordinates count from the picture's own
    // corner.
    drawTexturedQuad(float(L + x1), float(B + y1), float(L + x2), float(B + y2), float(gx * x1), float(gy * y1),
                     float(gx * x2), float(gy * y2));
}
