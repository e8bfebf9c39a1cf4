#pragma once
// PVTextureTilesForExternalBitmapImage: texture tiles over a locked bitmap the caller has already
// filled; the buffer belongs to the tiles from creation on and createBitmap has nothing to do.
//
// Threads: as PVTextureTiles.
#include <PVCore/render/PVTextureTilesForImage.h>

#include <memory>

class PVTextureTilesForExternalBitmapImage : public PVTextureTilesForImage {
public:
    // Null (logged) without a buffer.
    static std::shared_ptr<PVTextureTilesForExternalBitmapImage> textureTilesWithBitmapBuffer(
        const BufferPtr& buffer, double scale, ContextPtr displayContext, ContextPtr loadContext,
        ColorSpacePtr colorSpace);
    // Physical size = the buffer's width and height, logical size = physical / scale, margin 0; the
    // colour space is the buffer's (the given one when the buffer has none).
    virtual void initWithBitmapBuffer(const BufferPtr& buffer, double scale, ContextPtr displayContext,
                                      ContextPtr loadContext, ColorSpacePtr colorSpace);
    // 0: the bitmap is there.
    int32_t createBitmap() override { return kPVRenderNoError; }
};
