// PVPlaybackEngine(iPhone): what the engine tells a connected phone remote. Not built yet: the
// engine sends these at their places (with the phone-remote option and a phone connected) and
// nothing is sent.
#include <PVCore/engine/PVPlaybackEngine.h>

void PVPlaybackEngine::iPhoneSendPlay() {}

void PVPlaybackEngine::iPhoneSendPause() {}

void PVPlaybackEngine::iPhoneSendStop() {}

void PVPlaybackEngine::iPhoneSendDidPassCheckPointAtIndex(long, double) {}

void PVPlaybackEngine::iPhoneSendUpcomingSlideData(const std::shared_ptr<PVSlide>&) {}
