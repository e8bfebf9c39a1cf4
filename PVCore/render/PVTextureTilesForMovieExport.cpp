/*
 * Steps through a movie for export, driven by the position set and not by a clock. createBitmap
 * opens the file twice, first for the track's sizes and frame duration, then for the range to
 * read. A changed position marks a render as due; once started, render reads forward until a
 * sample holds the position and uploads it. mutex_ guards the reader, the position, the current
 * sample and the frame duration.
 */
#include <PVCore/render/PVTextureTilesForMovieExport.h>

#include <PVCore/render/PVRenderStatus.h>
#include <VQFoundation/VQLog.h>

#include <cmath>

using platform::media::MediaTime;
using platform::media::MediaTimeRange;
using platform::media::MovieFrameReader;

MediaTime PVTextureTilesForMovieExport::frameDurationForRate(double fps, int32_t timescale) {
    // Written as a negation so that NaN is refused too; createBitmap then falls back to the first
    // packet's duration.
    if (!(fps > 0) || timescale <= 0) return MediaTime::invalid();
    // The common rates have exact durations; others round to the time scale.
    const int k = int(fps * 1000 + 0.5);
    // Keyed by thousandths of a frame per second: 30000/1001 is about 29.97003, gives 29970 and
    // selects 1001/30000.
    switch (k) {
    case 23976: return MediaTime{1001, 24000}.rescaled(timescale);
    case 23980: return MediaTime{1000, 23976}.rescaled(timescale);
    case 24000: return MediaTime{100, 2400}.rescaled(timescale);
    case 25000: return MediaTime{100, 2500}.rescaled(timescale);
    case 29970: return MediaTime{1001, 30000}.rescaled(timescale);
    case 30000: return MediaTime{100, 3000}.rescaled(timescale);
    case 50000: return MediaTime{100, 5000}.rescaled(timescale);
    case 59940: return MediaTime{1001, 60000}.rescaled(timescale);
    case 60000: return MediaTime{100, 6000}.rescaled(timescale);
    // 15 fps in time scale 600 gives 40 ticks. A rate above twice the time scale gives 0, which
    // createBitmap replaces.
    default: return MediaTime{int64_t(timescale / fps + 0.5), timescale};
    }
}

int32_t PVTextureTilesForMovieExport::createBitmap() {
    std::shared_ptr<platform::Error> error;
    // The whole track first, for its sizes and rate; the range follows from them.
    auto probe = path().empty() ? nullptr : MovieFrameReader::open(path(), {}, &error);
    if (!probe) {
        VQLog("%s - could not open %s: %s", __PRETTY_FUNCTION__, path().c_str(),
              error ? error->localizedDescription().c_str() : "no file");
        disposeBitmap();
        disposeTiles();
        return kPVRenderParameterError;
    }
    const auto& track = probe->track();
    const int32_t timescale = track.timeBase.den > 0 ? track.timeBase.den : 600;
    MediaTime duration = frameDurationForRate(track.frameRate.value(), timescale);
    if (!duration.isValid() || duration.value <= 0) duration = probe->firstPacketDuration();
    // A matrix starting 0, 1 gives atan2(1, 0) = 90 degrees, stored as an offset of -90.
    const double angle = std::round(std::atan2(track.displayMatrix[1], track.displayMatrix[0]) * 180 / M_PI);
    setRotationOffset(angle == 0 ? 0 : -angle);
    setMovieSize(track.naturalSize);
    setLogicalSize(std::ceil(track.naturalSize.width), std::ceil(track.naturalSize.height));
    const platform::Size encoded = probe->encodedSize();
    setPhysicalSize(std::ceil(encoded.width), std::ceil(encoded.height));
    // Done before mutex_ is taken: createTiles locks the load context, and render runs with that
    // context locked before it takes mutex_, so the opposite order here could deadlock.
    createTiles();

    MediaTime start = MediaTime::fromSeconds(inPoint(), duration.timescale);
    // A frame that begins before the in point may still cover it, so reading starts one frame
    // early. At 25 fps in time scale 600, an in point of 2 s is 1200 ticks and the start is 1200 -
    // 24 = 1176.
    start.value = std::max<int64_t>(0, start.value - duration.value);
    const MediaTime end = MediaTime::fromSeconds(outPoint(), duration.timescale);
    const MediaTimeRange range{start, end.isValid() ? MediaTime{end.value - start.value, end.timescale}
                                                    : MediaTime::invalid()};
    // track refers into the probe and must not be used from here on.
    probe.reset();
    auto reader = MovieFrameReader::open(path(), range, &error);
    if (!reader) {
        VQLog("%s - Asset Reader could not start reading because of error: %s", __PRETTY_FUNCTION__,
              error ? error->localizedDescription().c_str() : "unknown");
        disposeBitmap();
        disposeTiles();
        return kPVRenderParameterError;
    }
    // Locked only to publish the results, so other callers do not wait while the file is opened.
    std::lock_guard guard(mutex_);
    sampleDuration_ = duration;
    reader_ = std::move(reader);
    return kPVRenderNoError;
}

bool PVTextureTilesForMovieExport::bitmapIsLoaded() const {
    std::lock_guard guard(mutex_);
    return reader_ != nullptr;
}

int32_t PVTextureTilesForMovieExport::disposeBitmap() {
    std::lock_guard guard(mutex_);
    reader_.reset();
    return kPVRenderNoError;
}

MediaTime PVTextureTilesForMovieExport::sampleDuration() const {
    std::lock_guard guard(mutex_);
    return sampleDuration_;
}

void PVTextureTilesForMovieExport::setPosition(double seconds) {
    // sampleDuration() has released mutex_ before setPositionWithTime takes it; the mutex is not
    // recursive.
    setPositionWithTime(MediaTime::fromSeconds(clampedPosition(seconds), sampleDuration().timescale));
}

void PVTextureTilesForMovieExport::setPositionWithTime(MediaTime time) {
    std::lock_guard guard(mutex_);
    const MediaTime t = time.rescaled(sampleDuration_.timescale);
    // Setting the same position again leaves nothing to do, but a move within one frame still
    // uploads that frame again.
    if (t != position_) needsRendering_ = true;
    position_ = t;
}

double PVTextureTilesForMovieExport::position() const {
    std::lock_guard guard(mutex_);
    return position_.seconds();
}

bool PVTextureTilesForMovieExport::render() {
    std::lock_guard guard(mutex_);
    // Before start the flag is left set, so a pending position is rendered once started.
    if (!started_.load() || !needsRendering_) return false;
    // Cleared before the checks below, so a failed render is not repeated until the position
    // changes.
    needsRendering_ = false;
    if (!reader_) return false;
    if (reader_->status() == MovieFrameReader::Status::Failed) {
        VQLog("%s - Error: %s", __PRETTY_FUNCTION__,
              reader_->error() ? reader_->error()->localizedDescription().c_str() : "unknown");
        return false;
    }
    // The initial position is -1, so nothing is shown until one has been set.
    if (position_.value < 0) return false;
    // When no frame comes, sample_ keeps the previous one, which is how the last frame stays
    // available past the end.
    auto next = [&] {
        auto frame = reader_->nextFrame();
        if (frame) sample_ = std::move(frame);
        return frame.has_value();
    };
    // A sample holds the position when it covers it, or when nothing follows it in the range.
    auto holds = [&] {
        return MediaTimeRange{sample_->time, sampleDuration_}.contains(position_) ||
               reader_->status() != MovieFrameReader::Status::Reading;
    };
    if (!sample_ && !next()) return false;
    // With samples of 24 ticks, position 1230 is not covered by the sample at 1200; the one at
    // 1224 is read and holds it.
    while (!holds()) {
        if (!next()) break;
        // The reader cannot go back, so the sample just read is shown instead. A gap between two
        // samples leads here as well.
        if (position_ < sample_->time) {
            VQLog("%s WARNING - position is earlier than the movie reader. This is a programming error!",
                  __PRETTY_FUNCTION__);
            break;
        }
    }
    // uploadFrame takes drawMutex_ while mutex_ is held; keep that order.
    uploadFrame(*sample_->image);
    return true;
}
