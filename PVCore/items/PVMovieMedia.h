#pragma once
// PVMovieMedia: what a movie item reads of its movie file, apart from the item itself: the media
// properties (duration, natural size, whether we can play it) and the thumbnail picture at the
// poster time. The movie item's loader and thumbnail steps call these.
//
// Threads: loadProperties runs on the serial background queue (it probes the file, bounded by
// the media layer's deadline) and thumbnail on the concurrent background queue; both block the
// calling thread while they read the file. posterTime may be called anywhere.
#include <PVCore/items/PVAudioPropertiesHelper.h>

#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/URL.h>
#include <Platform/image/Image.h>

#include <memory>
#include <optional>

class PVMovieMedia {
public:
    struct Properties {
        // The natural size of the first video track; none without one (the item keeps its size).
        std::optional<platform::Size> size;
        // The media framework can play the file.
        bool compatible = true;
    };

    // Opens the movie at `url` (a readable file, PVSlideElement::readableMediaURL). With a video
    // track, its end goes to the helper as the media duration (the stored out point lowered to
    // it) and its natural size is answered; without one the duration is `defaultDuration`. None
    // when the file does not open as media (logged); the helper is then unchanged.
    static std::optional<Properties> loadProperties(const platform::URL& url, double defaultDuration,
                                                    PVAudioPropertiesHelper& helper);

    // The middle of the in and out points as the helper reads them (an out point of 0 is the end
    // of the media).
    static double posterTime(const PVAudioPropertiesHelper& helper);

    // The picture at `posterTime`, turned upright and fitted into 256 x 256, read while holding
    // the file's VQFileLock; for a movie that gives none, the desktop's own thumbnail of the file
    // when its thumbnail cache holds a current one; null when neither can be had (logged at model
    // level 3).
    static std::shared_ptr<const platform::image::Image> thumbnail(const platform::URL& url, double posterTime);

    static constexpr double kThumbnailSize = 256;
};
