#pragma once
// PVPlaybackEngine: plays one slideshow document in real time on one stage view. One shared engine
// exists per process at a time (the player makes it just before the show and drops it when it
// quits). A display link calls the engine once per refresh on the link's own thread; each frame
// advances the engine time, passes the show's checkpoints with their scheduled item operations and,
// once the first slide is in (or a stop was asked for), computes the fade, the items' visual and
// movie parameters, draws the stage view and sets the audio volumes. The show fades in with its
// first slide and fades out at its end or after `stop`; then the engine stops the link from the
// main thread, stops and releases its items and tells its delegate.
//
// The show is a line of checkpoints: checkpoint i is the moment slide i comes in, checkpoint
// `slideCount` the end. Three slides are in play: the preloaded slide (its items loading on the
// engine's serial loading queue), the incoming slide (coming in through its transition, then
// showing) and the outgoing slide (going out through that transition). Passing a checkpoint shifts
// them by one and schedules the item operations of the new pair at offsets from the checkpoint.
//
// Engine time is the time of the engine's clock (the one the display link sleeps on; a simulated
// clock in tests) at each frame; it stands still while the show is paused and jumps ahead by the
// paused span when it resumes. Slide time subtracts the pause time since the slide's checkpoint.
//
// Threads and locks. One recursive engine lock (`engineLock()`) guards every field: the frame
// callback holds it for the whole frame, drawing included, and every main-thread writer takes it
// (`pause`, `stop`, the marker callback, `cleanup`, jumps). Lock order: engine, then the stage's
// OpenGL context, then loading contexts, then model objects; code holding a GL context or model lock
// never takes the engine lock. The frame never waits for the main thread (delegate methods sent on
// the link thread must not wait for it either); the main thread never joins the link while holding
// the engine lock. Loading-queue blocks hold the engine weakly and take only loading contexts and the
// new-tiles lock. Only the main thread destroys the engine: an engine whose last reference goes on
// another thread is handed to the main thread first. Destruction joins the link, drains the loading
// queue, runs `cleanup` if it has not run, clears the view's engine and cancels coalesced calls.
//
// Subclasses (the preview engine) override the operations marked virtual.
//
// Phone remote (PVPlaybackEngine+iPhone.cpp): with PVEngineOptionPhoneRemote the show waits at its
// first checkpoint until the phone says play (or the viewer jumps or stops), and while a phone is
// connected (`iPhoneConnected`) the engine tells it what the show does. Every phone operation,
// incoming or outgoing, may be called on any thread: it hands its underscored step to the main
// thread without waiting, where the step runs in the order asked.
#include <PVCore/engine/PVEngineGenericItem.h>
#include <PVCore/engine/PVPhoneRemoteMessage.h>
#include <PVCore/model/PVTransformValues.h>
#include <PVCore/render/PVTextureTileInfo.h>

#include <Platform/app/Event.h>
#include <Platform/display/DisplayLink.h>
#include <Platform/display/Screen.h>
#include <Platform/foundation/Clock.h>
#include <Platform/foundation/DispatchQueue.h>
#include <Platform/foundation/Object.h>
#include <Platform/foundation/Synchronized.h>
#include <Platform/gl/Fence.h>
#include <Platform/image/ColorSpace.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class PVAudioItem;
class PVAudioMarker;
class PVDocument;
class PVEngineAudioItem;
class PVEnvelope;
class PVEngineGenericItem;
class PVEngineOperation;
class PVEngineVisualItem;
class PVEngineVisualTransition;
class PVOpenGLContext;
class PVPlaybackEngine;
class PVSimpleTransform;
class PVSlide;
class PVStageView;
class PVTexture;
class PVTransitionItem;
class PVVisualItem;
class VQAudioPlayer;

namespace platform::gl {
class Context;
}

// Posted on the main thread with the new incoming slide index (the slide count after the last
// slide) when a checkpoint has passed.
inline constexpr const char* kPVEnginePassedCheckpointNotification = "PVEnginePassedCheckpointNotification";
// Posted on the main thread with the document when an audio marker fired during the show.
inline constexpr const char* kPVEnginePassedAudiomarkerNotification = "PVEnginePassedAudiomarkerNotification";

enum PVEngineOption : unsigned long {
    PVEngineOptionDefault = 0,
    PVEngineOptionPhoneRemote = 2,
};

// The engine's informal delegate: every operation is optional (the base does nothing). The engine
// holds its delegate weakly. Operations sent on the display-link thread must not wait for the main
// thread.
class PVPlaybackEngineDelegate {
public:
    virtual ~PVPlaybackEngineDelegate() = default;
    // First and last step of playFromSlide, on the caller's thread.
    virtual void engineWillStartPlaying(PVPlaybackEngine&, const std::shared_ptr<PVDocument>&) {}
    virtual void engineDidStartPlaying(PVPlaybackEngine&, const std::shared_ptr<PVDocument>&) {}
    // The first frame after the fade-out has ended; display-link thread.
    virtual void engineWillStopPlaying(PVPlaybackEngine&, const std::shared_ptr<PVDocument>&) {}
    // After the display link stopped and the engine cleaned up; main thread.
    virtual void engineDidStopPlaying(PVPlaybackEngine&, const std::shared_ptr<PVDocument>&) {}
    // A looping show passed from its last slide to its first; display-link thread.
    virtual void engineDidloopAround(PVPlaybackEngine&, const std::shared_ptr<PVDocument>&) {}
    // The running time, every other frame while `delegateWantsRunningTimeCallback`; main thread.
    virtual void engineIsPlayingAtTime(PVPlaybackEngine&, double) {}
    // A marker was recorded live; main thread.
    virtual void engineDidAddAudioMarker(PVPlaybackEngine&, const std::shared_ptr<PVAudioMarker>&) {}
};

// The shared engine, or none. Read it through PVPlaybackEngine::sharedInstance() (the loading queue
// and the stage view read it on their threads).
extern platform::Synchronized<std::shared_ptr<PVPlaybackEngine>> gEngineInstance;

// One refresh of the engine's display link: the engine time, the stop sequence once the fade-out
// has ended, or one frame. Exceptions are logged and the frame is abandoned. Answers 0.
int DisplayLinkCallback(PVPlaybackEngine* engine);

class PVPlaybackEngine : public platform::Object, public PVPhoneRemoteCommandReceiver {
public:
    using VisualItems = std::vector<std::shared_ptr<PVEngineVisualItem>>;
    using AudioItems = std::vector<std::shared_ptr<PVEngineAudioItem>>;
    using Operations = std::vector<PVEngineOperation>;
    using ItemPtr = std::shared_ptr<PVEngineGenericItem>;
    using TransitionPtr = std::shared_ptr<PVEngineVisualTransition>;

    // ---- Shared instance and user defaults ----

    // Registers "masterVolume" 1.0, "syncToScreenRefreshRate" YES, "loadThreadSleep" 10000 and
    // "playbackPixelAspectRatio" 1.0. Done once at the first engine; the player calls it at launch.
    static void registerDefaults();

    // Releases the previous shared engine, makes a new one of class T with
    // initWithDocument, keeps it as the shared instance and answers it; none (logged) when it could
    // not be made. Main thread.
    template <class T = PVPlaybackEngine>
    static std::shared_ptr<T> sharedEngineWithDocument(const std::shared_ptr<PVDocument>& document,
                                                       const std::shared_ptr<PVPlaybackEngineDelegate>& delegate,
                                                       const std::optional<platform::display::Screen>& screen,
                                                       const std::optional<std::string>& audioDevice,
                                                       const std::shared_ptr<PVStageView>& stageView,
                                                       std::shared_ptr<const platform::image::ColorSpace> colorSpace,
                                                       double frameRate, double fadeDuration, unsigned long option);
    // An engine of class T that is not the shared one (the preview engine), released on the main
    // thread whatever thread lets it go; none when initWithDocument fails.
    template <class T = PVPlaybackEngine, class... Args>
    static std::shared_ptr<T> make(Args&&... args);
    static std::shared_ptr<PVPlaybackEngine> sharedInstance();
    // Clears the shared instance first, then releases the engine. Main thread.
    static void releaseSharedInstance();

    // ---- Construction ----

    PVPlaybackEngine();
    ~PVPlaybackEngine() override;
    // The designated initializer, run by the factories: stops the document's model updates, reads
    // its settings once, becomes the stage view's engine, makes the two loading contexts from the
    // view's context (none without one), rebuilds the checkpoint times, marks every slide's
    // checkpoint delay -1 and renders stale titles. False when no document is given.
    virtual bool initWithDocument(const std::shared_ptr<PVDocument>& document,
                                  const std::shared_ptr<PVPlaybackEngineDelegate>& delegate,
                                  const std::optional<platform::display::Screen>& screen,
                                  const std::optional<std::string>& audioDevice,
                                  const std::shared_ptr<PVStageView>& stageView,
                                  std::shared_ptr<const platform::image::ColorSpace> colorSpace, double frameRate,
                                  double fadeDuration, unsigned long option);

    // The clock of engine time and of the display link (the system's monotonic clock unless set).
    // Set it before playFromSlide.
    std::shared_ptr<platform::Clock> clock() const;
    void setClock(std::shared_ptr<platform::Clock> clock);

    // The lock of every engine field; see the header comment for the order.
    std::recursive_mutex& engineLock() const { return engineLock_; }

    // ---- Playing ----

    // Plays slides first..last (negative: the first, the last slide); a first index above 0 is
    // jumped to at once, and a range that ends before the last slide plays once. Preloads the first
    // slide, takes the power assertions and, with startThread, starts the display link. Answers the
    // link's status: on a failure (logged) the engine is cleaned up and finished. Main thread (or the
    // preview engine's caller, without a thread).
    virtual int playFromSlide(long first, long last, bool startThread);
    // Toggles the pause; main thread.
    virtual void pause();
    // Releases a show held at its first checkpoint and asks for the stop: the fade-out runs from
    // the next frame, and the engine finishes after it. A paused show never finishes.
    virtual void stop();
    // Stops and drops the items, releases the power assertions, clears the layers and lets the
    // document update its model again.
    virtual void cleanup();

    // Starts the display link of the engine's screen, its frames paced by the engine's clock. Main
    // thread, without the engine lock.
    int startDisplayLink();
    // A display link exists and its thread runs.
    bool isDisplayLinkRunning() const;
    // Main thread: one coalesced call of performStopDisplayLink for any number of requests.
    void requestStopDisplayLink();
    // Main thread: stops and joins the link, cleans up and tells the delegate; once per show.
    void performStopDisplayLink();

    // The engine time of the current frame; setting it also watches for skipped frames.
    virtual void setCurrentTime(double time);
    double currentTime() const;
    // Show time for the delegate and the phone: 0 before the first checkpoint; at a slide that waits
    // for a click or a marker, once its duration has run out, the next slide's checkpoint time.
    double runningTime() const;
    // Engine time - lastCheckPointTime - incomingPauseTime.
    double currentSlideTime() const;
    // currentSlideTime / the incoming slide's duration; 0 outside the slides; 1 for a duration 0.
    double currentSlideFraction() const;
    // 1 / fps (60 Hz for a rate that is not positive).
    double frameDuration() const;

    // One frame of work at the current time.
    virtual void provideIdleTime();
    // The stage fade at time t.
    virtual void setFadeParamsForTime(double time);
    // The stage view's draw, then frameIndex + 1.
    void drawFrame();

    // ---- Viewer input and jumps (PVPlaybackEngine+Input.cpp) ----
    //
    // Main thread; each holds the engine lock for its whole body. A jump only loads the target in
    // the preload slot and asks for the next checkpoint at once: the next frame brings it in.

    // The viewer's key table (or the host toolbar's buttons). Answers whether the key was handled;
    // the stage view hands the others to the platform.
    virtual bool handleKeyDown(const platform::app::KeyEvent& event);
    // Passes the checkpoint of a slide that waits for a click.
    virtual void handleMouseClick();
    // Jumps to a slide; the slide count is the end of the show. A negative index is refused
    // (logged), one above the slide count is held to it.
    virtual void jumpToSlide(long index);
    // The next or previous slide, by the next slide's own transition (backwards for the previous);
    // past the ends only in a looping show, which wraps round.
    virtual void jumpToNextSlide();
    virtual void jumpToPreviousSlide();
    // The next slide that starts a chapter (else the end of the show; slide 0 in a looping show), or
    // the previous one (else slide 0).
    virtual void jumpToNextChapter();
    virtual void jumpToPreviousChapter();
    // An engine audio item takes markers recorded live.
    bool canAddAudioMarker() const;
    // Seconds into the media of that item's audio player; 0 without one.
    double currentTimeOfTargetAudioItem() const;
    // Records a marker at the target item's current time, makes the incoming slide wait for it and
    // tells the delegate (after the engine lock is released).
    void _addAudioMarkerToTargetAudioItem();

    // ---- Tiles uploaded on the loading queue, drawn once by the stage view ----

    // The queue is drawn from on the frame thread while the loading queue may release the same
    // names; both sides work under one leaf mutex, so a name is either drawn before its release
    // (and then counted as in flight) or withdrawn from the queue and never drawn.
    void enqueueNewTextureTiles(const std::vector<PVTextureTileInfo>& tiles);
    // Frame thread, display context current: takes the oldest min(n, count) tiles off the queue and
    // calls `draw` for each under the queue's mutex, then sets an unflushed fence after them. Their
    // names stay in flight until a later call finds that fence signaled.
    void drawNewTextureTiles(unsigned long maximumCount, const std::function<void(const PVTextureTileInfo&)>& draw);
    // Any thread, before the names go back to a texture pool or are deleted: removes them from the
    // queue and answers whether a draw of any of them may still be pending on the GPU (such a name
    // must be deleted, not pooled: the pool would hand it to an upload while the draw reads it).
    bool withdrawNewTextureTiles(const std::vector<uint32_t>& names);

    // Copies of the outgoing (0) or incoming (1) visual items; none for any other index.
    std::optional<VisualItems> visualItemsForProxyIndex(long index) const;

    // ---- Queries ----

    bool isStarted() const { return true; }
    bool isPaused() const;
    bool isInFadeIn() const;
    bool isInFadeOut() const;
    // The fade-out has run for its duration (or the display link could not start).
    bool isFinished() const;
    bool shouldLoopAround() const;
    // The last checkpoint went from the last slide to slide 0 of a looping show.
    bool didLoopAround() const;
    double fadeOpacity() const;
    const std::shared_ptr<platform::DispatchQueue>& loadingQueue() const { return loadingQueue_; }
    long slideCount() const;
    long checkPointCount() const;
    long firstIndex() const;
    long lastIndex() const;
    long frameIndex() const;
    long checkPointIndex() const;
    long preloadSlideIndex() const;
    long incomingSlideIndex() const;
    long outgoingSlideIndex() const;
    bool isValidSlideIndex(long index) const;
    bool isValidCheckPointIndex(long index) const;
    long nextCheckPointType() const;
    double nextCheckPointTime() const;
    double lastCheckPointTime() const;
    double incomingPauseTime() const;
    double outgoingPauseTime() const;
    unsigned long loopIndex() const;
    bool isStoppingDisplayLink() const;

    // ---- Properties ----

    std::shared_ptr<PVDocument> document() const;
    unsigned long option() const;
    bool iPhoneConnected() const;
    void setIPhoneConnected(bool connected);
    std::shared_ptr<PVPlaybackEngineDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<PVPlaybackEngineDelegate>& delegate);
    bool delegateWantsRunningTimeCallback() const;
    void setDelegateWantsRunningTimeCallback(bool wants);
    std::optional<std::string> audioDeviceUID() const;
    std::shared_ptr<platform::gl::Context> displayContext() const;
    std::shared_ptr<PVOpenGLContext> loadContext() const;
    std::shared_ptr<PVOpenGLContext> movieLoadContext() const;
    std::shared_ptr<PVStageView> stageView() const;
    std::optional<platform::display::Screen> screen() const;
    std::shared_ptr<const platform::image::ColorSpace> colorSpace() const;
    double stageScaleFactor() const;
    double fps() const;
    unsigned long loopCount() const;
    void setLoopCount(unsigned long count);
    bool muteAudio() const;
    void setMuteAudio(bool mute);
    bool muteMovieTrack() const;
    bool muteNarrationTrack() const;
    bool muteEffectsTrack() const;
    bool muteMusicTrack() const;
    std::shared_ptr<PVSlide> incomingSlide() const;
    std::shared_ptr<PVSlide> outgoingSlide() const;
    std::optional<VisualItems> preloadVisualItems() const;
    VisualItems incomingVisualItems() const;
    VisualItems outgoingVisualItems() const;
    AudioItems preloadAudioItems() const;
    AudioItems incomingAudioItems() const;
    AudioItems currentAudioItems() const;
    AudioItems outgoingAudioItems() const;
    TransitionPtr previousVisualTransition() const;
    TransitionPtr currentVisualTransition() const;
    TransitionPtr upcomingVisualTransition() const;
    bool canPassFirstCheckPoint() const;
    void setCanPassFirstCheckPoint(bool can);
    std::shared_ptr<PVAudioItem> targetAudioItemForAddingAudioMarkers() const;
    void setTargetAudioItemForAddingAudioMarkers(const std::shared_ptr<PVAudioItem>& item);
    std::shared_ptr<PVEngineAudioItem> targetEngineAudioItemForAddingAudioMarkers() const;
    void setTargetEngineAudioItemForAddingAudioMarkers(const std::shared_ptr<PVEngineAudioItem>& item);
    // The flags a jump sets: pass the next checkpoint at once, and move audio with locked timing to
    // its place when it passes.
    bool requestJump() const;
    void setRequestJump(bool request);
    void setRequestAdjustLockedAudioTimecode(bool request);
    bool requestStop() const;

    // ---- Checkpoints and scheduled operations (PVPlaybackEngine+Checkpoints.cpp) ----

    // Every test for the next checkpoint holds: it is due by time for a timed slide, or asked for.
    virtual bool canPassNextCheckPoint();
    // Shifts the three slides, takes the next transition, times the next checkpoint and schedules
    // the operations of the new pair.
    virtual void passNextCheckPoint();
    // A checkpoint was passed in the current frame.
    bool didPassCheckPoint() const;
    void calcNextCheckPoint(double time);
    void storeCheckPointDelay();
    // The transition into checkpoint i: a cut for the first slide, the end-of-show transition after
    // the last slide of a show that does not loop, else the factory's for the slide's item (slide 0's
    // when a looping show wraps).
    virtual void setUpcomingTransition(long index, bool reversed);
    // Posts the checkpoint notification on the main queue.
    virtual void provideVisualFeedbackForCheckPoint(long index);
    // The preloaded items' preparation, 0.2 s before the incoming slide's end (at once on a jump).
    virtual void setPreCheckPointOperations();
    void runPreCheckPointOperations();
    bool preCheckPointOperationsAreFinished() const;
    // The starts, stops and ducking changes of the new pair and the next preload.
    virtual void setPostCheckPointOperations();
    void runPostCheckPointOperationsWithOption(bool runAll);
    bool postCheckPointOperationsAreFinished() const;
    Operations preCheckPointOperations() const;
    Operations postCheckPointOperations() const;
    // A jump's preload: when `index` is not the preloaded slide, it becomes the preloaded slide, a
    // pending preload of the last checkpoint is dropped (its slot is replaced), and the slide's items
    // are preloaded and their preparation scheduled.
    void replacePreloadSlide(long index);

    // The scheduled steps (the item is none for preloadItems and releaseOutgoingItems).
    void preloadItems(const ItemPtr& = nullptr);
    void prepareItem(const ItemPtr& item);
    void startVisualItem(const ItemPtr& item);
    virtual void startAudioItem(const std::shared_ptr<PVEngineAudioItem>& item);
    void stopItem(const ItemPtr& item);
    void releaseOutgoingItems(const ItemPtr& = nullptr);

    // An audio player of an engine audio item passed a marker; main thread.
    void didFireMarkerForAudioPlayer(const VQAudioPlayer* player);

    // ---- Loading (PVPlaybackEngine+Loading.cpp) ----

    // Renders and saves the images of visible titles whose cached image file is stale.
    virtual void renderTitles();
    // The texture scale for a model visual item (also the tile cache's rule).
    double proposedScaleForVisualItem(const std::shared_ptr<PVVisualItem>& item) const;
    // The stage covers a screen: a missing picture is shown by its full-screen stand-in.
    bool isFullScreen() const;
    // The engine items of the slide's visual items by kind; none for an item that cannot be shown.
    virtual std::shared_ptr<PVEngineVisualItem> engineImageItemForVisualItem(const std::shared_ptr<PVVisualItem>& item,
                                                                             const std::shared_ptr<PVSlide>& slide);
    virtual std::shared_ptr<PVEngineVisualItem> engineMovieItemForVisualItem(const std::shared_ptr<PVVisualItem>& item,
                                                                             const std::shared_ptr<PVSlide>& slide);
    virtual std::shared_ptr<PVEngineVisualItem> engineTitleItemForVisualItem(const std::shared_ptr<PVVisualItem>& item,
                                                                             const std::shared_ptr<PVSlide>& slide);
    // The engine item of a model audio item; none when its sound cannot be played.
    virtual std::shared_ptr<PVEngineAudioItem> engineAudioItemForAudioItem(const std::shared_ptr<PVAudioItem>& item);
    // The engine item from the factory of the item's kind above; none for another kind.
    std::shared_ptr<PVEngineVisualItem> engineVisualItemForVisualItem(const std::shared_ptr<PVVisualItem>& item,
                                                                      const std::shared_ptr<PVSlide>& slide);
    // The engine items of the slide's shown visual items, each marked as loading (its load is the
    // caller's to start). Under the engine lock.
    VisualItems willLoadVisualItemsOfSlide(const std::shared_ptr<PVSlide>& slide);
    // Discards the previous visual preload and starts loading the slide's visible items.
    virtual void preloadVisualItemsAtSlideIndex(long index);
    // The preloaded slide's visual items are done loading (failed loads count as done).
    bool areVisualItemsLoaded() const;
    // Keeps the preloaded audio the slide plays (moved to where the slide reaches it) and starts
    // loading the rest of it.
    virtual void preloadAudioItemsAtSlideIndex(long index);
    // YES unless an item of the incoming or current list plays the sound; a show-long sound of a
    // looping show gets a second item while the last slide is incoming and slide 0 is preloaded.
    bool audioItemNeedsLoading(const std::shared_ptr<PVAudioItem>& item) const;
    bool areAudioItemsLoaded() const;
    void moveIncomingToCurrentAudioItems();
    void moveCurrentToOutgoingAudioItems();
    void movePreloadedToIncomingAudioItems();
    // Where the item's sound is when the show reaches checkpoint k, and the whole loops before it.
    double positionOfAudioItem(const std::shared_ptr<PVEngineAudioItem>& item, long checkpointIndex,
                               double* loopedTime) const;
    // Before an unload: hands a visual item the pictures of the preload slide, whose tiles the tile
    // cache keeps.
    void markPicturesStillNeeded(const ItemPtr& item) const;
    // Stop and unload each item on the calling thread (audio items that never started stay).
    void stopVisualItems(const VisualItems& items);
    void stopAudioItems(const AudioItems& items);
    virtual void stopAudioItem(const std::shared_ptr<PVEngineAudioItem>& item);

    // ---- Visual parameters (PVPlaybackEngine+VisualParams.cpp) ----

    // For frame time T: every outgoing and incoming item's transform, opacity and mask transform,
    // then the current transition's fraction (not clamped).
    virtual void setVisualParamsForTime(double time);
    // An item's life on the stage: from its start plus the incoming transition's share until its
    // end plus the outgoing transition's share. Missing transitions or item count 0.
    static void getVisibleTimeRange(const PVEngineVisualTransition* incoming, const PVEngineVisualItem* item,
                                    const PVEngineVisualTransition* outgoing, double* startTime, double* endTime);
    // The transform at time t of a move from `start` (at startTime) to `finish` (at finishTime)
    // along the motion envelope: a geometric zoom, a linear turn, and a pan that keeps step with
    // the zoom when it changes by more than 2 %. Not animated or before the start: `start`.
    static PVTransformValues transformWithStartTransform(const PVSimpleTransform* start, const PVSimpleTransform* finish,
                                                         bool animated, const PVEnvelope* motionEnvelope,
                                                         double startTime, double finishTime, double currentTime);
    // The opacity envelope's value at a fraction of the item's life (0 without points).
    static double opacityForFraction(double fraction, const PVEnvelope* envelope);
    // The largest zoom of the item's transforms times the stage scale factor, at most 1; 0 for none.
    double maximumScaleForVisualItem(const std::shared_ptr<PVVisualItem>& item) const;

    // ---- Background and foreground layers (PVPlaybackEngine+Layers.cpp) ----
    // The settings' layer picture decoded and uploaded now, on the caller's thread (before play),
    // and handed to the stage view; none (no file, a file that cannot be read) leaves it as it is.
    void createBackgroundTexture();
    // The same for the foreground with its opacity; the flag is unused (NO in every call).
    void createForegroundTexture(bool flag);
    // The tiles' scale of a layer at `zoom` on a stage shown at stageScaleFactor: the shown size,
    // at most 1 (1 for a zoom that gives no size).
    static double layerTextureScale(double stageScaleFactor, double zoom);
    // ---- Movie parameters (PVPlaybackEngine+MovieParams.cpp) ----

    // Each frame before the checkpoint: every preloaded movie without a first picture fetches one
    // at volume 0.
    virtual void _preloadMovieItems();
    // The volume of every incoming and outgoing movie for frame time T, then its picture.
    virtual void setMovieParamsForTime(double time);
    // Toggles each movie item of the list between playing and paused.
    virtual void _pauseMovieItems(const VisualItems& items);

    // ---- Audio volumes and ducking (PVPlaybackEngine+AudioParams.cpp) ----

    // The volume of every audio item of the incoming, current and outgoing lists for frame time T:
    // ducking gain x fade x own volume x envelope x master volume, lowered by the stage fade and
    // silenced by the mute flags; then each item's idle call.
    virtual void setAudioParamsForTime(double time);
    // The item's time for its volume envelope: its player's looped plus current time.
    double _timeForEngineAudioItem(const std::shared_ptr<PVEngineAudioItem>& item) const;
    // Adds a ducking item (one whose ducking is enabled) and elects again; false for any other.
    virtual bool pushDuckingItem(const ItemPtr& item);
    // Removes the item (by identity) and elects again.
    virtual void popDuckingItem(const ItemPtr& item);
    // Elects the ducking item in force (the highest priority not on a muted track, the later of
    // equals), restarts every item's ramp from its present level and sets the target.
    virtual void updateActiveDuckingItem();
    // The ducking release of an ending ducking item: the ramps restart towards no ducking, reached
    // at the end of its fade-out. Only when it is the active one.
    virtual void updateFadeoutStartTimeForActiveDuckingItem(const ItemPtr& endingItem);
    std::vector<ItemPtr> duckingItems() const;
    ItemPtr activeDuckingItem() const;
    PVDuckingValue targetDucking() const;
    // The user default "masterVolume"; setting it clamps to 0..1 (NaN is refused, logged) and shows
    // the volume overlay for a second. Main thread; the next frame uses it.
    static double masterVolume();
    void setMasterVolume(double volume);
    // The same without the overlay; answers false for a NaN (refused, logged).
    static bool storeMasterVolume(double volume);
    // Toggles the pause of the items with locked timing; the others play on.
    virtual void _pauseLockedAudioItems(const AudioItems& items);
    // Moves the items with locked timing whose span holds the incoming slide to their place at its
    // checkpoint (looped time first, then the position).
    virtual void _adjustLockedAudioTimecode(const AudioItems& items);

    // ---- Phone remote (PVPlaybackEngine+iPhone.cpp) ----

    // What the engine tells the phone (the callers check `isPhoneRemoteActive`): messages 11, 12,
    // 13, 7 with the index and running time, 6 for the slide, 8 with the volume.
    virtual void iPhoneSendPlay();
    virtual void iPhoneSendPause();
    virtual void iPhoneSendStop();
    virtual void iPhoneSendDidPassCheckPointAtIndex(long index, double runningTime);
    virtual void iPhoneSendUpcomingSlideData(const std::shared_ptr<PVSlide>& slide);
    virtual void iPhoneSendMasterVolume(double volume);
    // The phone's commands.
    void iPhoneReceivePlay() override;
    void iPhoneReceivePause() override;
    void iPhoneReceiveStop() override;
    void iPhoneReceiveJumpToNextSlide() override;
    void iPhoneReceiveJumpToSlideAtIndex(double index) override;
    void iPhoneReceiveMasterVolume(double volume) override;

    // The upcoming-slide message (6) of a slide: its notes as plain text, its preview as JPEG, its
    // duration and index; an empty string, empty data, 0.0 and 0 for what it lacks (no slide: all
    // four). Renders the preview when it has none. Main thread.
    static platform::Dictionary iPhoneUpcomingSlideMessage(const std::shared_ptr<PVSlide>& slide);
    // The "engineState" the phone is told: waiting at the first checkpoint, paused or playing.
    PVPhoneRemoteEngineState iPhoneEngineState() const;

protected:
    // Stops and joins the link, drains the loading queue, cleans up if needed, clears the view's
    // engine and cancels coalesced calls.
    void willDealloc() override;
    // Empties the shared texture-tile cache of this engine's share group at clean-up: the tiles of
    // a show outlive none of it, and an engine on other contexts (a preview) keeps its own.
    virtual void removeAllCachedTextureTiles();
    // The transition the factory makes for a slide's item.
    virtual TransitionPtr visualTransitionForTransitionItem(const std::shared_ptr<PVTransitionItem>& item);

    // For the one-slide preview engine, which shifts its slides and keeps its time itself (under
    // the engine lock). The preload slide comes in with the transition current: the outgoing items
    // are released, the incoming ones go out, nothing is preloaded after it.
    void passCheckPointToPreloadWithTransition(TransitionPtr transition);
    void setPreloadVisualItems(std::optional<VisualItems> items);
    void setFadeOpacity(double opacity);
    void storeCurrentTime(double time);

    // The slide at an index of the document; none outside.
    std::shared_ptr<PVSlide> slideAtIndex(long index) const;
    // The slide's duration for timing: a negative or non-finite one counts 0.
    static double timedDuration(const std::shared_ptr<PVSlide>& slide);
    // With option 2 and a connected phone.
    bool isPhoneRemoteActive() const;
    // A layer's texture over the picture's uploaded tiles, its zooms divided by the tiles' scale;
    // none when the picture cannot be read or uploaded (logged).
    std::shared_ptr<PVTexture> createLayerTexture(const std::string& path, const std::string& uti,
                                                  PVTransformValues& values) const;
    // The frame values of one slide's items at slide time t.
    void setVisualParamsOfItems(const VisualItems& items, const std::shared_ptr<PVSlide>& slide,
                                const PVEngineVisualTransition* incoming, const PVEngineVisualTransition* outgoing,
                                double time);
    // The outgoing (0) or incoming (1) items, the transition and the stage fade the next frames
    // draw, set by hand (a renderer's test rig steps frames without playing); under the engine's lock.
    void setVisualItemsForProxyIndex(long index, VisualItems items);
    void setCurrentVisualTransition(TransitionPtr transition);

    // The main-thread steps of the phone operations. The preview engine makes them empty.
    virtual void _iPhoneSendUpcomingSlideData(const std::shared_ptr<PVSlide>& slide);
    virtual void _iPhoneSendDidPassCheckPoint(const platform::Dictionary& values);
    virtual void _iPhoneSendPlay();
    virtual void _iPhoneSendPause();
    virtual void _iPhoneSendStop();
    virtual void _iPhoneSendMasterVolume(double volume);
    // Releases a show held at its first checkpoint, then resumes it when paused.
    virtual void _iPhoneReceivePlay();
    virtual void _iPhoneReceivePause();
    // Resumes a paused show (so the fade-out runs), then stops it.
    virtual void _iPhoneReceiveStop();
    virtual void _iPhoneReceiveJumpToNextSlide();
    // A non-finite or negative index is refused (logged); a larger one than the slide count jumps to
    // the end of the show.
    virtual void _iPhoneReceiveJumpToSlideAtIndex(double index);
    // Stored as the master volume, clamped to 0..1 (NaN refused), without the volume overlay.
    virtual void _iPhoneReceiveMasterVolume(double volume);
    // Hands the message to the document's phone link.
    virtual void prepareDictionaryAndSend(const platform::Dictionary& message);

private:
    struct Deleter;
    static void logFailedCreation(const char* operation);
    template <class T>
    static std::shared_ptr<T> makeOnMainThreadRelease();

    bool handleKeyDownLocked(const platform::app::KeyEvent& event, std::shared_ptr<PVAudioMarker>& added);
    // Jumps to every chapter whose hotkey is the key's; whether one matched.
    bool jumpToChapterForHotkey(const platform::app::KeyEvent& event);
    // The marker recorded for the "m" key, or none; the delegate is told by the caller.
    std::shared_ptr<PVAudioMarker> recordAudioMarker();
    void tellDelegateOfAddedMarker(const std::shared_ptr<PVAudioMarker>& marker);
    void sendToDelegate(void (PVPlaybackEngineDelegate::*message)(PVPlaybackEngine&, const std::shared_ptr<PVDocument>&));
    // Runs, in list order, each operation that is due, taking it out of the list first.
    void runOperations(Operations& operations, const std::function<bool(const PVEngineOperation&)>& isDue);
    void runPendingPreloadForJump();
    // Runs the step on the main thread later, if the engine still exists then.
    void performOnMainThread(std::function<void(PVPlaybackEngine&)> step);
    // Restarts the ducking ramp of every item of the preload, incoming and outgoing visual lists and
    // the four audio lists from its present level.
    void restartDuckingRamps();
    void releasePowerAssertions();
    std::weak_ptr<PVPlaybackEngine> weakSelf();
    friend int DisplayLinkCallback(PVPlaybackEngine* engine);

    mutable std::recursive_mutex engineLock_;
    std::shared_ptr<platform::Clock> clock_;

    std::shared_ptr<PVDocument> document_;
    long slideCount_ = 0;
    long checkPointCount_ = 1;
    unsigned long loopCount_ = 1;
    unsigned long loopIndex_ = 0;
    double fps_ = 60;
    unsigned long option_ = PVEngineOptionDefault;
    bool iPhoneConnected_ = false;
    std::weak_ptr<PVPlaybackEngineDelegate> delegate_;
    bool delegateWantsRunningTimeCallback_ = false;
    std::optional<platform::display::Screen> screen_;
    std::shared_ptr<PVStageView> stageView_;
    std::shared_ptr<platform::gl::Context> displayContext_;
    std::shared_ptr<PVOpenGLContext> loadContext_;
    std::shared_ptr<PVOpenGLContext> movieLoadContext_;
    std::shared_ptr<const platform::image::ColorSpace> colorSpace_;
    double stageScaleFactor_ = 1;
    std::optional<std::string> audioDeviceUID_;
    bool muteAudio_ = false;
    bool muteMovieTrack_ = false, muteNarrationTrack_ = false, muteEffectsTrack_ = false, muteMusicTrack_ = false;
    std::shared_ptr<PVAudioItem> targetAudioItemForAddingAudioMarkers_;
    std::weak_ptr<PVEngineAudioItem> targetEngineAudioItemForAddingAudioMarkers_;
    std::weak_ptr<PVEngineAudioItem> targetEngineAudioItemThatDidAddAudioMarker_;
    long firstIndex_ = 0, lastIndex_ = -1;
    long preloadIndex_ = -1, incomingIndex_ = -1, outgoingIndex_ = -1;
    long frameIndex_ = 0;
    long checkPointIndex_ = 0;
    std::shared_ptr<PVSlide> incomingSlide_, outgoingSlide_;
    std::optional<VisualItems> preloadVisualItems_;
    VisualItems incomingVisualItems_, outgoingVisualItems_;
    AudioItems preloadAudioItems_, incomingAudioItems_, currentAudioItems_, outgoingAudioItems_;
    TransitionPtr previousVisualTransition_, currentVisualTransition_, upcomingVisualTransition_;
    bool canPassFirstCheckPoint_ = true;
    bool didPassFirstCheckPoint_ = false;
    bool didPassCheckPoint_ = false;
    long nextCheckPointType_ = 0;
    double nextCheckPointTime_ = 0;
    double lastCheckPointTime_ = 0;
    double currentTime_ = 0;
    double incomingPauseTime_ = 0, outgoingPauseTime_ = 0;
    double lastFrameTime_ = -1;
    double pauseStartTime_ = 0;
    Operations preCheckPointOperations_, postCheckPointOperations_;
    bool paused_ = false;
    bool requestStop_ = false;
    bool requestJump_ = false;
    bool requestAdjustLockedAudioTimecode_ = false;
    bool handleFadeIn_ = false;
    double fadeInStartTime_ = -1, fadeInDuration_ = 0;
    bool handleFadeOut_ = false;
    double fadeOutStartTime_ = -1, fadeOutDuration_ = 0;
    double fadeOpacity_ = 1;
    std::vector<ItemPtr> duckingItems_;
    ItemPtr activeDuckingItem_;
    PVDuckingValue targetDucking_;
    uint32_t assertionDisplaySleepID_ = 0, assertionIdleSleepID_ = 0;
    std::unique_ptr<platform::display::DisplayLink> displayLink_;
    bool stoppingDisplayLink_ = false;
    bool failedToStart_ = false;
    bool cleanedUp_ = false;
    bool didStop_ = false;
    std::shared_ptr<platform::DispatchQueue> loadingQueue_;

    // A leaf: nothing is locked inside it (a tiles object's grid mutex may be held around it).
    mutable std::mutex newTilesMutex_;
    std::vector<PVTextureTileInfo> newlyLoadedTextureTiles_;
    // Names drawn by the frame's forced uploads whose draws may still be pending, and the fence
    // after the latest of those draws (on the display context's stream, so it covers them all).
    std::vector<uint32_t> newTilesInFlight_;
    std::unique_ptr<platform::gl::Fence> newTilesFence_;
};

// The engine's deleter: the last release on another thread hands the engine to the main thread.
struct PVPlaybackEngine::Deleter {
    void operator()(PVPlaybackEngine* engine) const;
};

template <class T>
std::shared_ptr<T> PVPlaybackEngine::makeOnMainThreadRelease() {
    static_assert(std::is_base_of_v<PVPlaybackEngine, T>, "engines derive from PVPlaybackEngine");
    return std::shared_ptr<T>(new T(), Deleter{});
}

template <class T>
std::shared_ptr<T> PVPlaybackEngine::sharedEngineWithDocument(
    const std::shared_ptr<PVDocument>& document, const std::shared_ptr<PVPlaybackEngineDelegate>& delegate,
    const std::optional<platform::display::Screen>& screen, const std::optional<std::string>& audioDevice,
    const std::shared_ptr<PVStageView>& stageView, std::shared_ptr<const platform::image::ColorSpace> colorSpace,
    double frameRate, double fadeDuration, unsigned long option) {
    releaseSharedInstance();
    std::shared_ptr<T> engine = make<T>(document, delegate, screen, audioDevice, stageView, std::move(colorSpace),
                                        frameRate, fadeDuration, option);
    if (!engine) {
        logFailedCreation(__PRETTY_FUNCTION__);
        return nullptr;
    }
    gEngineInstance.store(engine);
    return engine;
}

template <class T, class... Args>
std::shared_ptr<T> PVPlaybackEngine::make(Args&&... args) {
    std::shared_ptr<T> engine = makeOnMainThreadRelease<T>();
    if (!engine->initWithDocument(std::forward<Args>(args)...)) return nullptr;
    return engine;
}
