// PVPlaybackEngine: when a checkpoint may be passed, what passing does, the transition set-up, the
// end of the show with and without looping, the operations scheduled before and after a checkpoint,
// the item operations they run and the audio-marker callback.
#include <PVCore/engine/PVPlaybackEngine.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/engine/PVEngineAudioItem.h>
#include <PVCore/engine/PVEngineMovieItem.h>
#include <PVCore/engine/PVEngineOperation.h>
#include <PVCore/engine/PVEngineVisualItem.h>
#include <PVCore/items/PVAudioItem.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/render/PVEngineCutTransition.h>
#include <PVCore/render/PVEngineKeepOutgoingTransition.h>
#include <PVCore/render/PVEngineTransitionFactory.h>

#include <Platform/foundation/CaughtException.h>
#include <Platform/foundation/NotificationCenter.h>

#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <cmath>

namespace {

// Identifies the one pending operation that loads the next slide. setPostCheckPointOperations
// schedules with this constant, and replacePreloadSlide and runPendingPreloadForJump find the
// operation by it, so a literal that differs in either place would break the search.
constexpr const char* kPreloadItemsSelector = "preloadItems";
// The preloaded items are prepared this long before the incoming slide's end.
constexpr double kPrepareOffset = -0.2;

// A duration or offset read from the model: a negative or non-finite one counts 0.
double usableSeconds(double seconds) {
    // Keeps NaN out of the schedule: a comparison with NaN is false, so an operation with such an
    // offset would not fall due by time.
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
}

bool isPreloadItems(const PVEngineOperation& operation) {
    return operation.selector() == kPreloadItemsSelector;
}

}  // namespace

// ---- The checkpoint test and the pass ----

bool PVPlaybackEngine::canPassNextCheckPoint() {
    // Methods here call each other with the lock held, as passNextCheckPoint does with
    // calcNextCheckPoint, so engineLock_ has to be re-entrant.
    std::lock_guard lock(engineLock_);
    if (!canPassFirstCheckPoint_) return false;
    if (handleFadeOut_) return false;
    // The preparations of the preloaded items must all have started first. They fall due shortly
    // before the checkpoint, or at once on a jump.
    if (!preCheckPointOperationsAreFinished()) return false;
    // Passing overwrites the outgoing lists, so an item that is still running there holds the
    // checkpoint back, even for a jump.
    for (const std::shared_ptr<PVEngineVisualItem>& item : outgoingVisualItems_)
        if (!item->isStopped()) return false;
    for (const std::shared_ptr<PVEngineAudioItem>& item : outgoingAudioItems_)
        if (!item->isStopped()) return false;
    // At the end of a show that doesn't loop there is no next slide to load, so the loading test
    // is skipped.
    if (isValidSlideIndex(preloadIndex_) || shouldLoopAround())
        if (!areVisualItemsLoaded() || !areAudioItemsLoaded()) return false;
    // A jump skips only the type and time test below; it still waits for the stops, preparations
    // and loading above.
    if (requestJump_) return true;
    // The other continue types pass through requestJump_ alone. Pauses are taken off the clock:
    // with nextCheckPointTime_ 12.0 and 1.5 seconds paused, the checkpoint is due once
    // currentTime_ reaches 13.5.
    return nextCheckPointType_ == PVContinueTypeAfterDuration && currentTime_ - incomingPauseTime_ >= nextCheckPointTime_;
}

void PVPlaybackEngine::passNextCheckPoint() {
    std::lock_guard lock(engineLock_);
    VQTrace(kVQLogDomainPlayback, 3, "%s _currentTime=%.3f", __PRETTY_FUNCTION__, currentTime_);
    // Comes before the indices and lists move, because the operations act on the present ones:
    // preloadItems loads for preloadIndex_, and releaseOutgoingItems clears the present outgoing
    // list. It also needs incomingPauseTime_ before that is reset.
    runPostCheckPointOperationsWithOption(requestJump_);
    canPassFirstCheckPoint_ = true;

    // The first checkpoint also brings in slide 0 but completes no round, hence
    // didPassFirstCheckPoint_. A jump back to slide 0 in a looping show counts as a round too.
    if (shouldLoopAround() && didPassFirstCheckPoint_ && preloadIndex_ == 0) {
        ++loopIndex_;
        sendToDelegate(&PVPlaybackEngineDelegate::engineDidloopAround);
    }

    // Each position takes over from the one behind it. Indices 2, 3, 4 become 3, 4, 5; after a
    // jump to 9 from slide 3 they are 3, 9, 10. The assignments must stay in this order, or a
    // value is overwritten before it is handed on.
    outgoingIndex_ = incomingIndex_;
    incomingIndex_ = preloadIndex_;
    preloadIndex_ = preloadIndex_ + 1;
    // Past the last slide there is none to fetch, and the slide members then keep the slide they
    // had.
    if (std::shared_ptr<PVSlide> slide = slideAtIndex(outgoingIndex_)) outgoingSlide_ = slide;
    if (std::shared_ptr<PVSlide> slide = slideAtIndex(incomingIndex_)) incomingSlide_ = slide;

    outgoingVisualItems_ = std::move(incomingVisualItems_);
    // An unset optional, meaning nothing was preloaded, becomes an empty list. The reset leaves it
    // unset until the next preload.
    incomingVisualItems_ = preloadVisualItems_.value_or(VisualItems{});
    preloadVisualItems_.reset();

    outgoingAudioItems_.clear();
    moveIncomingToCurrentAudioItems();
    moveCurrentToOutgoingAudioItems();
    movePreloadedToIncomingAudioItems();

    // Set by jumpToSlide. It waits until the audio lists have moved, so that the items are
    // adjusted in the lists they now belong to.
    if (requestAdjustLockedAudioTimecode_) {
        _adjustLockedAudioTimecode(incomingAudioItems_);
        _adjustLockedAudioTimecode(currentAudioItems_);
        _adjustLockedAudioTimecode(outgoingAudioItems_);
        requestAdjustLockedAudioTimecode_ = false;
    }

    // storeCheckPointDelay below still needs the pause time of the slide that ends here, so it is
    // saved before the new slide starts counting from 0.
    outgoingPauseTime_ = incomingPauseTime_;
    incomingPauseTime_ = 0;
    // With 5 looping slides, bringing in slide 4 makes the preload index 5, which wraps to 0.
    if (shouldLoopAround() && preloadIndex_ >= slideCount_) preloadIndex_ = 0;

    previousVisualTransition_ = std::move(currentVisualTransition_);
    currentVisualTransition_ = std::move(upcomingVisualTransition_);
    upcomingVisualTransition_ = nullptr;
    // Takes incomingIndex_ + 1 and not preloadIndex_, which may just have wrapped to 0. Index 0
    // would give a cut, while the slide count gives slide 0's own transition.
    setUpcomingTransition(incomingIndex_ + 1, false);

    // Must come before calcNextCheckPoint, which replaces the type and time of the checkpoint
    // being passed, and before checkPointIndex_ goes up, since 0 marks the first pass.
    storeCheckPointDelay();
    calcNextCheckPoint(currentTime_);
    ++checkPointIndex_;
    provideVisualFeedbackForCheckPoint(incomingIndex_);
    if (isPhoneRemoteActive()) {
        iPhoneSendDidPassCheckPointAtIndex(incomingIndex_, runningTime());
        if (preloadIndex_ < slideCount_)
            if (std::shared_ptr<PVSlide> slide = slideAtIndex(preloadIndex_)) iPhoneSendUpcomingSlideData(slide);
    }
    // Reads lastCheckPointTime_, the moved lists and the current transition, so it follows all of
    // them. It also reads requestJump_, which may therefore be cleared only afterwards.
    setPostCheckPointOperations();
    requestJump_ = false;
    targetEngineAudioItemThatDidAddAudioMarker_.reset();
    if (fadeInStartTime_ < 0) handleFadeIn_ = true;
    didPassFirstCheckPoint_ = true;
    didPassCheckPoint_ = true;
}

// Makes the given time the start of the incoming slide and derives from it how and when the next
// checkpoint comes. A start at 10.0 with a timed duration of 4.0 gives 14.0.
void PVPlaybackEngine::calcNextCheckPoint(double time) {
    std::lock_guard lock(engineLock_);
    lastCheckPointTime_ = time;
    long index = incomingIndex_;
    if (index >= slideCount_) {
        if (!shouldLoopAround()) {
            // -1 matches no continue type, so neither time, click nor audio marker ends this
            // state; jumpToSlide still can.
            nextCheckPointType_ = -1;
            nextCheckPointTime_ = lastCheckPointTime_;
            return;
        }
        // In a looping show the position after the last slide stands for slide 0.
        index = 0;
    }
    std::shared_ptr<PVSlide> slide = slideAtIndex(index);
    unsigned long type = slide ? slide->continueType() : PVContinueTypeAfterDuration;
    if (type > PVContinueTypeAtAbsoluteTime) {
        VQLog("%s slide %ld has the unknown continue type %lu; it continues after its duration", __PRETTY_FUNCTION__,
              index, type);
        type = PVContinueTypeAfterDuration;
    }
    nextCheckPointType_ = long(type);
    // Set for every continue type, also where time doesn't pass the checkpoint, because
    // runPreCheckPointOperations times the preparations by it.
    nextCheckPointTime_ = lastCheckPointTime_ + timedDuration(slide);
}

void PVPlaybackEngine::storeCheckPointDelay() {
    std::lock_guard lock(engineLock_);
    std::shared_ptr<PVSlide> slide = slideAtIndex(incomingIndex_);
    if (!slide) return;
    // The delay is how late a timed checkpoint was passed: due at 12.0 with 1.5 seconds of pause
    // and passed at 13.54, it is 0.04. The first checkpoint, a jump and the untimed types store 0.
    // The value goes to the slide coming in, not the one that ended.
    bool timed = checkPointIndex_ > 0 && nextCheckPointType_ == PVContinueTypeAfterDuration && !requestJump_;
    slide->setCheckPointDelay(timed ? currentTime_ - outgoingPauseTime_ - nextCheckPointTime_ : 0.0);
}

// ---- Transitions ----

void PVPlaybackEngine::setUpcomingTransition(long index, bool reversed) {
    std::lock_guard lock(engineLock_);
    VQTrace(kVQLogDomainPlayback, 4, "%s i=%d inReversed=%d", __PRETTY_FUNCTION__, int(index), int(reversed));
    // Cleared first, so that a refused index leaves no transition from an earlier call behind.
    upcomingVisualTransition_ = nullptr;
    if (!isValidCheckPointIndex(index)) return;
    std::shared_ptr<PVSlide> firstSlide = slideAtIndex(0);
    TransitionPtr transition;
    // Index 0 is the start of the show and gets a cut. The slide count is the position after the
    // last slide: in a looping show it takes slide 0's transition, otherwise it keeps the outgoing
    // picture and fades it out.
    if (index == 0) {
        transition = platform::make<PVEngineCutTransition>(firstSlide ? firstSlide->transitionItem() : nullptr, stageView_);
    } else if (index >= slideCount_) {
        if (!shouldLoopAround()) {
            auto keepOutgoing = platform::make<PVEngineKeepOutgoingTransition>(stageView_);
            keepOutgoing->setFadeDuration(fadeOutDuration_);
            keepOutgoing->setReversed(reversed);
            upcomingVisualTransition_ = keepOutgoing;
            return;
        }
        transition = visualTransitionForTransitionItem(firstSlide ? firstSlide->transitionItem() : nullptr);
    } else {
        std::shared_ptr<PVSlide> slide = slideAtIndex(index);
        transition = visualTransitionForTransitionItem(slide ? slide->transitionItem() : nullptr);
    }
    upcomingVisualTransition_ = transition;
    if (transition) transition->setReversed(reversed);
}

PVPlaybackEngine::TransitionPtr PVPlaybackEngine::visualTransitionForTransitionItem(
    const std::shared_ptr<PVTransitionItem>& item) {
    return PVEngineTransitionFactory::visualTransitionForTransitionItem(item, stageView_);
}

void PVPlaybackEngine::provideVisualFeedbackForCheckPoint(long index) {
    // The block captures only the index, so it needs nothing from the engine when it runs, and
    // observers run outside this call and the lock its caller holds.
    platform::DispatchQueue::main()->async([index] {
        platform::NotificationCenter::defaultCenter().postNotificationName(kPVEnginePassedCheckpointNotification,
                                                                           platform::Value(index));
    });
}

// ---- The two operation lists ----

void PVPlaybackEngine::runOperations(Operations& operations, const std::function<bool(const PVEngineOperation&)>& isDue) {
    // Goes by index and reads the size anew each round, so a started operation may append to the
    // list. After an erase the index stays: in a, b, c with only b due, c moves into b's place and
    // is tested next.
    for (size_t index = 0; index < operations.size();) {
        if (!isDue(operations[index])) {
            ++index;
            continue;
        }
        // Taken out before it runs: an operation runs once, also when it throws.
        PVEngineOperation operation = std::move(operations[index]);
        operations.erase(operations.begin() + long(index));
        operation.start(*this);
    }
}

// Rebuilds the list from what is preloaded now, dropping preparations for a slide that is no
// longer next. It must run after both preload calls. With nothing preloaded the list is empty and
// counts as finished.
void PVPlaybackEngine::setPreCheckPointOperations() {
    std::lock_guard lock(engineLock_);
    preCheckPointOperations_.clear();
    if (preloadVisualItems_)
        for (const std::shared_ptr<PVEngineVisualItem>& item : *preloadVisualItems_)
            preCheckPointOperations_.emplace_back(&PVPlaybackEngine::prepareItem, item, "prepareItem:", kPrepareOffset);
    for (const std::shared_ptr<PVEngineAudioItem>& item : preloadAudioItems_)
        preCheckPointOperations_.emplace_back(&PVPlaybackEngine::prepareItem, item, "prepareItem:", kPrepareOffset);
}

void PVPlaybackEngine::runPreCheckPointOperations() {
    std::lock_guard lock(engineLock_);
    if (preCheckPointOperations_.empty()) return;
    double t = currentTime_ - incomingPauseTime_;
    runOperations(preCheckPointOperations_, [this, t](const PVEngineOperation& operation) {
        // With the next checkpoint at 14.0, an offset of -0.2 is due from 13.8 on. On a jump
        // everything is due at once, since the checkpoint waits for this list to empty.
        return requestJump_ || operation.offsetFromCheckPoint() + nextCheckPointTime_ <= t;
    });
}

bool PVPlaybackEngine::preCheckPointOperationsAreFinished() const {
    std::lock_guard lock(engineLock_);
    return preCheckPointOperations_.empty();
}

// Appends the steps that follow the checkpoint just passed; leftovers of an earlier one stay, each
// with its own checkpoint time. Steps due in the same run start in list order, so ducking is
// pushed before an item starts, and the old pictures are released before the next are loaded.
void PVPlaybackEngine::setPostCheckPointOperations() {
    std::lock_guard lock(engineLock_);
    // T: the shorter of the transition (a cut takes none) and the incoming slide.
    const TransitionPtr& transition = currentVisualTransition_;
    double transitionDuration = 0;
    if (transition && transition->type() != PVTransitionTypeCut) transitionDuration = usableSeconds(transition->duration());
    // A transition of 2.0 seconds into a slide of 1.5 gives T = 1.5. A start fraction of 0.5 then
    // makes s 0.75, and a finish fraction of 1 makes f 1.5.
    double T = std::min(transitionDuration, timedDuration(incomingSlide_));
    double s = transition ? transition->startFraction() * T : 0.0;
    double f = transition ? transition->finishFraction() * T : 0.0;
    double checkPoint = lastCheckPointTime_;
    auto schedule = [&](auto step, const ItemPtr& item, const char* selector, double offset) {
        postCheckPointOperations_.emplace_back(step, item, selector, offset, checkPoint);
    };

    for (const std::shared_ptr<PVEngineVisualItem>& item : incomingVisualItems_) {
        // A movie waits for s, while its ducking is pushed at the checkpoint itself. Other visual
        // items start with the checkpoint.
        if (std::dynamic_pointer_cast<PVEngineMovieItem>(item)) {
            if (item->duckingEnabled()) schedule(&PVPlaybackEngine::pushDuckingItem, item, "pushDuckingItem:", 0);
            schedule(&PVPlaybackEngine::startVisualItem, item, "startVisualItem:", s);
        } else {
            schedule(&PVPlaybackEngine::startVisualItem, item, "startVisualItem:", 0);
        }
    }
    for (const std::shared_ptr<PVEngineAudioItem>& item : incomingAudioItems_) {
        const std::shared_ptr<PVAudioItem>& model = item->audioItem();
        // A jump that lands inside the item's span after its first slide starts it at once.
        double a = requestJump_ && item->slideIndex() < incomingIndex_
                       ? 0.0
                       : usableSeconds(model ? model->effectiveFadeinOffset() : 0.0);
        if (item->duckingEnabled()) schedule(&PVPlaybackEngine::pushDuckingItem, item, "pushDuckingItem:", a);
        if (model && model == targetAudioItemForAddingAudioMarkers_)
            schedule(&PVPlaybackEngine::setTargetEngineAudioItemForAddingAudioMarkers, item,
                     "setTargetEngineAudioItemForAddingAudioMarkers:", a);
        schedule(&PVPlaybackEngine::startAudioItem, item, "startAudioItem:", a);
    }
    // Of the visual items only movies push ducking above, so only movies pop it.
    for (const std::shared_ptr<PVEngineVisualItem>& item : outgoingVisualItems_)
        if (std::dynamic_pointer_cast<PVEngineMovieItem>(item) && item->duckingEnabled())
            schedule(&PVPlaybackEngine::popDuckingItem, item, "popDuckingItem:", f);
    for (const std::shared_ptr<PVEngineVisualItem>& item : outgoingVisualItems_)
        schedule(&PVPlaybackEngine::stopItem, item, "stopItem:", f);
    // An expired target locks to null, which matches none of the items below.
    std::shared_ptr<PVEngineAudioItem> markerTarget = targetEngineAudioItemForAddingAudioMarkers_.lock();
    for (const std::shared_ptr<PVEngineAudioItem>& item : outgoingAudioItems_) {
        if (!item->isStarted()) continue;
        const std::shared_ptr<PVAudioItem>& model = item->audioItem();
        // With a fade-out offset of 3 and a duration of 2, the ducking starts to return at 3, and
        // the item stops and pops its ducking at 5. The jump test below looks at the slide before
        // the incoming one: for an item spanning slides 2 to 4, a jump to 5 keeps the offset,
        // while a jump to 9 makes it 0.
        double b = usableSeconds(model ? model->effectiveFadeoutOffset() : 0.0);
        double e = usableSeconds(model ? model->effectiveFadeoutDuration() : 0.0);
        // A jump that leaves the item's span early fades it out from the checkpoint.
        if (requestJump_ && !item->isSlideIndexInLifetime(incomingIndex_ - 1)) b = 0;
        schedule(&PVPlaybackEngine::stopItem, item, "stopItem:", b + e);
        if (item == markerTarget)
            schedule(&PVPlaybackEngine::setTargetEngineAudioItemForAddingAudioMarkers, nullptr,
                     "setTargetEngineAudioItemForAddingAudioMarkers:", b + e);
        if (item->duckingEnabled()) {
            schedule(&PVPlaybackEngine::updateFadeoutStartTimeForActiveDuckingItem, item,
                     "updateFadeoutStartTimeForActiveDuckingItem", b);
            schedule(&PVPlaybackEngine::popDuckingItem, item, "popDuckingItem:", b + e);
        }
    }
    // Only after the transition, when the outgoing pictures are no longer needed. Preloading comes
    // last so that the release precedes it at the same T.
    schedule(&PVPlaybackEngine::releaseOutgoingItems, nullptr, "releaseOutgoingItems", T);
    schedule(&PVPlaybackEngine::preloadItems, nullptr, kPreloadItemsSelector, T);
}

void PVPlaybackEngine::runPostCheckPointOperationsWithOption(bool runAll) {
    std::lock_guard lock(engineLock_);
    if (postCheckPointOperations_.empty()) return;
    // Due times are absolute and free of pauses: a step with offset 1.5 from a checkpoint at 10.0
    // runs once this reaches 11.5. A jump passes runAll, so nothing of the old slide is left
    // waiting.
    double t = currentTime_ - incomingPauseTime_;
    runOperations(postCheckPointOperations_, [runAll, t](const PVEngineOperation& operation) {
        return runAll || t >= operation.checkPointTime() + operation.offsetFromCheckPoint();
    });
}

bool PVPlaybackEngine::postCheckPointOperationsAreFinished() const {
    std::lock_guard lock(engineLock_);
    return postCheckPointOperations_.empty();
}

// Returns a copy made under the lock, so the caller can read it while the engine goes on changing
// its own list.
PVPlaybackEngine::Operations PVPlaybackEngine::preCheckPointOperations() const {
    std::lock_guard lock(engineLock_);
    return preCheckPointOperations_;
}

PVPlaybackEngine::Operations PVPlaybackEngine::postCheckPointOperations() const {
    std::lock_guard lock(engineLock_);
    return postCheckPointOperations_;
}

// ---- Jumps ----

void PVPlaybackEngine::replacePreloadSlide(long index) {
    std::lock_guard lock(engineLock_);
    // The slide is already next: its items are loaded, or their preload is still pending, which
    // runPendingPreloadForJump handles.
    if (preloadIndex_ == index) return;
    preloadIndex_ = index;
    // The last checkpoint's preload would discard the items loaded here and bring the target in
    // before they are ready.
    std::erase_if(postCheckPointOperations_, isPreloadItems);
    preloadVisualItemsAtSlideIndex(index);
    preloadAudioItemsAtSlideIndex(index);
    setPreCheckPointOperations();
}

void PVPlaybackEngine::runPendingPreloadForJump() {
    // A jump to the slide that was due next anyway, made before the last checkpoint's preload ran:
    // the preload runs now, so that the checkpoint waits for its items.
    if (!requestJump_) return;
    auto pending = std::find_if(postCheckPointOperations_.begin(), postCheckPointOperations_.end(), isPreloadItems);
    if (pending == postCheckPointOperations_.end()) return;
    // Taken out before it starts. Left in the list, it would run again when passNextCheckPoint
    // runs everything for the jump, and replace the items just loaded.
    PVEngineOperation operation = std::move(*pending);
    postCheckPointOperations_.erase(pending);
    operation.start(*this);
}

// ---- The item operations ----

void PVPlaybackEngine::preloadItems(const ItemPtr&) {
    std::lock_guard lock(engineLock_);
    // The index is read when the operation runs, not when it was scheduled, so a target changed in
    // between is respected.
    preloadVisualItemsAtSlideIndex(preloadIndex_);
    preloadAudioItemsAtSlideIndex(preloadIndex_);
    setPreCheckPointOperations();
}

void PVPlaybackEngine::prepareItem(const ItemPtr& item) {
    if (item) item->prepare();
}

void PVPlaybackEngine::startVisualItem(const ItemPtr& item) {
    std::lock_guard lock(engineLock_);
    // Visual items start on the show's clock without pauses, whereas startAudioItem starts from
    // the item's own position.
    if (item) item->startAtTime(currentTime_ - incomingPauseTime_);
}

void PVPlaybackEngine::startAudioItem(const std::shared_ptr<PVEngineAudioItem>& item) {
    std::lock_guard lock(engineLock_);
    // A second start would set a playing item back to its position, and no sound may begin once a
    // stop was requested.
    if (!item || requestStop_ || item->isStarted()) return;
    item->startAtTime(item->position());
    item->didStartAtTime(currentTime_ - incomingPauseTime_);
}

void PVPlaybackEngine::stopItem(const ItemPtr& item) {
    std::lock_guard lock(engineLock_);
    // During the final fade-out items keep running, so the stop is skipped; runOperations has
    // already removed the operation and doesn't repeat it.
    if (!item || handleFadeOut_) return;
    VQTrace(kVQLogDomainPlayback, 3, "%s %p", __PRETTY_FUNCTION__, static_cast<const void*>(item.get()));
    item->stop();
    markPicturesStillNeeded(item);
    // The item stops at once, but its unload runs on the loading queue so that the caller, which
    // holds the engine lock, doesn't wait for it. The captured pointer keeps the item alive after
    // the lists drop it.
    loadingQueue_->async([item] {
        try {
            item->unload();
        } catch (...) {
            platform::logCaughtException("the unload of an engine item");
        }
    });
}

void PVPlaybackEngine::releaseOutgoingItems(const ItemPtr&) {
    std::lock_guard lock(engineLock_);
    // Outgoing audio stays listed until the next checkpoint, because its fade-out can last longer
    // than the transition.
    outgoingVisualItems_.clear();
}

// ---- Audio markers ----

void PVPlaybackEngine::didFireMarkerForAudioPlayer(const VQAudioPlayer*) {
    VQTrace(kVQLogDomainPlayback, 3, "%s", __PRETTY_FUNCTION__);
    std::shared_ptr<PVDocument> document;
    {
        std::lock_guard lock(engineLock_);
        // A marker reached while paused or stopping neither moves the show on nor is announced.
        if (paused_ || requestStop_) return;
        // Only the request is set here; the checkpoint is passed later, once canPassNextCheckPoint
        // agrees. The notification goes out whatever the slide waits for.
        if (nextCheckPointType_ == PVContinueTypeAtAudiomarker) requestJump_ = true;
        document = document_;
    }
    // Posted without the engine lock: observers run what they like.
    platform::NotificationCenter::defaultCenter().postNotificationName(kPVEnginePassedAudiomarkerNotification,
                                                                       platform::Value(document));
}
