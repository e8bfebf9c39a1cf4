#pragma once
// PVEngineCutTransition: the incoming slide replaces the outgoing one at once. Its duration is 1 s
// whatever the item says, both fractions are 0 (the incoming items live from the checkpoint, the
// outgoing ones end at it) and only the incoming items are drawn, straight onto the stage. The
// engine brings the show's first slide in with it.
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineVisualTransition.h>

class PVEngineCutTransition : public PVEngineVisualTransition {
public:
    using PVEngineVisualTransition::PVEngineVisualTransition;

    double duration() const override { return 1.0; }
    double startFraction() const override { return 0.0; }
    double finishFraction() const override { return 0.0; }
    bool shouldDrawVisualItemsForProxyIndex(long index, bool reversed) const override;
    void beginSlideAtProxyIndex(long index, bool reversed) override;
};
