#pragma once
// PVEngineDissolveTransition: the incoming slide, over the stage background, fades in over the
// outgoing one. The outgoing slide is opaque, so it is drawn straight onto the stage (over the
// background the stage view drew); only the incoming slide goes through its frame buffer, whose
// texture is then blended over: one full-stage pass fewer than composing both.
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineFBOTransition.h>

class PVEngineDissolveTransition : public PVEngineFBOTransition {
public:
    using PVEngineFBOTransition::PVEngineFBOTransition;

    // The incoming frame buffer gets the stage colour and background layer beneath the items; the
    // outgoing items draw onto the stage itself.
    void beginSlideAtProxyIndex(long index, bool reversed) override;
    void endSlideAtProxyIndex(long index, bool reversed) override;

protected:
    void composeFrame(bool reversed) override;
};
