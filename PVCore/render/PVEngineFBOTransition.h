#pragma once
// PVEngineFBOTransition: the base of the transitions that draw each proxy's items into that
// proxy's frame buffer (over transparent black) and compose the two textures onto the stage in
// endFrame. On a view that made no frame buffers (an unsupported system) such a transition draws
// as a cut: only the incoming items, straight onto the stage (logged once per process).
//
// Threads: as PVEngineVisualTransition.
#include <PVCore/render/PVEngineVisualTransition.h>

class PVEngineFBOTransition : public PVEngineVisualTransition {
public:
    using PVEngineVisualTransition::PVEngineVisualTransition;

    static bool needsFBO() { return true; }

    bool shouldDrawVisualItemsForProxyIndex(long index, bool reversed) const final;
    void beginSlideAtProxyIndex(long index, bool reversed) override;
    void endSlideAtProxyIndex(long index, bool reversed) override;
    void endFrame(bool reversed) final;
    // The items' still layers over transparent black, frame buffers present. A class whose
    // beginSlideAtProxyIndex draws more says so in its own answer.
    std::optional<ProxyContent> proxyContent(long index,
                                             const std::vector<std::shared_ptr<PVEngineVisualItem>>& items) const override;

protected:
    // Composes the two proxy textures onto the stage, frame buffers present.
    virtual void composeFrame(bool reversed) = 0;
    // Which proxies the class draws this frame, frame buffers present: by default the base rule.
    virtual bool drawsProxy(long index, bool reversed) const;
    // The view has its frame buffers; false (logged once per process) otherwise.
    bool hasFBOs() const;
};
