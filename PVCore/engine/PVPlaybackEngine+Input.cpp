// The viewer's side of the engine: keys, clicks, jumps and markers recorded live. Every operation
// holds the engine lock for its whole body, since the frame reads what it writes; the delegate
// hears of a new marker only after the lock is released.
#include <PVCore/engine/PVPlaybackEngine.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVPlaybackToolbar.h>
#include <PVCore/engine/PVEngineAudioItem.h>
#include <PVCore/engine/VQAudioPlayer.h>
#include <PVCore/items/PVAudioItem.h>
#include <PVCore/items/PVAudioMarker.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/model/PVChapter.h>
#include <PVCore/model/VQHotkey.h>
#include <PVCore/render/PVStageView.h>

#include <Platform/foundation/UserDefaults.h>
#include <Platform/text/UTF16.h>

#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kJumpOverlayDuration = 1.0;
constexpr double kMasterVolumeStep = 0.05;

constexpr uint32_t kSpace = 32, kEscape = 27, kPlus = '+', kMinus = '-', kPauseKey = 'b', kMarkerKey = 'm';
constexpr uint32_t kPageUp = 0xF72C, kPageDown = 0xF72D, kLeftArrow = 0xF702, kRightArrow = 0xF703;

void logUserEvent(const char* operation) {
    VQTrace(kVQLogDomainUserEvents, 3, "=== USER EVENT ===   %s", operation);
}

// The first character of the text, or 0 for none.
uint32_t firstCharacter(const std::string& text) {
    std::u16string units = platform::text::utf16FromUTF8(text);
    return units.empty() ? 0 : uint32_t(platform::text::codePointAt(units, 0));
}

// Presses the button when the toolbar has it.
void press(const std::shared_ptr<PVToolbarButton>& button) {
    if (button) button->performClick();
}

// The master volume one step up or down, stepped on its square root.
double steppedVolume(double volume, double step) {
    // Works on the root so that steps are even there: 0.25 has the root 0.5, one step up gives
    // 0.55 and so 0.3025. The clamp keeps the result between 0 and 1, and a negative volume counts
    // as 0 before the root is taken.
    double root = std::clamp(std::sqrt(std::max(volume, 0.0)) + step, 0.0, 1.0);
    return root * root;
}

}  // namespace

// The locked part hands a recorded marker out through added, so that the delegate can be told
// here, after the scope has released the lock. The result says whether the key was used.
bool PVPlaybackEngine::handleKeyDown(const platform::app::KeyEvent& event) {
    std::shared_ptr<PVAudioMarker> added;
    bool handled = false;
    {
        std::lock_guard lock(engineLock_);
        handled = handleKeyDownLocked(event, added);
    }
    if (added) tellDelegateOfAddedMarker(added);
    return handled;
}

bool PVPlaybackEngine::handleKeyDownLocked(const platform::app::KeyEvent& event,
                                           std::shared_ptr<PVAudioMarker>& added) {
    uint32_t c = firstCharacter(event.charactersIgnoringModifiers);
    if (c == 0) return false;
    // Held for the whole key press, whatever the buttons do to the document.
    std::shared_ptr<PVPlaybackToolbar> toolbar;
    // Without a document, or with one that is closing, there is no toolbar, and the cases below
    // act on the engine directly.
    if (document_ && !document_->isClosing()) toolbar = document_->toolbarController();
    const bool repeat = event.isARepeat;

    // Tested before the arrows are turned into page keys below, after which a chapter jump could
    // no longer be told from a slide jump.
    if ((c == kLeftArrow || c == kRightArrow) && event.isOptionKeyDown()) {
        if (repeat) return false;
        if (c == kLeftArrow) jumpToPreviousChapter();
        else jumpToNextChapter();
        return true;
    }
    if (c == kLeftArrow) c = kPageUp;
    if (c == kRightArrow) c = kPageDown;

    switch (c) {
        case kSpace: {
            if (repeat) return false;
            logUserEvent("pause or stop (space)");
            // Space pauses when the preference is 1, when the show is already paused or when it
            // runs full screen; otherwise it stops the show.
            bool pauses = platform::UserDefaults::standard().integerForKey("spacebarPreviewBehaviour") == 1 ||
                          paused_ || gPresentFullscreen.load();
            if (toolbar) press(pauses ? toolbar->pauseButton() : toolbar->stopButton());
            else if (pauses) pause();
            else stop();
            return true;
        }
        case kPlus:
        case kMinus:
            // No repeat test here: holding the key down goes on changing the volume.
            setMasterVolume(steppedVolume(masterVolume(), c == kPlus ? kMasterVolumeStep : -kMasterVolumeStep));
            return true;
        case kPauseKey:
            if (repeat) return false;
            if (toolbar) press(toolbar->pauseButton());
            else pause();
            return true;
        case kMarkerKey:
            if (repeat) return false;
            logUserEvent("_addAudioMarkerToTargetAudioItem");
            if (!canAddAudioMarker()) return false;
            // Recorded before the jump is requested, so the marker gets the audio time of the key
            // press and belongs to the slide still showing. The jump follows even if no marker
            // could be made.
            added = recordAudioMarker();
            jumpToNextSlide();
            return true;
        case kEscape:
            logUserEvent("stop (escape)");
            if (toolbar) {
                press(toolbar->stopButton());
            } else {
                if (paused_) pause();
                stop();
            }
            return true;
        case kPageUp:
            if (repeat) return false;
            logUserEvent("jumpToPreviousSlide");
            if (toolbar) press(toolbar->prevButton());
            else jumpToPreviousSlide();
            return true;
        case kPageDown:
            if (repeat) return false;
            logUserEvent("jumpToNextSlide");
            if (toolbar) press(toolbar->succButton());
            else jumpToNextSlide();
            return true;
        default:
            // Chapter hotkeys get only what the cases above leave over. A chapter hotkey on b or m
            // is not reached, with or without modifiers, since the character is read without them.
            return jumpToChapterForHotkey(event);
    }
}

bool PVPlaybackEngine::jumpToChapterForHotkey(const platform::app::KeyEvent& event) {
    if (!document_) return false;
    // Other flag bits are masked off; the remaining modifiers must match exactly, so a hotkey with
    // one modifier doesn't answer to two.
    const uint64_t flags = event.modifierFlags & VQHotkey::kModifierFlagsMask;
    const long code = event.keyCode;
    bool matched = false;
    // Every match jumps, so the last matching chapter is the target.
    for (const auto& chapter : document_->chapters().value_or(std::vector<std::shared_ptr<PVChapter>>{})) {
        std::shared_ptr<VQHotkey> hotkey = chapter ? chapter->hotkey() : nullptr;
        if (!hotkey || hotkey->keyCode() != code || hotkey->modifierFlags() != flags) continue;
        jumpToSlide(long(chapter->startIndex()));
        matched = true;
    }
    return matched;
}

void PVPlaybackEngine::handleMouseClick() {
    std::lock_guard lock(engineLock_);
    VQTrace(kVQLogDomainPlayback, 3, "%s", __PRETTY_FUNCTION__);
    // Counts only while the slide waits for a click. The preload index stays as it is, so the show
    // goes to the slide that was next anyway.
    if (nextCheckPointType_ == PVContinueTypeAtMouseclick) requestJump_ = true;
}

// Doesn't change the slide itself: it makes the target the preloaded slide and requests a jump.
// passNextCheckPoint brings the target in once canPassNextCheckPoint finds it loaded and prepared.
void PVPlaybackEngine::jumpToSlide(long index) {
    std::lock_guard lock(engineLock_);
    VQTrace(kVQLogDomainPlayback, 4, "%s i=%d", __PRETTY_FUNCTION__, int(std::clamp<long>(index, INT32_MIN, INT32_MAX)));
    if (index < 0) {
        VQLog("%s refused slide index %ld", __PRETTY_FUNCTION__, index);
        return;
    }
    // The slide count itself is allowed and means the end of the show: with 5 slides, a jump to 9
    // becomes 5.
    index = std::min(index, slideCount_);
    // A jump also opens the first checkpoint, which canPassNextCheckPoint otherwise holds back.
    canPassFirstCheckPoint_ = true;
    if (paused_) pause();
    // When the target is already next, its items aren't loaded again and the phone remote isn't
    // sent the same slide twice.
    if (preloadIndex_ != index) {
        replacePreloadSlide(index);
        if (isPhoneRemoteActive() && index < slideCount_) iPhoneSendUpcomingSlideData(slideAtIndex(index));
    }
    requestJump_ = true;
    requestAdjustLockedAudioTimecode_ = true;
}

void PVPlaybackEngine::jumpToNextSlide() {
    std::lock_guard lock(engineLock_);
    VQTrace(kVQLogDomainPlayback, 3, "%s", __PRETTY_FUNCTION__);
    // Stays the same until the checkpoint is passed, so a second press before that aims at the
    // same slide again and doesn't skip one.
    const long i = incomingIndex_;
    // With 5 slides this holds from slide 4 on. A show that doesn't loop then ignores the request
    // and does not go to its end position.
    if (i >= slideCount_ - 1) {
        if (!shouldLoopAround()) return;
        jumpToSlide(0);
        // The slide count: slide 0's own transition.
        setUpcomingTransition(slideCount_, false);
    } else {
        jumpToSlide(i + 1);
        // Set again although the last checkpoint did so, because a backward jump requested since
        // then may have replaced it.
        setUpcomingTransition(i + 1, false);
    }
    if (stageView_) stageView_->createStatusTextureForType(PVStatusOverlayTypeSucc, kJumpOverlayDuration);
}

void PVPlaybackEngine::jumpToPreviousSlide() {
    std::lock_guard lock(engineLock_);
    VQTrace(kVQLogDomainPlayback, 3, "%s", __PRETTY_FUNCTION__);
    // The end position counts as the slide count. With 5 slides, going back from there aims at
    // slide 4 and plays the transition into the end in reverse.
    const long i = std::min(incomingIndex_, slideCount_);
    if (i < 1) {
        if (!shouldLoopAround()) return;
        jumpToSlide(slideCount_ - 1);
        // Going back from slide 0 to the last slide reverses slide 0's own transition, which the
        // slide count selects.
        setUpcomingTransition(slideCount_, true);
    } else {
        // The transition the current slide came in by, played backwards.
        jumpToSlide(i - 1);
        setUpcomingTransition(i, true);
    }
    if (stageView_) stageView_->createStatusTextureForType(PVStatusOverlayTypePrev, kJumpOverlayDuration);
}

void PVPlaybackEngine::jumpToNextChapter() {
    std::lock_guard lock(engineLock_);
    VQTrace(kVQLogDomainPlayback, 3, "%s", __PRETTY_FUNCTION__);
    const long i = incomingIndex_;
    const long n = slideCount_;
    // On the last slide or past it there is nothing to search, and a looping show stays where it
    // is too.
    if (i + 1 >= n) return;
    for (long j = i + 1; j < n; ++j) {
        std::shared_ptr<PVSlide> slide = slideAtIndex(j);
        if (slide && slide->isChapterStart()) {
            jumpToSlide(j);
            return;
        }
    }
    if (shouldLoopAround()) {
        // No later chapter in a looping show: round to the start, as the next slide does at the end
        // (the end position of a looping show has no slide to show).
        jumpToSlide(0);
        setUpcomingTransition(n, false);
    } else {
        // Without looping, and with no later chapter, the jump goes to the end position.
        jumpToSlide(n);
    }
}

void PVPlaybackEngine::jumpToPreviousChapter() {
    std::lock_guard lock(engineLock_);
    VQTrace(kVQLogDomainPlayback, 3, "%s", __PRETTY_FUNCTION__);
    const long i = std::min(incomingIndex_, slideCount_);
    if (i < 1) return;
    // Slide 0 is the fallback even if it starts no chapter. The search begins before the current
    // slide: with chapters at 3 and 6, slide 7 goes to 6, slide 6 to 3 and slide 2 to 0.
    long target = 0;
    for (long j = i - 1; j >= 1; --j) {
        std::shared_ptr<PVSlide> slide = slideAtIndex(j);
        if (slide && slide->isChapterStart()) {
            target = j;
            break;
        }
    }
    jumpToSlide(target);
}

// ---- Markers recorded live ----

bool PVPlaybackEngine::canAddAudioMarker() const {
    std::lock_guard lock(engineLock_);
    // The target is held weakly, so an item that no longer exists counts as no target.
    return targetEngineAudioItemForAddingAudioMarkers_.lock() != nullptr;
}

double PVPlaybackEngine::currentTimeOfTargetAudioItem() const {
    std::lock_guard lock(engineLock_);
    std::shared_ptr<PVEngineAudioItem> target = targetEngineAudioItemForAddingAudioMarkers_.lock();
    std::shared_ptr<VQAudioPlayer> player = target ? target->audioPlayer() : nullptr;
    // The position within the audio, not the show's time; 0 when there is no target or it has no
    // player.
    return player ? player->currentTime() : 0.0;
}

void PVPlaybackEngine::_addAudioMarkerToTargetAudioItem() {
    std::shared_ptr<PVAudioMarker> added;
    {
        std::lock_guard lock(engineLock_);
        added = recordAudioMarker();
    }
    if (added) tellDelegateOfAddedMarker(added);
}

// Adds a marker at the target's present position and makes the incoming slide end on it. Returns
// null when there is no target or no marker could be made. It doesn't tell the delegate, since
// callers still hold the lock; they do so after releasing it.
std::shared_ptr<PVAudioMarker> PVPlaybackEngine::recordAudioMarker() {
    std::lock_guard lock(engineLock_);
    std::shared_ptr<PVEngineAudioItem> target = targetEngineAudioItemForAddingAudioMarkers_.lock();
    if (!target || !target->audioItem()) return nullptr;
    // Remembered until the next checkpoint, where passNextCheckPoint clears it.
    targetEngineAudioItemThatDidAddAudioMarker_ = target;
    const std::shared_ptr<PVAudioItem>& item = target->audioItem();
    const double t = currentTimeOfTargetAudioItem();

    auto marker = PVAudioMarker::audioMarkerWithDocument(document_, item);
    if (!marker) return nullptr;
    marker->setTime(t);
    // After every marker at or before t, so that the list stays in time order.
    unsigned long k = 0;
    if (PVAudioMarkers markers = item->markers()) {
        while (k < markers->size() && (!(*markers)[k] || (*markers)[k]->time() <= t)) ++k;
    }
    item->insertObjectInMarkersAtIndex(marker, k);

    if (std::shared_ptr<PVSlide> slide = slideAtIndex(incomingIndex_)) {
        double duration;
        // Looked up after the insertion, which leaves the entries before k in place.
        std::shared_ptr<PVAudioMarker> previous = k > 0 ? item->objectInMarkersAtIndex(k - 1) : nullptr;
        if (previous) {
            // The slide lasts from one marker to the next: with the previous at 8.0 and this one
            // at 11.5 it gets 3.5 seconds.
            duration = t - previous->time();
        } else {
            double itemStart = document_->checkpointTimeAtIndex(slide->index()) + item->effectiveFadeinOffset();
            duration = t - itemStart;
        }
        // From the next time it comes in, the slide waits for its marker, where
        // didFireMarkerForAudioPlayer requests the jump. The present checkpoint keeps the type
        // calcNextCheckPoint has already read.
        slide->setContinueType(PVContinueTypeAtAudiomarker);
        slide->setDuration(duration);
    }
    // Marked stale first: a rebuild of times that are not stale does nothing.
    document_->setNeedsCheckpointTimesUpdate();
    document_->updateCheckpointTimesCache();
    return marker;
}

// Call this without the engine lock, as both callers do. The delegate is held weakly; the locked
// pointer keeps it alive during the call, and if it is gone nothing is sent.
void PVPlaybackEngine::tellDelegateOfAddedMarker(const std::shared_ptr<PVAudioMarker>& marker) {
    if (std::shared_ptr<PVPlaybackEngineDelegate> delegate = delegate_.lock())
        delegate->engineDidAddAudioMarker(*this, marker);
}
