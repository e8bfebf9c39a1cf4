#pragma once
// PVEngineMovieItem: shows one movie of a slide, picture and sound. It is a drawn item whose sound
// is faded, ducked and muted with the other sounds: it answers the engine's ducking questions from
// the model movie item's audio properties, above every audio track in priority.
//
// The movie itself (playback tiles, frames, volume) is not here yet: like every visual item without
// tiles it is never drawn.
//
// Threads: as PVEngineGenericItem; the model's audio values are atomic.
#include <PVCore/engine/PVEngineVisualItem.h>

#include <memory>

class PVMovieItem;

class PVEngineMovieItem : public PVEngineVisualItem {
public:
    // The model movie item and the slide's duration.
    PVEngineMovieItem(std::shared_ptr<PVMovieItem> movieItem, double duration);

    const std::shared_ptr<PVMovieItem>& movieItem() const { return movieItem_; }

    bool duckingEnabled() const override;
    double duckingFactor() const override;
    // 100: above every audio track.
    double duckingPriority() const override { return 100.0; }
    // Loaded once its load has ended with the picture in memory and on the graphics card.
    bool isLoaded() const override { return !isLoading() && isBitmapLoaded() && isTextureLoaded(); }

private:
    const std::shared_ptr<PVMovieItem> movieItem_;
};
