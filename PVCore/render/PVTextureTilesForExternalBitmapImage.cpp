#include <PVCore/render/PVTextureTilesForExternalBitmapImage.h>

#include <VQFoundation/VQLog.h>

std::shared_ptr<PVTextureTilesForExternalBitmapImage> PVTextureTilesForExternalBitmapImage::textureTilesWithBitmapBuffer(
    const BufferPtr& buffer, double scale, ContextPtr displayContext, ContextPtr loadContext, ColorSpacePtr colorSpace) {
    if (!buffer) {
        VQLog("%s: no bitmap buffer", __PRETTY_FUNCTION__);
        return nullptr;
    }
    auto tiles = platform::make<PVTextureTilesForExternalBitmapImage>();
    tiles->initWithBitmapBuffer(buffer, scale, std::move(displayContext), std::move(loadContext), std::move(colorSpace));
    return tiles;
}

void PVTextureTilesForExternalBitmapImage::initWithBitmapBuffer(const BufferPtr& buffer, double scale,
                                                                ContextPtr displayContext, ContextPtr loadContext,
                                                                ColorSpacePtr colorSpace) {
    initWithWidth(0, 0, scale, std::move(displayContext), std::move(loadContext),
                  buffer->colorSpace() ? buffer->colorSpace() : std::move(colorSpace));
    setBitmapBuffer(buffer);
    setMargin(0);
    const double width = double(buffer->width()), height = double(buffer->height());
    setPhysicalSize(width, height);
    setLogicalSize(width / this->scale(), height / this->scale());
}
