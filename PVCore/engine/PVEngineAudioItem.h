#pragma once
// PVEngineAudioItem: plays one audio item of the document while the show is inside its span of
// slides. It owns one audio-file player (VQAudioPlayer) between the model item's in and out points
// while loaded, keeps the volume ramps through which the engine fades it in at its first slide and
// out after its last, and answers the engine's per-frame volume, ducking and timing questions from
// the model item. The engine makes it in its audio preload and moves it through its preload,
// incoming, current and outgoing audio lists.
//
// A load that cannot give sound (the file has gone, no file, a file the player refuses) reports
// the failure: the item counts as done loading, so it never holds the show, and stays silent.
//
// Threads: made on the engine's thread, loaded on the loading queue, unloaded on the loading queue
// or the main thread; started, paused, stopped and given volumes on the frame thread or the main
// thread, under the engine lock. The player is published through an atomic pointer and is itself
// safe to call from those threads; the item declares itself not thread-safe as the engine expects.
// Its player's reports reach the engine on the main thread.
#include <PVCore/engine/PVEngineGenericItem.h>

#include <Platform/foundation/Synchronized.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

class PVAudioItem;
class PVEngineAudioTransition;
class PVPlaybackEngine;
class PVVolumeEnvelope;
class VQAudioPlayer;
class VQAudioPlayerDelegate;

class PVEngineAudioItem : public PVEngineGenericItem {
public:
    using TransitionPtr = std::shared_ptr<PVEngineAudioTransition>;

    // initWithAudioItem:... — duration 0; no player yet. The engine is the delegate that receives
    // the player's marker reports (held weakly). A missing transition becomes the flat ramp.
    PVEngineAudioItem(std::shared_ptr<PVAudioItem> audioItem, TransitionPtr incomingTransition,
                      TransitionPtr outgoingTransition, double frameRate, std::weak_ptr<PVPlaybackEngine> delegate,
                      std::optional<std::string> audioDevice);
    ~PVEngineAudioItem() override;

    const std::shared_ptr<PVAudioItem>& audioItem() const { return audioItem_; }
    std::weak_ptr<PVPlaybackEngine> delegate() const { return delegate_.load(); }
    // Also hands the delegate to the player, if any.
    void setDelegate(std::weak_ptr<PVPlaybackEngine> delegate);
    const TransitionPtr& incomingAudioTransition() const { return incomingAudioTransition_; }
    const TransitionPtr& outgoingAudioTransition() const { return outgoingAudioTransition_; }
    const std::shared_ptr<PVVolumeEnvelope>& volumeEnvelope() const { return volumeEnvelope_; }
    double videoFrameRate() const { return videoFrameRate_; }
    // Kept with the item; the process's one mixer plays every sound.
    const std::optional<std::string>& audioDevice() const { return audioDevice_; }
    // Seconds into the media at which the sound starts; set before the load.
    double startPosition() const { return startPosition_.load(); }
    void setStartPosition(double seconds) { startPosition_.store(seconds); }
    // The player while loaded.
    std::shared_ptr<VQAudioPlayer> audioPlayer() const { return audioPlayer_.load(); }

    // Makes and prepares the player (on the loading queue): in and out points, start position,
    // loops, markers, delegate, frame rate. The player becomes ready once it has sought to the
    // start position.
    void load() override;
    // Cleans the player up and drops it.
    void unload() override;
    // Plays (the engine passes the item's position), then the start time is t.
    void startAtTime(double time) override;
    // Toggles the player between paused and playing.
    void pause() override;
    void stop() override;
    // The engine's volume of this frame: remembered, and sent to the player only when it differs
    // from the player's in thousandths and the item is loaded and not unloading.
    void setCurrentVolume(double volume) override;

    // The player's time in the media, its whole loops and the file's length; 0 without a player.
    double position() const;
    virtual void setPosition(double seconds);
    double loopedTime() const;
    virtual void setLoopedTime(double seconds);
    double mediaDuration() const;
    bool isPlaying() const;

    // From the model item: its first slide's index (-1 without one), the slides it spans, its track.
    std::string filePath() const;
    long slideIndex() const;
    long length() const;
    double inPoint() const;
    double outPoint() const;
    bool loops() const;
    double volume() const;
    // first <= index <= first + length - 1.
    bool isSlideIndexInLifetime(long index) const;
    bool duckingEnabled() const override;
    double duckingFactor() const override;
    // The track tag (music 10, effects 20, narration 30).
    double duckingPriority() const override;

    // A narration item without a file is loaded; any other item needs a ready player.
    bool isLoaded() const override;
    bool isUnloaded() const override { return !audioPlayer(); }

private:
    // Relays the player's marker reports to the engine.
    class PlayerDelegate;

    const std::shared_ptr<PVAudioItem> audioItem_;
    const TransitionPtr incomingAudioTransition_;
    const TransitionPtr outgoingAudioTransition_;
    const std::shared_ptr<PVVolumeEnvelope> volumeEnvelope_;
    const double videoFrameRate_;
    platform::Synchronized<std::weak_ptr<PVPlaybackEngine>> delegate_;
    // Owned here: the player holds its delegate weakly.
    platform::Synchronized<std::shared_ptr<VQAudioPlayerDelegate>> playerDelegate_;
    const std::optional<std::string> audioDevice_;
    std::atomic<double> startPosition_{0};
    platform::Synchronized<std::shared_ptr<VQAudioPlayer>> audioPlayer_;
};
