#pragma once
// PVEngineVisualItem: the base of the engine items that are drawn (images, PDF pages, titles and
// movies). It is drawn only while loaded, not unloading, started and not stopped.
//
// The picture itself (texture tiles, transforms, opacity, mask, colour correction) is not here yet:
// without texture tiles an item is neither bitmap- nor texture-loaded, so it is never drawn and only
// counts as done loading when its load reports a failure.
//
// Threads: as PVEngineGenericItem.
#include <PVCore/engine/PVEngineGenericItem.h>

#include <memory>

class PVSimpleTransform;
class PVTexture;

class PVEngineVisualItem : public PVEngineGenericItem {
public:
    using PVEngineGenericItem::PVEngineGenericItem;

    // The picture is in memory, and its tiles are on the graphics card.
    virtual bool isBitmapLoaded() const { return false; }
    virtual bool isTextureLoaded() const { return false; }
    bool isLoaded() const override { return isBitmapLoaded() && isTextureLoaded(); }
    virtual bool isBitmapUnloaded() const { return true; }
    virtual bool isTextureUnloaded() const { return true; }
    bool isUnloaded() const override { return isBitmapUnloaded() && isTextureUnloaded(); }

    // What the transitions draw: the layer over the tiles (none while unloaded), this frame's
    // transform (none at first), the mirroring and this frame's opacity 0..1.
    virtual std::shared_ptr<PVTexture> texture() const { return nullptr; }
    virtual std::shared_ptr<PVSimpleTransform> currentTransform() const { return nullptr; }
    virtual bool mirrored() const { return false; }
    virtual double currentOpacity() const { return 1.0; }
};
