#pragma once
// PVOpacityEnvelope: the opacity of a visual item over its life. x is the fraction 0..1 of the
// life, y the opacity factor; the playback engine reads the points on every frame. The trapezoid
// of new opacity envelopes is kept in user defaults ("defaultOpacityStart", "defaulOpacityEaseIn",
// "defaultOpacityEaseOut", "defaultOpacityFinish"), registered as 0, 0, 1, 1 at the first use of the
// class: its first instance or class operation.
#include <PVCore/model/PVEnvelope.h>

#include <memory>
#include <string>
#include <vector>

class PVOpacityEnvelope : public PVEnvelope {
public:
    // Registers the defaults' keys the first time.
    PVOpacityEnvelope();

    // Full opacity over the whole life: {0, 0}, {0, 1}, {1, 1}, {1, 0}.
    static std::shared_ptr<PVOpacityEnvelope> opaqueEnvelope();

    static double defaultStart();
    static double defaultEaseIn();
    static double defaultEaseOut();
    static double defaultFinish();
    static void setDefaultStart(double start);
    static void setDefaultEaseIn(double easeIn);
    static void setDefaultEaseOut(double easeOut);
    static void setDefaultFinish(double finish);
    // Always 1: new opacity envelopes are built at level 1.
    static double defaultPlateau();
    // Stores the value under "defaultOpacityPlateau", which nothing reads.
    static void setDefaultPlateau(double plateau);

    // A new opacity envelope of the four stored defaults, at level 1.
    static std::shared_ptr<PVOpacityEnvelope> defaultEnvelope();

    static std::vector<std::string> codingClasses();

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;
};
