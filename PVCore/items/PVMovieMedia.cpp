/*
 * Opens a movie file to read its properties or to take a still picture from it, keeping no state
 * between calls. Loading splits its result: the duration goes straight into the caller's helper,
 * while size and playability are returned. The poster time computed from that helper is what the
 * caller then hands to the thumbnail step, so it is meaningful only after loading.
 */
#include <PVCore/items/PVMovieMedia.h>

#include <Platform/image/DesktopThumbnails.h>
#include <Platform/media/MediaAsset.h>

#include <VQFoundation/VQFileLock.h>
#include <VQFoundation/VQLog.h>

std::optional<PVMovieMedia::Properties> PVMovieMedia::loadProperties(const platform::URL& url, double defaultDuration,
                                                                     PVAudioPropertiesHelper& helper) {
    std::shared_ptr<platform::Error> error;
    // Validity is tested before the path is used. An invalid URL leaves the error null, which the
    // log line reports as "no file".
    const auto asset = url.isValid() ? platform::media::MediaAsset::open(url.path(), &error) : nullptr;
    if (!asset) {
        VQLog("%s ERROR cannot read the movie %s: %s", __PRETTY_FUNCTION__, url.isValid() ? url.path().c_str() : "(null)",
              error ? error->localizedDescription().c_str() : "no file");
        return std::nullopt;
    }
    Properties properties;
    if (const auto& video = asset->firstVideoTrack()) {
        helper.storeMediaDuration(video->end());
        properties.size = video->naturalSize;
    } else {
        helper.setAtomic_duration(defaultDuration);
    }
    properties.compatible = asset->isPlayable();
    return properties;
}

// In point 2 and out point 10 give 6.
double PVMovieMedia::posterTime(const PVAudioPropertiesHelper& helper) {
    return (helper.inPoint() + helper.outPoint()) / 2;
}

std::shared_ptr<const platform::image::Image> PVMovieMedia::thumbnail(const platform::URL& url, double posterTime) {
    if (!url.isValid()) return nullptr;
    // Held until the function returns, so it covers the desktop thumbnail lookup as well as the
    // decoding.
    VQFileLock lock(url.path());
    std::shared_ptr<platform::Error> error;
    std::shared_ptr<const platform::image::Image> image;
    if (const auto asset = platform::media::MediaAsset::open(url.path(), &error))
        image = asset->posterFrame(posterTime, {kThumbnailSize, kThumbnailSize}, &error);
    // A movie we cannot decode may still have a picture the desktop made of it.
    if (!image) image = platform::image::desktopThumbnailForFile(url.path(), kThumbnailSize);
    // The logged error is the media framework's; the desktop lookup adds none of its own.
    if (!image)
        VQTrace(kVQLogDomainModel, 3, "%s ERROR failed to generate thumbnail image for movie %s\n%s\n\n",
                __PRETTY_FUNCTION__, url.path().c_str(), error ? error->description().c_str() : "");
    return image;
}
