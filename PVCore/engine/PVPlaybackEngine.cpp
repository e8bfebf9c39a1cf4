/*
 * Runs a slide show from start to stop. initWithDocument builds the state, the GL contexts and the
 * loading queue; playFromSlide preloads the first slide and starts a display link. Its callback
 * then, once a tick, sets the time, passes a check point when one is due, updates the fade and
 * item values and draws. When the fade-out has ended, the callback asks the main queue to join the
 * link, clean up and tell the delegate. One engine lock guards the playing state and must be
 * recursive, since locked methods call one another; new texture tiles have their own mutex.
 */
#include <PVCore/engine/PVPlaybackEngine.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/engine/PVEngineAudioItem.h>
#include <PVCore/engine/PVEngineOperation.h>
#include <PVCore/engine/PVEngineTextureTilesCache.h>
#include <PVCore/engine/PVEngineVisualItem.h>
#include <PVCore/items/PVAudioItem.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/render/PVDisplay.h>
#include <PVCore/render/PVEngineVisualTransition.h>
#include <PVCore/render/PVOpenGLContext.h>
#include <PVCore/render/PVStageView.h>

#include <Platform/display/SleepInhibition.h>
#include <Platform/foundation/CaughtException.h>
#include <Platform/foundation/CoalescedCalls.h>
#include <Platform/foundation/HeapMemory.h>
#include <Platform/foundation/RunLoop.h>
#include <Platform/foundation/UserDefaults.h>
#include <Platform/gl/Context.h>

#include <VQFoundation/VQLog.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <typeinfo>

// Holds a strong reference, so an engine stored here lives at least until releaseSharedInstance
// takes it out or another one replaces it.
platform::Synchronized<std::shared_ptr<PVPlaybackEngine>> gEngineInstance;

namespace {

constexpr const char* kLoadingQueueLabel = "com.velqo.pictorello.PVPlaybackEngine.loadingQueue";
constexpr int kLoadingThreadNice = 10;
constexpr const char* kPowerAssertionName = "Avoid idle sleep during playback.";
constexpr const char* kMasterVolumeKey = "masterVolume";

// A fade duration from the caller: a negative or non-finite one counts 0.
double usableFadeDuration(double seconds) {
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
}

// A value that is not an array mutes nothing, which covers a document without settings. Entries
// that are not numbers are skipped: for the array 1, "x", 3 the answer is true for track 3 and
// false for track 2.
bool containsTrack(const platform::Value& tracks, long track) {
    if (!tracks.isArray()) return false;
    return std::any_of(tracks.asArray().begin(), tracks.asArray().end(), [track](const platform::Value& value) {
        return value.isNumber() && value.integerValue() == track;
    });
}

}  // namespace

// ---- Shared instance and user defaults ----

void PVPlaybackEngine::registerDefaults() {
    platform::UserDefaults::standard().registerDefaults({
        {kMasterVolumeKey, platform::Value(1.0)},
        {"syncToScreenRefreshRate", platform::Value(true)},
        {"loadThreadSleep", platform::Value(long(10000))},
        {"playbackPixelAspectRatio", platform::Value(1.0)},
    });
}

std::shared_ptr<PVPlaybackEngine> PVPlaybackEngine::sharedInstance() {
    return gEngineInstance.load();
}

void PVPlaybackEngine::releaseSharedInstance() {
    // The instance is taken out before the reference is dropped, so code that runs during the
    // teardown already gets null from sharedInstance().
    std::shared_ptr<PVPlaybackEngine> engine = gEngineInstance.exchange(nullptr);
    engine.reset();
}

void PVPlaybackEngine::logFailedCreation(const char* operation) {
    VQLog("%s - Failed to create engine...", operation);
}

// Destroys the engine on the main thread wherever the last reference is dropped. That can be
// another thread: a display link tick holds a strong reference while it runs, and the teardown
// joins that very link.
void PVPlaybackEngine::Deleter::operator()(PVPlaybackEngine* engine) const {
    if (platform::RunLoop::isMainThread()) {
        platform::ObjectDeleter{}(engine);
        return;
    }
    // From here on the posted block alone is responsible for the engine; no shared_ptr owns it any
    // more.
    platform::RunLoop::main().post([engine] { platform::ObjectDeleter{}(engine); });
}

// ---- Construction ----

PVPlaybackEngine::PVPlaybackEngine() : clock_(platform::Clock::system()) {
    // The defaults are registered once per process, by the first engine made, even if two threads
    // make engines at the same time.
    static std::once_flag registered;
    std::call_once(registered, registerDefaults);
}

PVPlaybackEngine::~PVPlaybackEngine() {
    // The forced uploads' fence is deleted with a context of its group current: the load
    // context's next lock (or its end).
    if (newTilesFence_ && loadContext_) {
        std::vector<std::unique_ptr<platform::gl::Fence>> fences;
        fences.push_back(std::move(newTilesFence_));
        loadContext_->releaseLater({}, {}, std::move(fences));
    }
    // What the cleanup handed to the loading queue (the items' last releases) runs first, then
    // the loading contexts end: their pooled names and those on their release lists are deleted
    // as they go. The driver still holds the storage of every deleted texture that the
    // display context drew, until that context's next flush (Mesa frees another context's views of
    // a deleted texture, and with them the storage, only then); the display context may draw
    // nothing more for a long while, so it flushes now. Then the show's freed memory, most of it
    // in the loading thread's malloc arena, goes back to the system.
    if (loadingQueue_) loadingQueue_->sync([] {});
    loadContext_.reset();
    movieLoadContext_.reset();
    if (displayContext_) {
        if (displayContext_->lockAndMakeCurrent()) glFlush();
        displayContext_->unlock();
    }
    platform::releaseFreeHeapMemory();
}

// Returns false without a document, before any state is touched. The engine must already be owned
// by a shared_ptr, since weakSelf() is called on the way. It does not start anything: the slide
// range and the display link come with playFromSlide.
bool PVPlaybackEngine::initWithDocument(const std::shared_ptr<PVDocument>& document,
                                        const std::shared_ptr<PVPlaybackEngineDelegate>& delegate,
                                        const std::optional<platform::display::Screen>& screen,
                                        const std::optional<std::string>& audioDevice,
                                        const std::shared_ptr<PVStageView>& stageView,
                                        std::shared_ptr<const platform::image::ColorSpace> colorSpace,
                                        double frameRate, double fadeDuration, unsigned long option) {
    if (!document) return false;
    std::lock_guard lock(engineLock_);
    // Updates of the data model stay off from here until cleanup() turns them on again.
    document->setAllowsUpdatingDataModel(false);
    document_ = document;
    slideCount_ = long(document->countOfSlides());
    // There is one check point more than slides: 10 slides have check points 0 to 10, and the last
    // one leads past the final slide to the end of the show.
    checkPointCount_ = slideCount_ + 1;
    std::shared_ptr<PVSettings> settings = document->settings();
    // A count of 0 means looping without end and 1 means a single run; shouldLoopAround() reads it
    // this way.
    loopCount_ = settings && settings->loops() ? 0 : 1;
    loopIndex_ = 0;

    fps_ = frameRate;
    option_ = option;
    delegate_ = delegate;
    delegateWantsRunningTimeCallback_ = false;
    screen_ = screen;
    displayLink_.reset();

    stageView_ = stageView;
    if (stageView_) {
        stageView_->setEngine(weakSelf());
        displayContext_ = stageView_->openGLContext();
    }
    // Both contexts share objects with the display context, so that a texture uploaded in one of
    // them can be drawn by the stage view. Without a display context neither is made.
    if (displayContext_) {
        loadContext_ = PVOpenGLContext::sharedContextWithContext(*displayContext_);
        movieLoadContext_ = PVOpenGLContext::sharedContextWithContext(*displayContext_);
    }
    colorSpace_ = std::move(colorSpace);

    newlyLoadedTextureTiles_.clear();
    audioDeviceUID_ = audioDevice;
    muteAudio_ = false;
    // Without settings this is an empty value, and the four tracks below stay audible.
    platform::Value muted = settings ? settings->mutedAudioTracks() : platform::Value();
    muteMovieTrack_ = containsTrack(muted, PVAudioTrackMovie);
    muteNarrationTrack_ = containsTrack(muted, PVAudioTrackNarration);
    muteEffectsTrack_ = containsTrack(muted, PVAudioTrackEffects);
    muteMusicTrack_ = containsTrack(muted, PVAudioTrackMusic);

    // A stage side below one pixel counts one.
    platform::Size frame = stageView_ ? stageView_->frame().size : platform::Size{};
    double stageWidth = settings ? std::max(settings->stageWidth(), 1.0) : 1.0;
    double stageHeight = settings ? std::max(settings->stageHeight(), 1.0) : 1.0;
    // The smaller ratio lets the whole stage fit into the view: a stage of 1024 by 768 in a view
    // of 1920 by 1080 gives min(1.875, 1.40625) = 1.40625. Without a stage view the frame is empty
    // and the factor is 0.
    stageScaleFactor_ = std::min(frame.width / stageWidth, frame.height / stageHeight);

    // An index of -1 stands for no slide; slideAtIndex() turns it into null.
    preloadIndex_ = incomingIndex_ = outgoingIndex_ = -1;
    frameIndex_ = 0;
    incomingSlide_ = outgoingSlide_ = nullptr;
    fadeInDuration_ = fadeOutDuration_ = usableFadeDuration(fadeDuration);

    document->updateCheckpointTimesCache();

    // With the phone remote option the show waits at its first check point until the phone sends
    // Play, stop() is called or setCanPassFirstCheckPoint allows it.
    canPassFirstCheckPoint_ = option != PVEngineOptionPhoneRemote;
    didPassFirstCheckPoint_ = didPassCheckPoint_ = iPhoneConnected_ = false;
    nextCheckPointType_ = 0;
    nextCheckPointTime_ = lastCheckPointTime_ = currentTime_ = 0;
    incomingPauseTime_ = outgoingPauseTime_ = 0;

    for (const std::shared_ptr<PVModelElement>& element : document->slides())
        if (auto slide = std::dynamic_pointer_cast<PVSlide>(element)) slide->setCheckPointDelay(-1.0);

    paused_ = requestStop_ = requestJump_ = requestAdjustLockedAudioTimecode_ = false;
    handleFadeIn_ = handleFadeOut_ = false;
    // A negative start time means that the fade has not begun; setFadeParamsForTime puts in the
    // time of the first frame that takes part in it.
    fadeInStartTime_ = fadeOutStartTime_ = -1;
    fadeOpacity_ = 1.0;
    stoppingDisplayLink_ = false;

    // Loads run on a thread of their own at a lower priority, so decoding never competes with the frames.
    loadingQueue_ = platform::DispatchQueue::makeSerialOnOwnThread(kLoadingQueueLabel, kLoadingThreadNice);

    renderTitles();

    // The show's statistics go to the playback log (there is no crash reporter to hand them to).
    if (typeid(*this) == typeid(PVPlaybackEngine))
        VQTrace(kVQLogDomainPlayback, 1, "%s statistics of the show: %s", __PRETTY_FUNCTION__,
                document->statistics().description().c_str());
    return true;
}

void PVPlaybackEngine::setClock(std::shared_ptr<platform::Clock> clock) {
    std::lock_guard lock(engineLock_);
    // A null clock brings back the system clock. The display link is handed the clock at its
    // creation, so a clock set later reaches the engine's own readings but not a link that already
    // exists.
    clock_ = clock ? std::move(clock) : platform::Clock::system();
}

std::weak_ptr<PVPlaybackEngine> PVPlaybackEngine::weakSelf() {
    // shared_from_this() throws when no shared_ptr owns the engine, so this cannot be used in the
    // constructor or during destruction; willDealloc uses weak_from_this() for that reason.
    return std::static_pointer_cast<PVPlaybackEngine>(shared_from_this());
}

// Brings the other threads to rest before anything is released: first the display link is joined,
// then the loading queue is drained, and then the cleanup runs if no earlier stop has done it.
void PVPlaybackEngine::willDealloc() {
    std::unique_ptr<platform::display::DisplayLink> link;
    {
        std::lock_guard lock(engineLock_);
        // The link is moved out under the lock but stopped after it is released, because its last
        // frame may be waiting for that same lock and the join would then never return.
        link = std::move(displayLink_);
    }
    if (link) link->stop();
    link.reset();
    // The queue is serial, so an empty synchronous block returns only after the loads queued
    // before it have finished.
    if (loadingQueue_) loadingQueue_->sync([] {});
    if (!cleanedUp_) cleanup();
    if (stageView_) {
        std::weak_ptr<PVPlaybackEngine> viewEngine = stageView_->engine();
        std::weak_ptr<const platform::Object> self = weak_from_this();
        // Compares ownership rather than pointers, which also works when the last strong reference
        // is gone and lock() would give null. A stage view that has meanwhile been given to
        // another engine keeps that engine.
        if (!viewEngine.owner_before(self) && !self.owner_before(viewEngine)) stageView_->setEngine({});
    }
    platform::cancelAllDelayedSelectors(*this);
}

void PVPlaybackEngine::sendToDelegate(
    void (PVPlaybackEngineDelegate::*message)(PVPlaybackEngine&, const std::shared_ptr<PVDocument>&)) {
    // Strong references are copied under the lock and the message is sent after this scope
    // releases it, so the delegate and the document live through the call. A caller that holds the
    // engine lock itself, as DisplayLinkCallback does, still holds it while the delegate runs.
    std::shared_ptr<PVPlaybackEngineDelegate> delegate;
    std::shared_ptr<PVDocument> document;
    {
        std::lock_guard lock(engineLock_);
        delegate = delegate_.lock();
        document = document_;
    }
    if (delegate) (delegate.get()->*message)(*this, document);
}

// ---- Playing ----

int PVPlaybackEngine::playFromSlide(long first, long last, bool startThread) {
    VQTrace(kVQLogDomainPlayback, 3, "%s inFirstIndex=%d inLastIndex=%d", __PRETTY_FUNCTION__, int(first), int(last));
    sendToDelegate(&PVPlaybackEngineDelegate::engineWillStartPlaying);
    {
        std::lock_guard lock(engineLock_);
        if (isPhoneRemoteActive()) iPhoneSendPlay();
        // The range stays within the show, so that its end is always reached.
        long lastSlide = std::max(slideCount_ - 1, 0L);
        // With 10 slides, first 12 becomes 9 and last -1 becomes 9. An empty show gives first 0
        // and last -1.
        firstIndex_ = first < 0 ? 0 : std::min(first, lastSlide);
        lastIndex_ = last < 0 ? slideCount_ - 1 : std::min(last, slideCount_ - 1);
        preloadIndex_ = firstIndex_;
        incomingIndex_ = outgoingIndex_ = -1;
        frameIndex_ = 0;
        checkPointIndex_ = 0;
        didPassCheckPoint_ = didPassFirstCheckPoint_ = false;
        // A range that ends before the last slide is played once. While looping is on,
        // setFadeParamsForTime does not begin the fade-out behind lastIndex_, so the range would
        // have no end.
        if (lastIndex_ < slideCount_ - 1) loopCount_ = 1;

        paused_ = requestStop_ = false;
        requestJump_ = first > 0;
        requestAdjustLockedAudioTimecode_ = false;
        handleFadeIn_ = handleFadeOut_ = false;
        fadeInStartTime_ = fadeOutStartTime_ = -1;
        fadeOpacity_ = 1.0;

        platform::UserDefaults& defaults = platform::UserDefaults::standard();
        // A stored volume under 0.01 is put back to 1.0 in the user defaults themselves, so a show
        // does not start practically silent because of an earlier setting.
        if (double(defaults.floatForKey(kMasterVolumeKey)) < 0.01) defaults.set(platform::Value(1.0), kMasterVolumeKey);

        currentTime_ = incomingPauseTime_ = outgoingPauseTime_ = 0;
        // A negative value keeps setCurrentTime from measuring a gap before the first frame and
        // logging it as skipped frames.
        lastFrameTime_ = -1;

        preloadVisualItemsAtSlideIndex(firstIndex_);
        preloadAudioItemsAtSlideIndex(firstIndex_);
        setUpcomingTransition(firstIndex_, false);
        setPreCheckPointOperations();
        updateActiveDuckingItem();
        if (isPhoneRemoteActive())
            if (std::shared_ptr<PVSlide> slide = slideAtIndex(firstIndex_)) iPhoneSendUpcomingSlideData(slide);

        nextCheckPointType_ = 0;
        nextCheckPointTime_ = 0;

        // Assertions from an earlier run are ended first; otherwise their ids would be overwritten
        // below and could not be ended any more.
        releasePowerAssertions();
        assertionDisplaySleepID_ = platform::display::SleepInhibition::begin(kPowerAssertionName);
        assertionIdleSleepID_ = platform::display::SleepInhibition::begin(kPowerAssertionName);

        stoppingDisplayLink_ = false;
        failedToStart_ = false;
        // Arms the end of this run: willDealloc will clean up again, and performStopDisplayLink
        // will again tell the delegate once.
        cleanedUp_ = false;
        didStop_ = false;
    }
    // Called after the lock above is released, since startDisplayLink may have to join an earlier
    // link whose frame is waiting for it.
    int status = startThread ? startDisplayLink() : 0;
    if (status != 0) {
        // A show that cannot run is over at once, so that the player can report it and quit.
        {
            std::lock_guard lock(engineLock_);
            // Makes isFinished() true from now on. The delegate has heard engineWillStartPlaying
            // but does not get engineDidStartPlaying; the caller learns of the failure from the
            // returned status.
            failedToStart_ = true;
        }
        cleanup();
        return status;
    }
    sendToDelegate(&PVPlaybackEngineDelegate::engineDidStartPlaying);
    return status;
}

int PVPlaybackEngine::startDisplayLink() {
    // A link still there from an earlier show is joined first, without the engine lock that its
    // frame may be waiting for.
    std::unique_ptr<platform::display::DisplayLink> earlier;
    {
        std::lock_guard lock(engineLock_);
        earlier = std::move(displayLink_);
    }
    earlier.reset();
    std::lock_guard lock(engineLock_);
    uint32_t display = screen_ ? PVDisplay::displayForScreen(*screen_) : 0;
    // The engine owns the link, so a strong reference in the link's callback would form a cycle
    // and neither would ever be freed.
    std::weak_ptr<PVPlaybackEngine> weak = weakSelf();
    int status = 0;
    displayLink_ = platform::display::DisplayLink::makeForDisplay(
        display,
        [weak](const platform::display::DisplayLink::Tick&) {
            if (std::shared_ptr<PVPlaybackEngine> engine = weak.lock()) DisplayLinkCallback(engine.get());
        },
        &status, clock_);
    // A missing link that reports no error gets one here; otherwise the code below would go on and
    // call start() on null.
    if (!displayLink_ && status == 0) status = platform::display::kDisplayBadParameter;
    VQLogError(status, "CVDisplayLinkCreateWithCGDisplay", __FILE__, __LINE__);
    if (status != 0) {
        VQLog("_screen=%s display=%u", screen_ ? screen_->name.c_str() : "(none)", display);
        displayLink_.reset();
        return status;
    }
    // The callback is the link's from its creation.
    VQLogError(0, "CVDisplayLinkSetOutputCallback", __FILE__, __LINE__);
    status = displayLink_->start();
    VQLogError(status, "CVDisplayLinkStart", __FILE__, __LINE__);
    return status;
}

bool PVPlaybackEngine::isDisplayLinkRunning() const {
    std::lock_guard lock(engineLock_);
    return displayLink_ && displayLink_->isRunning();
}

// Runs on each tick of the link. Exceptions are caught and logged, so none unwinds into the link's
// own code, and the next tick tries again. The result is 0 in every case.
int DisplayLinkCallback(PVPlaybackEngine* engine) {
    VQTrace(kVQLogDomainPlayback, 4, "%s", __PRETTY_FUNCTION__);
    if (!engine) return 0;
    try {
        std::lock_guard lock(engine->engineLock_);
        double now = engine->clock_->now();
        // While paused the time stands still, yet the frame below is still worked out and drawn.
        if (!engine->paused_) engine->setCurrentTime(now);
        if (engine->isFinished()) {
            // Ticks go on until the main queue has joined the link. This flag lets the first of
            // them announce the stop and makes the later ones return with nothing done.
            if (engine->stoppingDisplayLink_) return 0;
            engine->stoppingDisplayLink_ = true;
            engine->sendToDelegate(&PVPlaybackEngineDelegate::engineWillStopPlaying);
            if (engine->isPhoneRemoteActive()) engine->iPhoneSendStop();
            // The stop is passed to the main queue because joining the link from its own callback
            // would wait for the callback to return. The weak reference makes it a no-op if the
            // engine has gone by then.
            platform::DispatchQueue::main()->async([weak = engine->weakSelf()] {
                if (std::shared_ptr<PVPlaybackEngine> engine = weak.lock()) engine->requestStopDisplayLink();
            });
        } else {
            engine->provideIdleTime();
        }
    } catch (...) {
        platform::ExceptionDescription exception = platform::describeException(std::current_exception());
        VQLog("%s EXCEPTION\n\n%s: %s", __PRETTY_FUNCTION__, exception.name.c_str(), exception.reason.c_str());
    }
    return 0;
}

void PVPlaybackEngine::requestStopDisplayLink() {
    platform::performCoalescedSelector(shared_from_this(), "performStopDisplayLink", [](platform::Object& target) {
        static_cast<PVPlaybackEngine&>(target).performStopDisplayLink();
    });
}

void PVPlaybackEngine::performStopDisplayLink() {
    std::unique_ptr<platform::display::DisplayLink> link;
    {
        std::lock_guard lock(engineLock_);
        // A request that comes after the show has stopped finds nothing more to do: the delegate
        // hears of the stop once.
        if (didStop_) return;
        didStop_ = true;
        link = std::move(displayLink_);
    }
    if (link) {
        // Joined without the engine lock, which the link's last frame may be waiting for.
        int status = link->stop();
        VQLogError(status, "CVDisplayLinkStop", __FILE__, __LINE__);
        if (status != 0) {
            // A link that did not stop is put back, so isDisplayLinkRunning() still tells the
            // truth and the next startDisplayLink or willDealloc deals with it.
            std::lock_guard lock(engineLock_);
            displayLink_ = std::move(link);
        }
    }
    link.reset();
    // The cleanup waits until the link has been joined, so that no frame is using the items it
    // releases. The delegate hears last, when the document accepts updates again and a new show
    // can begin.
    cleanup();
    sendToDelegate(&PVPlaybackEngineDelegate::engineDidStopPlaying);
}

// Toggles between paused and playing, so callers that want one particular state must check paused_
// first, as the phone commands do.
void PVPlaybackEngine::pause() {
    std::lock_guard lock(engineLock_);
    double now = clock_->now();
    if (paused_) {
        // The clock runs on during a pause, so its length is added to both pause times, which are
        // subtracted from the time later. Paused at 12.0 and resumed at 15.5, both grow by 3.5 and
        // the slides go on from where they stood.
        double paused = now - pauseStartTime_;
        incomingPauseTime_ += paused;
        outgoingPauseTime_ += paused;
        paused_ = false;
        if (stageView_) stageView_->createStatusTextureForType(PVStatusOverlayTypePlay, 1.0);
        if (isPhoneRemoteActive()) iPhoneSendPlay();
    } else {
        pauseStartTime_ = now;
        paused_ = true;
        if (stageView_) stageView_->createStatusTextureForType(PVStatusOverlayTypePause, -1.0);
        if (isPhoneRemoteActive()) iPhoneSendPause();
    }
    // Runs for pausing and resuming alike, after paused_ has its new value. Preloaded items are
    // left out.
    _pauseLockedAudioItems(incomingAudioItems_);
    _pauseLockedAudioItems(currentAudioItems_);
    _pauseLockedAudioItems(outgoingAudioItems_);
    _pauseMovieItems(incomingVisualItems_);
    _pauseMovieItems(outgoingVisualItems_);
}

// Only asks for the stop: the next frame begins the fade-out, and the show is finished when that
// has run. The first check point is opened as well, so a show waiting for the phone is not held
// there. A paused show has to be resumed by the caller, because its time does not advance.
void PVPlaybackEngine::stop() {
    std::lock_guard lock(engineLock_);
    canPassFirstCheckPoint_ = true;
    requestStop_ = true;
}

void PVPlaybackEngine::releasePowerAssertions() {
    if (assertionDisplaySleepID_) platform::display::SleepInhibition::end(assertionDisplaySleepID_);
    if (assertionIdleSleepID_) platform::display::SleepInhibition::end(assertionIdleSleepID_);
    // An id of 0 means that none is held, so calling this again ends nothing twice.
    assertionDisplaySleepID_ = assertionIdleSleepID_ = 0;
}

// Ends the show's hold on its resources: the stage view lets go of its textures first, then the
// items are stopped and dropped, and the cached tiles go last. It can run twice, as the lists are
// then empty and the ids 0.
void PVPlaybackEngine::cleanup() {
    std::lock_guard lock(engineLock_);
    releasePowerAssertions();
    if (stageView_) {
        stageView_->setBackgroundTexture(nullptr, PVTransformValues{});
        stageView_->setForegroundTexture(nullptr, PVTransformValues{}, 0.0f);
    }
    // Delegates are detached before the items are stopped further down, so that stopping one
    // cannot call back through its delegate.
    for (const AudioItems* list : {&preloadAudioItems_, &incomingAudioItems_, &currentAudioItems_, &outgoingAudioItems_})
        for (const std::shared_ptr<PVEngineAudioItem>& item : *list) item->setDelegate({});
    preCheckPointOperations_.clear();
    postCheckPointOperations_.clear();

    if (preloadVisualItems_) stopVisualItems(*preloadVisualItems_);
    preloadVisualItems_.reset();
    stopVisualItems(incomingVisualItems_);
    incomingVisualItems_.clear();
    stopVisualItems(outgoingVisualItems_);
    outgoingVisualItems_.clear();

    for (AudioItems* list : {&preloadAudioItems_, &incomingAudioItems_, &currentAudioItems_, &outgoingAudioItems_}) {
        stopAudioItems(*list);
        list->clear();
    }
    duckingItems_.clear();
    activeDuckingItem_.reset();
    targetDucking_ = {};
    incomingSlide_ = outgoingSlide_ = nullptr;
    removeAllCachedTextureTiles();
    // The counterpart of the call in initWithDocument: the document may update its data model
    // again.
    if (document_) document_->setAllowsUpdatingDataModel(true);
    cleanedUp_ = true;
}

void PVPlaybackEngine::removeAllCachedTextureTiles() {
    // The cache is shared by the process, so only the tiles of this engine's share group are
    // removed; those of other groups stay.
    PVEngineTextureTilesCache::sharedCache()->removeAllTextureTilesOfShareGroup(
        PVEngineTextureTilesCache::shareGroupOfContexts(loadContext_.get(), displayContext_.get()));
}

// ---- Time ----

void PVPlaybackEngine::setCurrentTime(double time) {
    std::lock_guard lock(engineLock_);
    currentTime_ = time;
    double now = clock_->now();
    // The gap is measured on the clock, not on the time passed in. At 60 frames a second the limit
    // is 25 ms; a gap of 50 ms gives int((8.3 + 50) / 16.7) - 1 = 2 skipped frames. This only
    // feeds the log.
    if (lastFrameTime_ >= 0) {
        double frame = frameDuration();
        double dT = now - lastFrameTime_;
        if (dT > 1.5 * frame && VQLogIsEnabled(kVQLogDomainPlayback, 3))
            VQLog("%s WARNING skipped %d frames dT=%.3fs", __PRETTY_FUNCTION__, int((0.5 * frame + dT) / frame) - 1, dT);
    }
    lastFrameTime_ = now;
}

double PVPlaybackEngine::currentTime() const {
    std::lock_guard lock(engineLock_);
    return currentTime_;
}

double PVPlaybackEngine::frameDuration() const {
    std::lock_guard lock(engineLock_);
    // A frame rate that is zero, negative or not finite counts as 60, so callers can divide by the
    // result.
    return 1.0 / (std::isfinite(fps_) && fps_ > 0 ? fps_ : 60.0);
}

double PVPlaybackEngine::currentSlideTime() const {
    std::lock_guard lock(engineLock_);
    // Time played on the current slide, pauses left out: a check point at 20.0, 3.5 seconds of
    // pause and a current time of 30.0 give 6.5.
    return currentTime_ - lastCheckPointTime_ - incomingPauseTime_;
}

double PVPlaybackEngine::runningTime() const {
    std::lock_guard lock(engineLock_);
    if (incomingIndex_ < 0 || !document_) return 0;
    // Once a check point that waits for a click or an audio marker is due, the running time stays
    // at that check point's time, however long the wait lasts.
    if ((nextCheckPointType_ == PVContinueTypeAtMouseclick || nextCheckPointType_ == PVContinueTypeAtAudiomarker) &&
        currentTime_ >= nextCheckPointTime_)
        return document_->checkpointTimeAtIndex((unsigned long)(incomingIndex_ + 1));
    // The sign of the stored check point time is dropped before the time on the slide is added.
    return std::fabs(document_->checkpointTimeAtIndex((unsigned long)incomingIndex_)) + currentSlideTime();
}

double PVPlaybackEngine::currentSlideFraction() const {
    std::lock_guard lock(engineLock_);
    if (incomingIndex_ == slideCount_ && !shouldLoopAround()) return 0;
    if (!isValidSlideIndex(incomingIndex_)) return 0;
    std::shared_ptr<PVSlide> slide = slideAtIndex(incomingIndex_);
    double duration = slide ? timedDuration(slide) : 1.0;
    // A slide without a usable duration counts as complete, which also avoids dividing by zero.
    // Otherwise the result is not clamped and exceeds 1 when the slide stays beyond its duration.
    if (duration <= 0) return 1.0;
    return currentSlideTime() / duration;
}

// ---- One frame ----

void PVPlaybackEngine::provideIdleTime() {
    std::lock_guard lock(engineLock_);
    VQTrace(kVQLogDomainPlayback, 4, "----------------------------------------- %ld", frameIndex_);
    // Read once, so fade, visuals, movies and audio of this frame are set for the same moment.
    double t = currentTime_;
    _preloadMovieItems();
    runPendingPreloadForJump();
    runPreCheckPointOperations();
    // Tells about this frame only, so it is cleared before the check point is tried.
    didPassCheckPoint_ = false;
    if (canPassNextCheckPoint()) {
        passNextCheckPoint();
        didPassCheckPoint_ = true;
    }
    runPostCheckPointOperationsWithOption(false);
    // Nothing is drawn before the first check point has been passed. A stop requested that early
    // still has to get through here, because the fade-out that finishes the show is advanced
    // below.
    if (incomingIndex_ >= 0 || (incomingIndex_ == -1 && requestStop_)) {
        setFadeParamsForTime(t);
        setVisualParamsForTime(t);
        setMovieParamsForTime(t);
        drawFrame();
        setAudioParamsForTime(t);
    }
    // Reports on even frame numbers only, about 30 times a second at 60 drawn frames. The running
    // time is read when the main queue runs the block, so it may be slightly later than this
    // frame.
    if (delegateWantsRunningTimeCallback_ && frameIndex_ % 2 == 0) {
        platform::DispatchQueue::main()->async([weak = weakSelf()] {
            std::shared_ptr<PVPlaybackEngine> engine = weak.lock();
            if (!engine) return;
            std::shared_ptr<PVPlaybackEngineDelegate> delegate = engine->delegate();
            if (delegate) delegate->engineIsPlayingAtTime(*engine, engine->runningTime());
        });
    }
}

void PVPlaybackEngine::drawFrame() {
    std::lock_guard lock(engineLock_);
    if (stageView_) stageView_->draw();
    // Counts the frame even when there is no stage view to draw it.
    ++frameIndex_;
}

// Moves fadeOpacity_ from 1 to 0 during a fade-in and from 0 to 1 during a fade-out. Half a second
// into a two-second fade it is 0.75 on the way in and 0.25 on the way out.
void PVPlaybackEngine::setFadeParamsForTime(double t) {
    std::lock_guard lock(engineLock_);
    if (handleFadeIn_) {
        if (fadeInStartTime_ < 0) {
            fadeInStartTime_ = t;
        } else if (t >= fadeInStartTime_ + fadeInDuration_) {
            handleFadeIn_ = false;
            fadeOpacity_ = 0;
        }
    }
    // Worked out afresh each frame: the show fades out when it has gone past lastIndex_ without
    // looping, or when a stop was requested.
    handleFadeOut_ = incomingIndex_ > lastIndex_ && !shouldLoopAround() ? true : requestStop_;
    if (handleFadeOut_) {
        if (fadeOutStartTime_ < 0)
            fadeOutStartTime_ = t;
        else if (t > fadeOutStartTime_ + fadeOutDuration_)
            fadeOpacity_ = 1;
    }
    // A fade-in still running decides the opacity even if a fade-out has begun; the fade-out's
    // start time was already set above, so its time passes meanwhile.
    if (handleFadeIn_) {
        // A fade without a duration is skipped here, ahead of the division by that duration.
        if (fadeInDuration_ <= 0) {
            fadeOpacity_ = 0;
            return;
        }
        fadeOpacity_ = 1 - (t - fadeInStartTime_) / fadeInDuration_;
    } else if (handleFadeOut_) {
        if (fadeOutDuration_ <= 0) {
            fadeOpacity_ = 0;
            return;
        }
        fadeOpacity_ = (t - fadeOutStartTime_) / fadeOutDuration_;
    }
    fadeOpacity_ = std::clamp(fadeOpacity_, 0.0, 1.0);
}

// ---- New tiles ----

void PVPlaybackEngine::enqueueNewTextureTiles(const std::vector<PVTextureTileInfo>& tiles) {
    // Takes the tile mutex and not the engine lock, so a thread that delivers tiles does not wait
    // for a whole frame to finish.
    std::lock_guard lock(newTilesMutex_);
    newlyLoadedTextureTiles_.insert(newlyLoadedTextureTiles_.end(), tiles.begin(), tiles.end());
}

// Draws the oldest waiting tiles, at most maximumCount a call, and leaves the rest: five tiles
// with a maximum of 2 go out as 2, 2 and 1. The mutex is held while draw runs, so enqueueing and
// withdrawing wait until the batch is through.
void PVPlaybackEngine::drawNewTextureTiles(unsigned long maximumCount,
                                           const std::function<void(const PVTextureTileInfo&)>& draw) {
    const bool current = platform::gl::Context::isAnyContextCurrent();
    std::lock_guard lock(newTilesMutex_);
    // Without a fence (no context, or no sync objects) the earlier draws count as done a call later.
    if (!newTilesFence_ || (current && newTilesFence_->isSignaled())) {
        newTilesFence_.reset();
        newTilesInFlight_.clear();
    }
    auto count = long(std::min<size_t>(maximumCount, newlyLoadedTextureTiles_.size()));
    // Leaves the existing fence and the tiles in flight as they are, since nothing new was drawn
    // that would need a later fence.
    if (count == 0) return;
    for (auto tile = newlyLoadedTextureTiles_.begin(); tile != newlyLoadedTextureTiles_.begin() + count; ++tile) {
        draw(*tile);
        newTilesInFlight_.push_back(tile->tileID);
    }
    newlyLoadedTextureTiles_.erase(newlyLoadedTextureTiles_.begin(), newlyLoadedTextureTiles_.begin() + count);
    // The new fence may replace one that has not signaled yet: it comes later in the command
    // stream, so when it signals the earlier batches are done too. That is why newTilesInFlight_
    // can gather several batches under one fence.
    if (current) newTilesFence_ = platform::gl::Fence::insert(false);
}

// Takes the named tiles off the waiting list so that they will not be drawn. A result of true
// means that at least one of the names was drawn in a batch not yet known to be finished, so the
// GPU may still be using it. The name 0 stands for no texture and matches nothing.
bool PVPlaybackEngine::withdrawNewTextureTiles(const std::vector<uint32_t>& names) {
    auto named = [&](uint32_t name) { return name != 0 && std::ranges::find(names, name) != names.end(); };
    std::lock_guard lock(newTilesMutex_);
    std::erase_if(newlyLoadedTextureTiles_, [&](const PVTextureTileInfo& tile) { return named(tile.tileID); });
    return std::ranges::any_of(newTilesInFlight_, named);
}

// Index 0 is the outgoing side and 1 the incoming one. Any other index gives nullopt, which
// differs from an empty list: a valid side may simply have no items.
std::optional<PVPlaybackEngine::VisualItems> PVPlaybackEngine::visualItemsForProxyIndex(long index) const {
    std::lock_guard lock(engineLock_);
    if (index == 0) return outgoingVisualItems_;
    if (index == 1) return incomingVisualItems_;
    return std::nullopt;
}

void PVPlaybackEngine::setVisualItemsForProxyIndex(long index, VisualItems items) {
    std::lock_guard lock(engineLock_);
    // An index other than 0 or 1 changes nothing, and the items passed in are dropped.
    if (index == 0) outgoingVisualItems_ = std::move(items);
    if (index == 1) incomingVisualItems_ = std::move(items);
}

void PVPlaybackEngine::setCurrentVisualTransition(TransitionPtr transition) {
    std::lock_guard lock(engineLock_);
    currentVisualTransition_ = std::move(transition);
}

// ---- Queries ----

bool PVPlaybackEngine::isFinished() const {
    std::lock_guard lock(engineLock_);
    // With a fade-out begun at 30.0 that lasts 2 seconds, the show is finished from 32.0 on. A
    // failed start counts as finished at once.
    return failedToStart_ || (handleFadeOut_ && currentTime_ >= fadeOutStartTime_ + fadeOutDuration_);
}

bool PVPlaybackEngine::shouldLoopAround() const {
    std::lock_guard lock(engineLock_);
    // A show without slides has nothing to loop through.
    if (loopCount_ == 1 || slideCount_ == 0) return false;
    if (loopCount_ == 0) return true;
    // With a count of 3 this is true while loopIndex_ is 0 or 1 and false from 2 on, the last run.
    return loopIndex_ < loopCount_ - 1;
}

bool PVPlaybackEngine::didLoopAround() const {
    std::lock_guard lock(engineLock_);
    // True while the last slide goes out and the first comes in. In a looping show of one slide
    // both indices are 0, and that counts as well.
    return shouldLoopAround() && outgoingIndex_ == slideCount_ - 1 && incomingIndex_ == 0;
}

bool PVPlaybackEngine::isValidSlideIndex(long index) const {
    std::lock_guard lock(engineLock_);
    return index >= 0 && index < slideCount_;
}

bool PVPlaybackEngine::isValidCheckPointIndex(long index) const {
    std::lock_guard lock(engineLock_);
    // Reaches one further than isValidSlideIndex: slideCount_ itself is a valid check point, the
    // end of the show, but not a slide.
    return index >= 0 && index < checkPointCount_;
}

bool PVPlaybackEngine::isPhoneRemoteActive() const {
    std::lock_guard lock(engineLock_);
    // Both are needed: the show was started for the phone remote and a phone is connected now.
    // Messages to the phone are sent behind this check.
    return option_ == PVEngineOptionPhoneRemote && iPhoneConnected_;
}

// Gives null for an index outside the show, including -1 and slideCount_, so callers may pass the
// engine's slide indices unchecked but must test the result.
std::shared_ptr<PVSlide> PVPlaybackEngine::slideAtIndex(long index) const {
    std::lock_guard lock(engineLock_);
    if (!document_ || !isValidSlideIndex(index)) return nullptr;
    return std::dynamic_pointer_cast<PVSlide>(document_->objectInSlidesAtIndex((unsigned long)index));
}

double PVPlaybackEngine::timedDuration(const std::shared_ptr<PVSlide>& slide) {
    // A null slide and a duration that is negative, infinite or not a number all count as 0, which
    // currentSlideFraction then treats as a slide already complete.
    double duration = slide ? slide->duration() : 0.0;
    return std::isfinite(duration) && duration > 0 ? duration : 0.0;
}

// ---- Accessors ----

#define PV_ENGINE_GETTER(Type, name, field)        \
    Type PVPlaybackEngine::name() const {         \
        std::lock_guard lock(engineLock_);        \
        return field;                             \
    }

// Each getter returns a copy made under the lock, so a list stays as it was while the engine moves
// on, though its items are shared with the engine. Two values read by separate calls may come from
// different frames. The delegate and the target engine audio item are held weakly and come back
// null once they are gone.
PV_ENGINE_GETTER(std::shared_ptr<platform::Clock>, clock, clock_)
PV_ENGINE_GETTER(bool, isPaused, paused_)
PV_ENGINE_GETTER(bool, isInFadeIn, handleFadeIn_)
PV_ENGINE_GETTER(bool, isInFadeOut, handleFadeOut_)
PV_ENGINE_GETTER(double, fadeOpacity, fadeOpacity_)
PV_ENGINE_GETTER(long, slideCount, slideCount_)
PV_ENGINE_GETTER(long, checkPointCount, checkPointCount_)
PV_ENGINE_GETTER(long, firstIndex, firstIndex_)
PV_ENGINE_GETTER(long, lastIndex, lastIndex_)
PV_ENGINE_GETTER(long, frameIndex, frameIndex_)
PV_ENGINE_GETTER(long, checkPointIndex, checkPointIndex_)
PV_ENGINE_GETTER(long, preloadSlideIndex, preloadIndex_)
PV_ENGINE_GETTER(long, incomingSlideIndex, incomingIndex_)
PV_ENGINE_GETTER(long, outgoingSlideIndex, outgoingIndex_)
PV_ENGINE_GETTER(long, nextCheckPointType, nextCheckPointType_)
PV_ENGINE_GETTER(double, nextCheckPointTime, nextCheckPointTime_)
PV_ENGINE_GETTER(double, lastCheckPointTime, lastCheckPointTime_)
PV_ENGINE_GETTER(double, incomingPauseTime, incomingPauseTime_)
PV_ENGINE_GETTER(double, outgoingPauseTime, outgoingPauseTime_)
PV_ENGINE_GETTER(unsigned long, loopIndex, loopIndex_)
PV_ENGINE_GETTER(bool, isStoppingDisplayLink, stoppingDisplayLink_)
PV_ENGINE_GETTER(std::shared_ptr<PVDocument>, document, document_)
PV_ENGINE_GETTER(unsigned long, option, option_)
PV_ENGINE_GETTER(bool, iPhoneConnected, iPhoneConnected_)
PV_ENGINE_GETTER(std::shared_ptr<PVPlaybackEngineDelegate>, delegate, delegate_.lock())
PV_ENGINE_GETTER(bool, delegateWantsRunningTimeCallback, delegateWantsRunningTimeCallback_)
PV_ENGINE_GETTER(std::optional<std::string>, audioDeviceUID, audioDeviceUID_)
PV_ENGINE_GETTER(std::shared_ptr<platform::gl::Context>, displayContext, displayContext_)
PV_ENGINE_GETTER(std::shared_ptr<PVOpenGLContext>, loadContext, loadContext_)
PV_ENGINE_GETTER(std::shared_ptr<PVOpenGLContext>, movieLoadContext, movieLoadContext_)
PV_ENGINE_GETTER(std::shared_ptr<PVStageView>, stageView, stageView_)
PV_ENGINE_GETTER(std::optional<platform::display::Screen>, screen, screen_)
PV_ENGINE_GETTER(bool, isFullScreen, screen_.has_value())
PV_ENGINE_GETTER(std::shared_ptr<const platform::image::ColorSpace>, colorSpace, colorSpace_)
PV_ENGINE_GETTER(double, stageScaleFactor, stageScaleFactor_)
PV_ENGINE_GETTER(double, fps, fps_)
PV_ENGINE_GETTER(unsigned long, loopCount, loopCount_)
PV_ENGINE_GETTER(bool, muteAudio, muteAudio_)
PV_ENGINE_GETTER(bool, muteMovieTrack, muteMovieTrack_)
PV_ENGINE_GETTER(bool, muteNarrationTrack, muteNarrationTrack_)
PV_ENGINE_GETTER(bool, muteEffectsTrack, muteEffectsTrack_)
PV_ENGINE_GETTER(bool, muteMusicTrack, muteMusicTrack_)
PV_ENGINE_GETTER(std::shared_ptr<PVSlide>, incomingSlide, incomingSlide_)
PV_ENGINE_GETTER(std::shared_ptr<PVSlide>, outgoingSlide, outgoingSlide_)
PV_ENGINE_GETTER(std::optional<PVPlaybackEngine::VisualItems>, preloadVisualItems, preloadVisualItems_)
PV_ENGINE_GETTER(PVPlaybackEngine::VisualItems, incomingVisualItems, incomingVisualItems_)
PV_ENGINE_GETTER(PVPlaybackEngine::VisualItems, outgoingVisualItems, outgoingVisualItems_)
PV_ENGINE_GETTER(PVPlaybackEngine::AudioItems, preloadAudioItems, preloadAudioItems_)
PV_ENGINE_GETTER(PVPlaybackEngine::AudioItems, incomingAudioItems, incomingAudioItems_)
PV_ENGINE_GETTER(PVPlaybackEngine::AudioItems, currentAudioItems, currentAudioItems_)
PV_ENGINE_GETTER(PVPlaybackEngine::AudioItems, outgoingAudioItems, outgoingAudioItems_)
PV_ENGINE_GETTER(PVPlaybackEngine::TransitionPtr, previousVisualTransition, previousVisualTransition_)
PV_ENGINE_GETTER(PVPlaybackEngine::TransitionPtr, currentVisualTransition, currentVisualTransition_)
PV_ENGINE_GETTER(PVPlaybackEngine::TransitionPtr, upcomingVisualTransition, upcomingVisualTransition_)
PV_ENGINE_GETTER(bool, canPassFirstCheckPoint, canPassFirstCheckPoint_)
PV_ENGINE_GETTER(std::shared_ptr<PVAudioItem>, targetAudioItemForAddingAudioMarkers, targetAudioItemForAddingAudioMarkers_)
PV_ENGINE_GETTER(std::shared_ptr<PVEngineAudioItem>, targetEngineAudioItemForAddingAudioMarkers,
                 targetEngineAudioItemForAddingAudioMarkers_.lock())
PV_ENGINE_GETTER(bool, requestJump, requestJump_)
PV_ENGINE_GETTER(bool, requestStop, requestStop_)
PV_ENGINE_GETTER(bool, didPassCheckPoint, didPassCheckPoint_)

#undef PV_ENGINE_GETTER

#define PV_ENGINE_SETTER(Type, name, field)         \
    void PVPlaybackEngine::name(Type value) {      \
        std::lock_guard lock(engineLock_);         \
        field = value;                             \
    }

PV_ENGINE_SETTER(bool, setIPhoneConnected, iPhoneConnected_)
PV_ENGINE_SETTER(const std::shared_ptr<PVPlaybackEngineDelegate>&, setDelegate, delegate_)
PV_ENGINE_SETTER(bool, setDelegateWantsRunningTimeCallback, delegateWantsRunningTimeCallback_)
PV_ENGINE_SETTER(unsigned long, setLoopCount, loopCount_)
PV_ENGINE_SETTER(bool, setMuteAudio, muteAudio_)
PV_ENGINE_SETTER(bool, setCanPassFirstCheckPoint, canPassFirstCheckPoint_)
PV_ENGINE_SETTER(const std::shared_ptr<PVAudioItem>&, setTargetAudioItemForAddingAudioMarkers,
                 targetAudioItemForAddingAudioMarkers_)
PV_ENGINE_SETTER(const std::shared_ptr<PVEngineAudioItem>&, setTargetEngineAudioItemForAddingAudioMarkers,
                 targetEngineAudioItemForAddingAudioMarkers_)
PV_ENGINE_SETTER(bool, setRequestJump, requestJump_)
PV_ENGINE_SETTER(bool, setRequestAdjustLockedAudioTimecode, requestAdjustLockedAudioTimecode_)

#undef PV_ENGINE_SETTER
