// PVPlaybackEngine: the movies of a frame. The engine never moves a movie frame by frame (its
// player keeps its own clock); it feeds them: first pictures of preloaded movies (silently), the
// volume of each movie on the stage from transition, opacity, ducking, master volume and stage
// fade, the current picture, and the pause with the show. Runs under the engine lock: the frame
// steps on the frame thread, the pause on the main thread.
#include <PVCore/engine/PVPlaybackEngine.h>

#include <PVCore/engine/PVEngineMovieItem.h>
#include <PVCore/model/PVEnvelope.h>
#include <PVCore/render/PVEngineAudioTransition.h>
#include <PVCore/render/PVEngineVisualTransition.h>
#include <PVCore/render/PVTextureTiles.h>

#include <algorithm>
#include <cmath>

namespace {

// The picture's share of the sound: its opacity over the envelope's plateau, so the sound reaches
// the movie's volume where the envelope is at its plateau; within 0..1 (a plateau of 0 or above 1
// never makes it louder than the movie's own volume, NaN is silence).
double opacityGain(double opacity, double volume, double plateau) {
    double gain = opacity * volume / plateau;
    return std::isnan(gain) ? 0.0 : std::clamp(gain, 0.0, 1.0);
}

}  // namespace

void PVPlaybackEngine::_preloadMovieItems() {
    std::lock_guard lock(engineLock_);
    if (!preloadVisualItems_) return;
    for (const std::shared_ptr<PVEngineVisualItem>& item : *preloadVisualItems_) {
        auto movie = std::dynamic_pointer_cast<PVEngineMovieItem>(item);
        if (!movie) continue;
        PVEngineVisualItem::FrameReference<PVTextureTiles> tiles = movie->textureTilesForFrame();
        if (tiles && tiles->tilesAreLoaded()) continue;
        movie->setCurrentVolume(0);
        movie->idle();
    }
}

void PVPlaybackEngine::setMovieParamsForTime(double T) {
    std::lock_guard lock(engineLock_);
    const double master = masterVolume();
    const double f = currentVisualTransition_ ? currentVisualTransition_->fraction() : 0.0;
    const double t = T - incomingPauseTime_;
    const PVEngineGenericItem* activeDucking = activeDuckingItem_.get();
    const PVDuckingValue target = targetDucking_;

    // `fadeBefore` and `fadeAfter`: the fade outside the transition (f < 0, f >= 1).
    auto feed = [&](const VisualItems& items, bool incoming, double fadeBefore, double fadeAfter) {
        for (const std::shared_ptr<PVEngineVisualItem>& item : items) {
            auto movie = std::dynamic_pointer_cast<PVEngineMovieItem>(item);
            if (!movie) continue;
            double fade = f < 0 ? fadeBefore : fadeAfter;
            if (f >= 0 && f < 1) {
                const std::shared_ptr<PVEngineAudioTransition>& transition =
                    incoming ? movie->incomingAudioTransition() : movie->outgoingAudioTransition();
                transition->setFraction(f);
                fade = transition->movieFadeVolume();
            }
            double gain = movie->updateDuckingWithMaster(activeDucking, target, t);
            std::shared_ptr<PVEnvelope> envelope = movie->opacityEnvelope();
            double plateau = envelope ? envelope->plateau() : 1.0;
            double v = opacityGain(movie->currentOpacity(), movie->volume(), plateau) * fade * gain * master;
            if (handleFadeIn_) v *= 1.0 - fadeOpacity_;
            if (handleFadeOut_) v *= 1.0 - fadeOpacity_;
            if (muteAudio_ || muteMovieTrack_ || !std::isfinite(v)) v = 0;
            movie->setCurrentVolume(v);
            movie->idle();
        }
    };
    feed(incomingVisualItems_, true, 0.0, 1.0);
    feed(outgoingVisualItems_, false, 1.0, 0.0);
}

void PVPlaybackEngine::_pauseMovieItems(const VisualItems& items) {
    std::lock_guard lock(engineLock_);
    for (const std::shared_ptr<PVEngineVisualItem>& item : items)
        if (auto movie = std::dynamic_pointer_cast<PVEngineMovieItem>(item)) movie->pause();
}
