// PVPlaybackEngine: the audio volumes of a frame, ducking, and audio with locked timing. Not built
// yet: the frame, the pause and the scheduled operations call these at their places and nothing
// happens.
#include <PVCore/engine/PVPlaybackEngine.h>

void PVPlaybackEngine::setAudioParamsForTime(double) {}

bool PVPlaybackEngine::pushDuckingItem(const ItemPtr&) {
    return false;
}

void PVPlaybackEngine::popDuckingItem(const ItemPtr&) {}

void PVPlaybackEngine::updateActiveDuckingItem() {}

void PVPlaybackEngine::updateFadeoutStartTimeForActiveDuckingItem(const ItemPtr&) {}

void PVPlaybackEngine::_pauseLockedAudioItems(const AudioItems&) {}

void PVPlaybackEngine::_adjustLockedAudioTimecode(const AudioItems&) {}
