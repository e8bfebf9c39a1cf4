#pragma once
// VQCIImageInfo: the image properties of a loaded placed image, read once from the property
// dictionary of its source's first frame. A missing key gives "" or 0. Immutable; any thread.
#include <Platform/foundation/Value.h>

#include <memory>
#include <string>

class VQCIImageInfo {
public:
    static std::shared_ptr<const VQCIImageInfo> initWithImageProperties(const platform::Value& properties);

    const std::string& colorModel() const { return colorModel_; }
    const std::string& profileName() const { return profileName_; }
    double DPIHeight() const { return DPIHeight_; }
    double DPIWidth() const { return DPIWidth_; }
    long depth() const { return depth_; }
    long orientation() const { return orientation_; }
    long pixelHeight() const { return pixelHeight_; }
    long pixelWidth() const { return pixelWidth_; }

private:
    std::string colorModel_, profileName_;
    double DPIHeight_ = 0, DPIWidth_ = 0;
    long depth_ = 0, orientation_ = 0, pixelHeight_ = 0, pixelWidth_ = 0;
};
