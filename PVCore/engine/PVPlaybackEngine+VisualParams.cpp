// PVPlaybackEngine: the visual parameters of a frame. For now the progress of the current
// transition; the items' transforms, opacities and masks are not computed yet.
#include <PVCore/engine/PVPlaybackEngine.h>

#include <PVCore/render/PVEngineVisualTransition.h>

#include <cmath>

void PVPlaybackEngine::setVisualParamsForTime(double time) {
    std::lock_guard lock(engineLock_);
    if (!currentVisualTransition_) return;
    double duration = currentVisualTransition_->duration();
    // Not clamped: past 1 the transition is over and the incoming items are drawn alone. A
    // transition without a usable duration is over at once.
    if (!(std::isfinite(duration) && duration > 0)) {
        currentVisualTransition_->setFraction(1.0);
        return;
    }
    currentVisualTransition_->setFraction((time - incomingPauseTime_ - lastCheckPointTime_) / duration);
}
