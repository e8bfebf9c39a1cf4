#pragma once
// PVEngineMovieItem: shows one movie of a slide, picture and sound. Its tiles are playback tiles in
// the show, export tiles when exporting, scrubbing tiles offline (previews), or, for a movie we
// cannot play, the still picture "movie-not-compatible". It forwards start, pause, stop, volume
// and the per-frame `idle` to movie tiles, and answers the engine's ducking questions from the
// model movie item's audio properties, above every audio track in priority. A movie that cannot
// be opened or prepared is logged and counts as done loading: the show goes on without it.
//
// Threads: load and unload on the engine's loading queue; idle, start, stop and volume on the
// frame thread, pause also on the main thread. Its GL work takes the movie load context's lock;
// idle takes it too, so the frame thread waits at most for one frame's upload.
#include <PVCore/engine/PVEngineVisualItem.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class PVEngineAudioTransition;
class PVMovieItem;
class PVPlaybackEngine;
class PVTextureTilesForMovie;

class PVEngineMovieItem : public PVEngineVisualItem {
public:
    using TransitionPtr = std::shared_ptr<PVEngineAudioTransition>;

    // An item on the parameters (width 0, height 0 and scale 1 are set here), the model item, the
    // sound's ramps into its slide and into the next one, the engine's frame rate, the engine and
    // its audio device. The current volume starts at -1, so the first volume always reaches the
    // movie.
    PVEngineMovieItem(Parameters parameters, std::shared_ptr<PVMovieItem> movieItem, TransitionPtr incomingTransition,
                      TransitionPtr outgoingTransition, double frameRate, std::weak_ptr<PVPlaybackEngine> delegate,
                      std::optional<std::string> audioDevice);
    // The model item and the slide's duration only (no contexts: it never loads a picture).
    PVEngineMovieItem(std::shared_ptr<PVMovieItem> movieItem, double duration);

    const std::shared_ptr<PVMovieItem>& movieItem() const { return movieItem_; }
    const TransitionPtr& incomingAudioTransition() const { return incomingAudioTransition_; }
    const TransitionPtr& outgoingAudioTransition() const { return outgoingAudioTransition_; }
    double videoFrameRate() const { return videoFrameRate_; }
    std::weak_ptr<PVPlaybackEngine> delegate() const { return delegate_; }
    const std::optional<std::string>& audioDevice() const { return audioDevice_; }
    // YES: scrubbing tiles (the preview engine renders single frames). Set before the load.
    bool offline() const { return offline_.load(); }
    void setOffline(bool offline) { offline_.store(offline); }
    // Whether the tiles are movie tiles (NO for the still picture or before the load).
    bool isMovieTexture() const;

    void load() override;
    void startAtTime(double time) override;
    // Every frame: the tiles' idle, then the current frame fetched and uploaded.
    void idle() override;
    // Toggles the movie between playing and paused.
    void pause() override;
    void stop() override;
    void unload() override;

    // The model item's volume, 0..1.
    double volume() const;
    // Reaches the movie only when it changes in thousandths.
    void setCurrentVolume(double volume) override;
    bool duckingEnabled() const override;
    double duckingFactor() const override;
    // 100: above every audio track.
    double duckingPriority() const override { return 100.0; }
    bool isLoaded() const override;
    bool isUnloaded() const override;

private:
    // Calls `use` with the movie tiles, if the item holds some, through a frame handle: the frame
    // thread (idle, the volume, start and stop) never drops the last reference to them.
    void withMovieTiles(const std::function<void(PVTextureTilesForMovie&)>& use) const;

    const std::shared_ptr<PVMovieItem> movieItem_;
    const TransitionPtr incomingAudioTransition_, outgoingAudioTransition_;
    const double videoFrameRate_ = 0;
    const std::weak_ptr<PVPlaybackEngine> delegate_;
    const std::optional<std::string> audioDevice_;
    std::atomic<bool> offline_{false};
};
