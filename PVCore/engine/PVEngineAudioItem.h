#pragma once
// PVEngineAudioItem: plays one audio item of the document while the show is inside its span of
// slides. The engine makes it in its audio preload and moves it through its preload, incoming,
// current and outgoing audio lists; it answers the engine's timing and ducking questions from the
// model item.
//
// The sound itself (the audio-file player between the item's in and out points, its volume and the
// fades through the transitions' audio ramps) is not here yet: without a player an item with a file
// cannot load (it reports the failure, so it never holds the show) and answers position 0.
//
// Threads: made on the engine's thread, loaded on the loading queue, started, paused and stopped on
// the frame thread or the main thread. The item declares itself not thread-safe, as its player
// will be; its own fields are atomic.
#include <PVCore/engine/PVEngineGenericItem.h>

#include <Platform/foundation/Synchronized.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

class PVAudioItem;
class PVPlaybackEngine;

class PVEngineAudioItem : public PVEngineGenericItem {
public:
    // initWithAudioItem:... — duration 0; the engine is the delegate that receives the player's
    // callbacks (not retained).
    PVEngineAudioItem(std::shared_ptr<PVAudioItem> audioItem, double frameRate, std::weak_ptr<PVPlaybackEngine> delegate,
                      std::optional<std::string> audioDevice);

    const std::shared_ptr<PVAudioItem>& audioItem() const { return audioItem_; }
    std::weak_ptr<PVPlaybackEngine> delegate() const { return delegate_.load(); }
    void setDelegate(std::weak_ptr<PVPlaybackEngine> delegate) { delegate_.store(std::move(delegate)); }
    double videoFrameRate() const { return videoFrameRate_; }
    const std::optional<std::string>& audioDevice() const { return audioDevice_; }
    // Seconds into the media at which the sound starts; set before the load.
    double startPosition() const { return startPosition_.load(); }
    void setStartPosition(double seconds) { startPosition_.store(seconds); }

    // Missing file, no file: the load gives up; a file: no player to play it yet.
    void load() override;

    // The player's present time in the media; 0 without a player.
    virtual double position() const { return 0.0; }

    // From the model item: its first slide's index (-1 without one), the slides it spans, its track.
    long slideIndex() const;
    long length() const;
    double inPoint() const;
    double outPoint() const;
    bool loops() const;
    // first <= index <= first + length - 1.
    bool isSlideIndexInLifetime(long index) const;
    bool duckingEnabled() const override;
    double duckingFactor() const override;
    // The track tag (music 10, effects 20, narration 30).
    double duckingPriority() const override;

    // A narration item without a file is loaded; any other item needs a ready player.
    bool isLoaded() const override;
    bool isUnloaded() const override { return true; }

private:
    const std::shared_ptr<PVAudioItem> audioItem_;
    const double videoFrameRate_;
    platform::Synchronized<std::weak_ptr<PVPlaybackEngine>> delegate_;
    const std::optional<std::string> audioDevice_;
    std::atomic<double> startPosition_{0};
};
