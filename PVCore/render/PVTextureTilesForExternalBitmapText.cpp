/*
 * Adapts the external-bitmap setup to pictures with a border of shadow: the base class takes
 * everything from the buffer, then the logical size is replaced and the natural size is reported
 * without the border.
 */
#include <PVCore/render/PVTextureTilesForExternalBitmapText.h>

#include <algorithm>

void PVTextureTilesForExternalBitmapText::initWithBitmapBuffer(const BufferPtr& buffer, double scale,
                                                               ContextPtr displayContext, ContextPtr loadContext,
                                                               ColorSpacePtr colorSpace) {
    PVTextureTilesForExternalBitmapImage::initWithBitmapBuffer(buffer, scale, std::move(displayContext),
                                                               std::move(loadContext), std::move(colorSpace));
    // Must follow the base call, which sets physical / scale and would overwrite this.
    setLogicalSize(physicalWidth(), physicalHeight());
}

// A base width of 300 leaves 300 - 128 = 172; a width of 100 leaves 0.
platform::Size PVTextureTilesForExternalBitmapText::naturalSize() const {
    const platform::Size natural = PVTextureTiles::naturalSize();
    // A bitmap smaller than its shadow room has no text area left, never a negative one.
    return {std::max(0.0, natural.width - 2 * kShadowRoom), std::max(0.0, natural.height - 2 * kShadowRoom)};
}
