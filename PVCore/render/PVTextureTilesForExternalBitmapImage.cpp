/*
 * Wraps tiles around pixels that already exist: the shared setup runs with a size of 0 x 0, then
 * the buffer is attached and supplies the real sizes.
 */
#include <PVCore/render/PVTextureTilesForExternalBitmapImage.h>

#include <VQFoundation/VQLog.h>

void PVTextureTilesForExternalBitmapImage::logMissingBuffer() {
    VQLog("PVTextureTilesForExternalBitmapImage::textureTilesWithBitmapBuffer: no bitmap buffer");
}

void PVTextureTilesForExternalBitmapImage::initWithBitmapBuffer(const BufferPtr& buffer, double scale,
                                                                ContextPtr displayContext, ContextPtr loadContext,
                                                                ColorSpacePtr colorSpace) {
    // buffer must not be null here; textureTilesWithBitmapBuffer turns that case away before
    // calling.
    initWithWidth(0, 0, scale, std::move(displayContext), std::move(loadContext),
                  buffer->colorSpace() ? buffer->colorSpace() : std::move(colorSpace));
    setBitmapBuffer(buffer);
    setMargin(0);
    const double width = double(buffer->width()), height = double(buffer->height());
    setPhysicalSize(width, height);
    // At scale 2, a 200 x 100 buffer gets a logical size of 100 x 50.
    setLogicalSize(width / this->scale(), height / this->scale());
}
