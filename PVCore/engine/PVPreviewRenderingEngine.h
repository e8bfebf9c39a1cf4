#pragma once
// PVPreviewRenderingEngine: renders one slide as it looks at one engine time, once, on the caller's
// thread, onto an export stage view. It keeps the engine's items, per-frame visual values and
// drawing, and drops what belongs to real-time playback: no display link, no loading queue (its
// preload loads on the caller's thread), no checkpoint timeline, no transitions (the slide comes
// in by a cut at fraction 1), no fade, no audio, no viewer input, no phone remote.
//
// Order of use: make it over an export view whose context the caller entered; the document's
// background and foreground layers; playFromSlide(i, i, false); setCurrentTime(t);
// provideIdleTime() draws the frame; the caller copies it out, then cleanup(). One engine draws
// one frame: a second provideIdleTime moves the slide out and draws the stage without it.
//
// Threads: the caller's only, inside the export view's context lock (the loading contexts its items
// lock nest inside it). It is never the shared engine. Its items use the shared texture-tile cache
// within the export view's share group only, so a preview made during a show and the show never
// take each other's tiles, and its clean-up empties only its own group.
#include <PVCore/engine/PVPlaybackEngine.h>

#include <atomic>
#include <memory>

class PVSlide;
class VQBitmapContext;

class PVPreviewRenderingEngine : public PVPlaybackEngine {
public:
    // The engine for the slide (set before the base's initializer runs, so that its title step sees
    // it): no delegate, screen or audio, 60 frames a second, no fade, the default option, one loop.
    // Made with PVPlaybackEngine::make<PVPreviewRenderingEngine>(document, slide, view, colorSpace).
    bool initWithDocument(const std::shared_ptr<PVDocument>& document, const std::shared_ptr<PVSlide>& slide,
                          const std::shared_ptr<PVStageView>& stageView,
                          std::shared_ptr<const platform::image::ColorSpace> colorSpace);
    ~PVPreviewRenderingEngine() override;

    // The slide at the engine time drawn into the bitmap (A, R, G, B, alpha 255) through an export
    // view and a preview engine of its own, in the order above; false (logged) when no view, context
    // or engine could be made. The slides' preview renderer; any thread, one preview at a time per
    // slide.
    static bool renderSlide(const PVSlide& slide, double engineTime, VQBitmapContext& bitmap);

    std::shared_ptr<PVSlide> slide() const;
    void setSlide(std::shared_ptr<PVSlide> slide);

    // The base's clean-up, then the document's allowsUpdatingDataModel put back as the engine found
    // it: a preview made while a show plays (the phone remote's upcoming slide) must not let model
    // updates run under that show.
    void cleanup() override;

    // Stores the time and nothing else.
    void setCurrentTime(double time) override;
    // The frame: movie preload, the (empty) scheduled operations, the checkpoint, the visual and
    // movie values at the current time without fade, and the draw. No audio step.
    void provideIdleTime() override;

    // Playback controls change nothing on a preview.
    void pause() override {}
    void stop() override {}
    void setPreCheckPointOperations() override {}
    void setPostCheckPointOperations() override {}
    void updateActiveDuckingItem() override {}
    void provideVisualFeedbackForCheckPoint(long) override {}
    void setAudioParamsForTime(double) override {}
    void setUpcomingTransition(long, bool) override {}
    void preloadAudioItemsAtSlideIndex(long) override {}
    void startAudioItem(const std::shared_ptr<PVEngineAudioItem>&) override {}
    void stopAudioItem(const std::shared_ptr<PVEngineAudioItem>&) override {}
    void jumpToNextSlide() override {}
    // Nor does the phone remote: every step it would run on the main thread is empty.
    void _iPhoneSendUpcomingSlideData(const std::shared_ptr<PVSlide>&) override {}
    void _iPhoneSendDidPassCheckPoint(const platform::Dictionary&) override {}
    void _iPhoneSendPlay() override {}
    void _iPhoneSendPause() override {}
    void _iPhoneSendStop() override {}
    void _iPhoneSendMasterVolume(double) override {}
    void _iPhoneReceivePlay() override {}
    void _iPhoneReceivePause() override {}
    void _iPhoneReceiveStop() override {}
    void _iPhoneReceiveJumpToNextSlide() override {}
    void _iPhoneReceiveJumpToSlideAtIndex(double) override {}
    void _iPhoneReceiveMasterVolume(double) override {}
    void prepareDictionaryAndSend(const platform::Dictionary&) override {}

    bool canPassNextCheckPoint() override { return true; }
    // The preload slide comes in by a cut at fraction 1; its items start at its checkpoint time.
    void passNextCheckPoint() override;
    // No fade veils a preview.
    void setFadeParamsForTime(double time) override;
    // Synchronous on the caller's thread: the slide's shown items, each loaded before the next.
    void preloadVisualItemsAtSlideIndex(long index) override;
    // The cached images of the slide's titles, rendered now; never the document-wide titles.
    void renderTitles() override;
    // The base's movie item, offline: it draws single frames through scrubbing tiles, silently.
    std::shared_ptr<PVEngineVisualItem> engineMovieItemForVisualItem(const std::shared_ptr<PVVisualItem>& item,
                                                                     const std::shared_ptr<PVSlide>& slide) override;
    // Preloaded movies without a picture fetch the one at the current time, at volume 0.
    void _preloadMovieItems() override;
    // Each incoming movie shows its frame at t - its start time + its in point.
    void setMovieParamsForTime(double time) override;

    // The engine items of a slide's shown visual items, loaded in turn; none for a slide that is not
    // there.
    std::optional<VisualItems> _loadVisualItemsAtSlideIndex(long index);
    static void _unloadEngineVisualItems(const VisualItems& items);

private:
    mutable std::mutex slideMutex_;
    std::shared_ptr<PVSlide> slide_;
    std::atomic<bool> updatesAllowedBefore_{false};
};
