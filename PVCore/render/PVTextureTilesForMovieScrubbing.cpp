/*
 * Makes single movie frames on demand instead of playing. setPosition records a time and marks it
 * as needing rendering; the next render has the generator make that frame, draws it into the
 * bitmap context and uploads the result. mutex_ guards the position, the mark, the generator and
 * the context, which createBitmap replaces together.
 */
#include <PVCore/render/PVTextureTilesForMovieScrubbing.h>

#include <PVCore/render/PVRenderStatus.h>
#include <VQFoundation/VQLog.h>

#include <cmath>

using platform::media::MediaTime;
using platform::media::MovieFrameGenerator;

int32_t PVTextureTilesForMovieScrubbing::createBitmap() {
    std::shared_ptr<platform::Error> error;
    auto generator = path().empty() ? nullptr : MovieFrameGenerator::open(path(), &error);
    if (!generator) {
        VQLog("%s - could not open %s: %s", __PRETTY_FUNCTION__, path().c_str(),
              error ? error->localizedDescription().c_str() : "no file");
        // disposeBitmap locks mutex_ itself and the mutex is not recursive, so this must run
        // without the lock held.
        disposeBitmap();
        disposeTiles();
        return kPVRenderParameterError;
    }
    const platform::Size size = generator->frameSize();
    setMovieSize(size);
    // Rounded up so that a fractional size still gets whole pixels: 853.3 becomes 854.
    const double width = std::ceil(size.width), height = std::ceil(size.height);
    setLogicalSize(width, height);
    setPhysicalSize(width, height);
    auto bitmap = VQBitmapContext::bitmapContextWithBuffer(nullptr, (unsigned long)width, (unsigned long)height, 0,
                                                          colorSpace());
    createTiles();
    // Locked only now, so position calls do not wait while the movie is opened.
    std::lock_guard guard(mutex_);
    bitmapContext_ = std::move(bitmap);
    const auto& track = generator->track();
    // Positions are counted in the track's own time units where it has them, otherwise in 600ths
    // of a second.
    timescale_ = track.timeBase.den > 0 ? track.timeBase.den : 600;
    generator_ = std::move(generator);
    return kPVRenderNoError;
}

bool PVTextureTilesForMovieScrubbing::bitmapIsLoaded() const {
    std::lock_guard guard(mutex_);
    return bitmapContext_ && generator_;
}

int32_t PVTextureTilesForMovieScrubbing::disposeBitmap() {
    std::lock_guard guard(mutex_);
    // The generator stays open, but bitmapIsLoaded needs both and turns false.
    bitmapContext_.reset();
    return kPVRenderNoError;
}

void PVTextureTilesForMovieScrubbing::setPosition(double seconds) {
    const double clamped = clampedPosition(seconds);
    std::lock_guard guard(mutex_);
    const MediaTime t = MediaTime::fromSeconds(clamped, timescale_);
    // Compared after conversion to the timescale, so a repeated position costs no new decode.
    if (t == position_) return;
    position_ = t;
    needsRendering_ = true;
}

double PVTextureTilesForMovieScrubbing::position() const {
    std::lock_guard guard(mutex_);
    return position_.seconds();
}

bool PVTextureTilesForMovieScrubbing::render() {
    // Held through decoding and drawing, so the position cannot change halfway; setPosition and
    // position wait meanwhile.
    std::lock_guard guard(mutex_);
    if (!needsRendering_) return false;
    // Cleared before the attempt, so a position whose frame fails is tried and logged once, not on
    // every render.
    needsRendering_ = false;
    if (!generator_ || !bitmapContext_ || !bitmapContext_->context()) return false;
    std::shared_ptr<platform::Error> error;
    auto frame = generator_->frameAt(position_.seconds(), &error);
    if (!frame) {
        VQLog("%s: no frame at %g s: %s", __PRETTY_FUNCTION__, position_.seconds(),
              error ? error->localizedDescription().c_str() : "unknown");
        return false;
    }
    auto& context = *bitmapContext_->context();
    context.setShouldAntialias(false);
    context.drawImage(platform::Rect::make(0, 0, double(bitmapContext_->width()), double(bitmapContext_->height())),
                      *frame);
    if (auto picture = bitmapContext_->image()) uploadFrame(*picture);
    return true;
}
