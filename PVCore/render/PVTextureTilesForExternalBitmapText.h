#pragma once
// PVTextureTilesForExternalBitmapText: texture tiles over a title's pre-rendered image in a filled
// locked bitmap; its logical size is its pixel size and its natural size leaves out the 64 units of
// shadow room on each side. Made by
// PVTextureTilesForExternalBitmapImage::textureTilesWithBitmapBuffer<PVTextureTilesForExternalBitmapText>.
//
// Threads: as PVTextureTiles.
#include <PVCore/render/PVTextureTilesForExternalBitmapImage.h>

#include <memory>

class PVTextureTilesForExternalBitmapText : public PVTextureTilesForExternalBitmapImage {
public:
    static constexpr double kShadowRoom = 64;

    // As the image class, but logical size = physical size (the scale is not applied).
    void initWithBitmapBuffer(const BufferPtr& buffer, double scale, ContextPtr displayContext, ContextPtr loadContext,
                              ColorSpacePtr colorSpace) override;
    // ((physical - 2 margin) / scale - 128) in both directions, never below 0.
    platform::Size naturalSize() const override;
};
