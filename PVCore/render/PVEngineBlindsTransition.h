#pragma once
// PVEngineBlindsTransition: the stage turns in strips (amount, 2 to 200), horizontal or vertical
// by the angle's nearest quarter turn, each half a turn about its own centre line, darkest when
// edge-on, showing the outgoing picture on its way there and the incoming one, unmirrored, on its
// way back. Softness 0 turns all strips together, 100 one after the other. Drawn without a program.
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineDepthTransition.h>

class PVEngineBlindsTransition : public PVEngineDepthTransition {
public:
    PVEngineBlindsTransition(std::shared_ptr<PVTransitionItem> transitionItem, std::shared_ptr<PVStageView> stageView);

    static constexpr double kMinStripeCount = 2, kMaxStripeCount = 200;

    // The nearest quarter turn of an angle in degrees (as a float), 0..3: 315 up to 405 counts as
    // 0, -10 as 0, -100 as 3; NaN and infinities as 0.
    static long directionForAngle(double degrees);

    double stripeCount() const { return stripeCount_; }
    double stripeDuration() const { return stripeDuration_; }
    double stripeSize() const { return stripeSize_; }
    double stripeOffset() const { return stripeOffset_; }
    long direction() const { return direction_; }
    double rotation() const { return rotation_; }
    double dx() const { return dx_; }
    double dy() const { return dy_; }

protected:
    void composeFrame(bool reversed) override;

private:
    // One strip turned about its centre line; rectangle edges in stage units from the lower-left
    // corner.
    void drawHorizontalStripe(double bottom, double top, double angle, double rotation);
    void drawVerticalStripe(double left, double right, double angle, double rotation);
    void drawStripe(double x1, double x2, double y1, double y2);

    double stripeCount_ = kMinStripeCount, stripeDuration_ = 1, stripeSize_ = 0, stripeOffset_ = 0;
    long direction_ = 0;
    double rotation_ = 0, dx_ = 0, dy_ = 0;
};
