// PVPlaybackEngine: the audio volumes of a frame, ducking, the master volume, and audio with locked
// timing. Everything runs under the engine lock: the volumes and the ducking operations on the
// frame thread, the master volume and the pause on the main thread.
#include <PVCore/engine/PVPlaybackEngine.h>

#include <PVCore/engine/PVEngineAudioItem.h>
#include <PVCore/engine/PVEngineMovieItem.h>
#include <PVCore/engine/PVEngineVisualItem.h>
#include <PVCore/engine/VQAudioPlayer.h>
#include <PVCore/items/PVAudioItem.h>
#include <PVCore/items/PVMovieItem.h>
#include <PVCore/model/PVVolumeEnvelope.h>
#include <PVCore/render/PVEngineAudioTransition.h>
#include <PVCore/render/PVEngineVisualTransition.h>
#include <PVCore/render/PVStageView.h>

#include <Platform/foundation/UserDefaults.h>

#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kMasterVolumeKey = "masterVolume";
constexpr double kVolumeOverlayDuration = 1.0;

// A fade value read from the model: a negative or non-finite one counts 0.
double fadeSeconds(double seconds) {
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
}

// Fade in, fade out: the effective values of the model item.
struct Fades {
    double inOffset = 0, inDuration = 0, outOffset = 0, outDuration = 0;
};

Fades fadesOf(const std::shared_ptr<PVAudioItem>& model) {
    if (!model) return {};
    return {fadeSeconds(model->effectiveFadeinOffset()), fadeSeconds(model->effectiveFadeinDuration()),
            fadeSeconds(model->effectiveFadeoutOffset()), fadeSeconds(model->effectiveFadeoutDuration())};
}

bool isTrackMuted(long tag, bool music, bool effects, bool narration) {
    return (tag == PVAudioTrackMusic && music) || (tag == PVAudioTrackEffects && effects) ||
           (tag == PVAudioTrackNarration && narration);
}

// When the ducking of an item should be in full (its movie's fade offset, the end of its sound's
// fade) or, on release, gone; the checkpoint itself without an item.
double duckingTargetTime(const std::shared_ptr<PVEngineGenericItem>& item, double checkPoint, bool release) {
    if (auto movie = std::dynamic_pointer_cast<PVEngineMovieItem>(item)) {
        if (!movie->movieItem()) return checkPoint;
        return checkPoint + fadeSeconds(release ? movie->movieItem()->fadeoutOffset() : movie->movieItem()->fadeinOffset());
    }
    if (auto audio = std::dynamic_pointer_cast<PVEngineAudioItem>(item)) {
        Fades fades = fadesOf(audio->audioItem());
        return checkPoint + (release ? fades.outOffset + fades.outDuration : fades.inOffset + fades.inDuration);
    }
    return checkPoint;
}

template <class List>
void restartRamps(const List& items, double time) {
    for (const auto& item : items) item->setStartDucking({time, item->currentDucking().factor});
}

}  // namespace

// ---- Volumes of a frame ----

void PVPlaybackEngine::setAudioParamsForTime(double T) {
    std::lock_guard lock(engineLock_);
    const double t = T - incomingPauseTime_;
    const double master = masterVolume();
    const PVEngineGenericItem* activeDucking = activeDuckingItem_.get();
    const PVDuckingValue target = targetDucking_;
    const bool looped = didLoopAround();

    auto setVolume = [&](const std::shared_ptr<PVEngineAudioItem>& item, double fade) {
        double gain = item->updateDuckingWithMaster(activeDucking, target, t);
        double envelope = 1.0;
        if (const std::shared_ptr<PVVolumeEnvelope>& volumeEnvelope = item->volumeEnvelope())
            envelope = volumeEnvelope->factorAtTime(_timeForEngineAudioItem(item));
        double v = gain * fade * item->volume() * envelope * master;
        // The stage fade lowers the sound once, whether it fades in, out, or both at a stop during
        // the fade-in.
        if (handleFadeIn_ || handleFadeOut_) v *= 1.0 - fadeOpacity_;
        const std::shared_ptr<PVAudioItem>& model = item->audioItem();
        long tag = model ? long(model->tag()) : 0;
        if (muteAudio_ || isTrackMuted(tag, muteMusicTrack_, muteEffectsTrack_, muteNarrationTrack_)) v = 0;
        // NaN from the model never reaches the player.
        if (!std::isfinite(v)) v = 0;
        item->setCurrentVolume(v);
        item->idle();
    };

    for (const std::shared_ptr<PVEngineAudioItem>& item : incomingAudioItems_) {
        Fades fades = fadesOf(item->audioItem());
        double s = lastCheckPointTime_ + fades.inOffset, d = fades.inDuration;
        double fade = 1.0;
        if (t >= s && t < s + d && incomingIndex_ == item->slideIndex()) {
            item->incomingAudioTransition()->setFraction((t - s) / d);
            fade = item->incomingAudioTransition()->audioFadeVolume();
        }
        setVolume(item, fade);
    }
    for (const std::shared_ptr<PVEngineAudioItem>& item : currentAudioItems_) setVolume(item, 1.0);
    for (const std::shared_ptr<PVEngineAudioItem>& item : outgoingAudioItems_) {
        double s, d;
        if (incomingIndex_ == item->slideIndex() + item->length() || looped) {
            Fades fades = fadesOf(item->audioItem());
            s = lastCheckPointTime_ + fades.outOffset;
            d = fades.outDuration;
        } else if (item->isSlideIndexInLifetime(incomingIndex_)) {
            setVolume(item, 1.0);
            continue;
        } else {
            // Left early by a jump: out over the finish part of the transition playing.
            s = lastCheckPointTime_;
            d = currentVisualTransition_
                    ? fadeSeconds(currentVisualTransition_->finishFraction() * currentVisualTransition_->duration())
                    : 0.0;
        }
        double fade;
        if (t < s) {
            fade = 1.0;
        } else if (t >= s + d) {
            fade = 0.0;
        } else {
            item->outgoingAudioTransition()->setFraction(1.0 - (t - s) / d);
            fade = item->outgoingAudioTransition()->audioFadeVolume();
        }
        setVolume(item, fade);
    }
}

double PVPlaybackEngine::_timeForEngineAudioItem(const std::shared_ptr<PVEngineAudioItem>& item) const {
    std::shared_ptr<VQAudioPlayer> player = item ? item->audioPlayer() : nullptr;
    return player ? player->cumulativeTime() : 0.0;
}

// ---- Ducking ----

bool PVPlaybackEngine::pushDuckingItem(const ItemPtr& item) {
    std::lock_guard lock(engineLock_);
    if (!item || !item->duckingEnabled()) return false;
    duckingItems_.push_back(item);
    updateActiveDuckingItem();
    VQTrace(kVQLogDomainPlayback, 4, "%s %s(%s)", __PRETTY_FUNCTION__, item->className().c_str(),
            item->description().c_str());
    VQTrace(kVQLogDomainPlayback, 4, "Target ducking (%.3f,%.3f) ", targetDucking_.time, targetDucking_.factor);
    return true;
}

void PVPlaybackEngine::popDuckingItem(const ItemPtr& item) {
    std::lock_guard lock(engineLock_);
    std::erase(duckingItems_, item);
    updateActiveDuckingItem();
    if (item)
        VQTrace(kVQLogDomainPlayback, 4, "%s %s(%s)", __PRETTY_FUNCTION__, item->className().c_str(),
                item->description().c_str());
    VQTrace(kVQLogDomainPlayback, 4, "Target ducking (%.3f,%.3f) ", targetDucking_.time, targetDucking_.factor);
}

void PVPlaybackEngine::updateActiveDuckingItem() {
    std::lock_guard lock(engineLock_);
    ItemPtr active;
    double priority = 0;
    for (const ItemPtr& item : duckingItems_) {
        bool movie = std::dynamic_pointer_cast<PVEngineMovieItem>(item) != nullptr;
        auto audio = std::dynamic_pointer_cast<PVEngineAudioItem>(item);
        if (movie && muteMovieTrack_) continue;
        if (audio && audio->audioItem() &&
            isTrackMuted(long(audio->audioItem()->tag()), muteMusicTrack_, muteEffectsTrack_, muteNarrationTrack_))
            continue;
        if (item->duckingPriority() >= priority) {
            priority = item->duckingPriority();
            active = item;
        }
    }
    activeDuckingItem_ = active;
    restartDuckingRamps();
    targetDucking_ = {duckingTargetTime(active, lastCheckPointTime_, false), active ? active->duckingFactor() : 0.0};
}

void PVPlaybackEngine::updateFadeoutStartTimeForActiveDuckingItem(const ItemPtr& endingItem) {
    std::lock_guard lock(engineLock_);
    // Another item's end leaves the ducking in force alone.
    if (!activeDuckingItem_ || endingItem != activeDuckingItem_) return;
    restartDuckingRamps();
    targetDucking_ = {duckingTargetTime(activeDuckingItem_, lastCheckPointTime_, true), 0.0};
}

void PVPlaybackEngine::restartDuckingRamps() {
    std::lock_guard lock(engineLock_);
    double time = currentTime_ - incomingPauseTime_;
    if (preloadVisualItems_) restartRamps(*preloadVisualItems_, time);
    restartRamps(incomingVisualItems_, time);
    restartRamps(outgoingVisualItems_, time);
    for (const AudioItems* list : {&preloadAudioItems_, &incomingAudioItems_, &currentAudioItems_, &outgoingAudioItems_})
        restartRamps(*list, time);
}

std::vector<PVPlaybackEngine::ItemPtr> PVPlaybackEngine::duckingItems() const {
    std::lock_guard lock(engineLock_);
    return duckingItems_;
}

PVPlaybackEngine::ItemPtr PVPlaybackEngine::activeDuckingItem() const {
    std::lock_guard lock(engineLock_);
    return activeDuckingItem_;
}

PVDuckingValue PVPlaybackEngine::targetDucking() const {
    std::lock_guard lock(engineLock_);
    return targetDucking_;
}

// ---- Master volume ----

double PVPlaybackEngine::masterVolume() {
    return platform::UserDefaults::standard().doubleForKey(kMasterVolumeKey);
}

bool PVPlaybackEngine::storeMasterVolume(double volume) {
    if (std::isnan(volume)) {
        VQLog("%s refused a volume that is not a number", __PRETTY_FUNCTION__);
        return false;
    }
    platform::UserDefaults::standard().set(platform::Value(std::clamp(volume, 0.0, 1.0)), kMasterVolumeKey);
    return true;
}

void PVPlaybackEngine::setMasterVolume(double volume) {
    if (!storeMasterVolume(volume)) return;
    std::lock_guard lock(engineLock_);
    if (stageView_) stageView_->createStatusTextureForType(PVStatusOverlayTypeVolume, kVolumeOverlayDuration);
}

// ---- Locked timing ----

void PVPlaybackEngine::_pauseLockedAudioItems(const AudioItems& items) {
    std::lock_guard lock(engineLock_);
    for (const std::shared_ptr<PVEngineAudioItem>& item : items)
        if (item->audioItem() && item->audioItem()->lockedTiming()) item->pause();
}

void PVPlaybackEngine::_adjustLockedAudioTimecode(const AudioItems& items) {
    std::lock_guard lock(engineLock_);
    std::shared_ptr<PVEngineAudioItem> markerTarget = targetEngineAudioItemThatDidAddAudioMarker_.lock();
    for (const std::shared_ptr<PVEngineAudioItem>& item : items) {
        if (!item->audioItem() || !item->audioItem()->lockedTiming()) continue;
        if (item == markerTarget || !item->isSlideIndexInLifetime(incomingIndex_)) continue;
        double looped = 0;
        double position = positionOfAudioItem(item, incomingIndex_, &looped);
        item->setLoopedTime(looped);
        item->setPosition(position);
    }
}
