// PVPlaybackEngine: the movies of a frame (first pictures of preloaded movies, positions, volumes,
// pauses). Not built yet: the frame and the pause call these at their places and nothing happens.
#include <PVCore/engine/PVPlaybackEngine.h>

void PVPlaybackEngine::_preloadMovieItems() {}

void PVPlaybackEngine::setMovieParamsForTime(double) {}

void PVPlaybackEngine::_pauseMovieItems(const VisualItems&) {}
