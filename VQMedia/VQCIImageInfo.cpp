/*
 * Copies eight image properties from a dictionary into a new object, converting each to text, a
 * double or an integer; the object is filled here and then handed out as const.
 */
#include <VQMedia/VQCIImageInfo.h>

std::shared_ptr<const VQCIImageInfo> VQCIImageInfo::initWithImageProperties(const platform::Value& p) {
    auto info = std::make_shared<VQCIImageInfo>();
    info->colorModel_ = p.get("ColorModel").stringValue();
    info->profileName_ = p.get("ProfileName").stringValue();
    info->DPIHeight_ = p.get("DPIHeight").doubleValue();
    info->DPIWidth_ = p.get("DPIWidth").doubleValue();
    info->depth_ = p.get("Depth").integerValue();
    info->orientation_ = p.get("Orientation").integerValue();
    info->pixelHeight_ = p.get("PixelHeight").integerValue();
    info->pixelWidth_ = p.get("PixelWidth").integerValue();
    return info;
}
