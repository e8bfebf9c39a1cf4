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
};
