/*
 * Moves the engine's slide state along by hand: a caller hands in preloaded items, passes the
 * check point with a transition it supplies, and sets fade and time directly. Each step takes the
 * engine lock.
 */
#include <PVCore/engine/PVPlaybackEngine.h>

#include <PVCore/engine/PVEngineVisualItem.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/render/PVEngineVisualTransition.h>

void PVPlaybackEngine::passCheckPointToPreloadWithTransition(TransitionPtr transition) {
    std::lock_guard lock(engineLock_);
    // The shift starts at the far end, or a value would be overwritten before it moved on:
    // outgoing 2, incoming 3, preload 4 become 3, 4, -1.
    outgoingIndex_ = incomingIndex_;
    incomingIndex_ = preloadIndex_;
    preloadIndex_ = -1;
    outgoingSlide_ = incomingSlide_;
    incomingSlide_ = slideAtIndex(incomingIndex_);
    outgoingVisualItems_ = std::move(incomingVisualItems_);
    incomingVisualItems_ = preloadVisualItems_.value_or(VisualItems{});
    preloadVisualItems_.reset();
    previousVisualTransition_ = std::move(currentVisualTransition_);
    currentVisualTransition_ = std::move(transition);
    upcomingVisualTransition_ = nullptr;
}

void PVPlaybackEngine::setPreloadVisualItems(std::optional<VisualItems> items) {
    std::lock_guard lock(engineLock_);
    preloadVisualItems_ = std::move(items);
}

void PVPlaybackEngine::setFadeOpacity(double opacity) {
    std::lock_guard lock(engineLock_);
    fadeOpacity_ = opacity;
}

void PVPlaybackEngine::storeCurrentTime(double time) {
    std::lock_guard lock(engineLock_);
    currentTime_ = time;
}
