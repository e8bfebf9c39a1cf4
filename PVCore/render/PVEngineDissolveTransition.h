#pragma once
// PVEngineDissolveTransition: the incoming slide, each proxy over the stage background, fades in
// over the outgoing one.
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineFBOTransition.h>

class PVEngineDissolveTransition : public PVEngineFBOTransition {
public:
    using PVEngineFBOTransition::PVEngineFBOTransition;

    // Each frame buffer gets the stage colour and background layer beneath the items.
    void beginSlideAtProxyIndex(long index, bool reversed) override;

protected:
    void composeFrame(bool reversed) override;
};
