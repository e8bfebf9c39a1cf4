#pragma once
// PVEngineFlipTransition: the slide turns half a turn about an axis through the stage centre,
// darkening to 0.15 when edge-on and showing the incoming slide on its back half; with the option
// (a strip count, at most 200) it turns in strips, columns or rows by the angle's quarter, that
// start one after another, the last ending at the end.
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineDepthTransition.h>

class PVEngineFlipTransition : public PVEngineDepthTransition {
public:
    PVEngineFlipTransition(std::shared_ptr<PVTransitionItem> transitionItem, std::shared_ptr<PVStageView> stageView);

    // The most strips a flip turns in.
    static constexpr long kMaxStripeCount = 200;

    double axisX() const { return axis_.x; }
    double axisY() const { return axis_.y; }
    double axisZ() const { return axis_.z; }
    double direction() const { return axis_.direction; }
    double stripeCount() const { return stripeCount_; }
    double fractionOffset() const { return fractionOffset_; }
    double fractionLength() const { return fractionLength_; }
    platform::Point stripeOffsetVertex() const { return stripeOffsetVertex_; }
    platform::Point stripeOffsetTexture() const { return stripeOffsetTexture_; }
    platform::Size stripeSizeVertex() const { return stripeSizeVertex_; }
    platform::Size stripeSizeTexture() const { return stripeSizeTexture_; }

protected:
    void composeFrame(bool reversed) override;

private:
    TurnAxis axis_;
    double stripeCount_ = 1, fractionOffset_ = 0, fractionLength_ = 1;
    platform::Point stripeOffsetVertex_, stripeOffsetTexture_;
    platform::Size stripeSizeVertex_, stripeSizeTexture_;
};
