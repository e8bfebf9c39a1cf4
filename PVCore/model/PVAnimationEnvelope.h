#pragma once
// PVAnimationEnvelope: the speed of a visual item's motion from its first to its last transform.
// x is the fraction 0..1 of the motion time, y a relative speed; the area up to x divided by the
// whole area is the motion's progress (PVTiming::calcPositionWithEnvelope). Presets shape the
// speed: constant, bounce, weak and strong spring, fast-slow-fast. The trapezoid of new animation
// envelopes is kept in user defaults ("defaultAnimationStart", "defaulAnimationEaseIn",
// "defaultAnimationEaseOut", "defaultAnimationFinish"), registered as 0, 0, 1, 1 at the first use of
// the class: its first instance or class operation.
#include <PVCore/model/PVEnvelope.h>

#include <memory>
#include <string>
#include <vector>

class PVAnimationEnvelope : public PVEnvelope {
public:
    // Registers the defaults' keys the first time.
    PVAnimationEnvelope();

    // Constant speed: progress equals the fraction of time.
    static std::shared_ptr<PVAnimationEnvelope> linearEnvelope();

    static double defaultStart();
    static double defaultEaseIn();
    static double defaultEaseOut();
    static double defaultFinish();
    static void setDefaultStart(double start);
    static void setDefaultEaseIn(double easeIn);
    static void setDefaultEaseOut(double easeOut);
    static void setDefaultFinish(double finish);

    // A new animation envelope of the four stored defaults, at level 1.
    static std::shared_ptr<PVAnimationEnvelope> defaultEnvelope();

    // Presets (areas from 0 to 1: 0.2, 0.435, 0.9675, 0.07465).
    // Reaches the end at 0.4, falls back and returns at 0.7, 0.85 and 1 in smaller swings.
    static std::shared_ptr<PVAnimationEnvelope> bounceEnvelope();
    // Overshoots the end by about 15 % and settles in shrinking swings.
    static std::shared_ptr<PVAnimationEnvelope> weakSpringEnvelope();
    // Overshoots the end by about 3 %.
    static std::shared_ptr<PVAnimationEnvelope> strongSpringEnvelope();
    // About 47 % of the way in the first 7 % of the time, 6 % in the middle, the rest at the end.
    static std::shared_ptr<PVAnimationEnvelope> fastSlowFastEnvelope();

    static std::vector<std::string> codingClasses();

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;
};
