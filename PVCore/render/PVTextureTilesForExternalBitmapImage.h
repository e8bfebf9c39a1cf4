#pragma once
// PVTextureTilesForExternalBitmapImage: texture tiles over a locked bitmap the caller has already
// filled; the buffer belongs to the tiles from creation on and createBitmap has nothing to do.
//
// Threads: as PVTextureTiles.
#include <PVCore/render/PVTextureTilesForImage.h>

#include <memory>
#include <type_traits>

class PVTextureTilesForExternalBitmapImage : public PVTextureTilesForImage {
public:
    // Tiles of class T (this one, or PVTextureTilesForExternalBitmapText for a title's bitmap) over
    // the buffer; null (logged) without a buffer.
    template <class T = PVTextureTilesForExternalBitmapImage>
    static std::shared_ptr<T> textureTilesWithBitmapBuffer(const BufferPtr& buffer, double scale,
                                                           ContextPtr displayContext, ContextPtr loadContext,
                                                           ColorSpacePtr colorSpace) {
        static_assert(std::is_base_of_v<PVTextureTilesForExternalBitmapImage, T>, "external-bitmap tiles");
        if (!buffer) {
            logMissingBuffer();
            return nullptr;
        }
        auto tiles = platform::make<T>();
        tiles->initWithBitmapBuffer(buffer, scale, std::move(displayContext), std::move(loadContext),
                                    std::move(colorSpace));
        return tiles;
    }
    // Physical size = the buffer's width and height, logical size = physical / scale, margin 0; the
    // colour space is the buffer's (the given one when the buffer has none).
    virtual void initWithBitmapBuffer(const BufferPtr& buffer, double scale, ContextPtr displayContext,
                                      ContextPtr loadContext, ColorSpacePtr colorSpace);
    // 0: the bitmap is there.
    int32_t createBitmap() override { return kPVRenderNoError; }

private:
    static void logMissingBuffer();
};
