#pragma once
// VQAudioPlayer: plays one audio file from an in point to an out point, once or looping without a
// gap, through the media layer's player (platform::media::AudioPlayer) on the process's mixer.
// It fires the active markers of its file as playback passes their samples, once in every loop
// pass, gives a periodic tick for user interfaces, maps a linear volume through a gamma curve
// (v plays at v ^ volumeGamma), and reports to its delegate on the main thread, in order.
//
// Each engine audio item owns one; the engine is the delegate of all of them and uses the marker
// reports to pass checkpoints that wait for a marker. Its per-frame volumes and the item's audio
// time go through setVolume and cumulativeTime.
//
// A loop needs an out point after the in point: with out <= in the file plays once to its end
// (logged), and its end is reported once.
//
// Threads: prepare may run on any thread (on the main thread it opens the file on the background
// queue); play, pause, stop, setVolume, setCurrentTime and the getters may be called from the
// engine's frame thread and the main thread alike. One mutex guards the state; it is never held
// while the delegate is called. Every report reaches the delegate on the main thread: the tick and
// the marker report directly (they run there), the others relayed through the main queue in the
// order they happened. cleanup and destruction belong to the main thread or the loading queue.
#include <PVCore/engine/VQAudioMarker.h>

#include <Platform/foundation/Object.h>
#include <Platform/foundation/RunLoop.h>
#include <Platform/foundation/URL.h>
#include <Platform/media/AudioPlayer.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class VQAudioPlayer;

// The audio player's default volume curve, also the movie sound's fade curve: 1.6.
extern const double kVQAudioDefaultVolumeGamma;

// What a VQAudioPlayer reports; every operation is optional (does nothing here). Held weakly.
class VQAudioPlayerDelegate {
public:
    virtual ~VQAudioPlayerDelegate() = default;
    // The start seek (or a later seek) has finished.
    virtual void audioPlayerIsReadyToPlay(const std::shared_ptr<VQAudioPlayer>&) {}
    // play is about to start a ready player.
    virtual void willStartPlayingAudioPlayer(const std::shared_ptr<VQAudioPlayer>&) {}
    // The rate became greater than 0.
    virtual void didStartPlayingAudioPlayer(const std::shared_ptr<VQAudioPlayer>&) {}
    // Playback passed the time of an active marker.
    virtual void didFireMarkerForAudioPlayer(const std::shared_ptr<VQAudioPlayer>&) {}
    // A loop pass ended and the next began.
    virtual void didLoopAudioPlayer(const std::shared_ptr<VQAudioPlayer>&) {}
    // Every updateUserInterfaceInterval seconds of playback.
    virtual void updateUserInterfaceForAudioPlayer(const std::shared_ptr<VQAudioPlayer>&) {}
    // stop is about to stop a playing player.
    virtual void willStopPlayingAudioPlayer(const std::shared_ptr<VQAudioPlayer>&) {}
    // The rate fell to 0, or the sound reached its end; atEnd tells whether the out point was reached.
    virtual void didStopPlayingAudioPlayer(const std::shared_ptr<VQAudioPlayer>&, bool /*atEnd*/) {}
};

class VQAudioPlayer : public platform::Object {
public:
    using Markers = std::vector<std::shared_ptr<platform::Object>>;

    // A player of the file with the initial values; nothing is opened yet.
    static std::shared_ptr<VQAudioPlayer> audioPlayerWithURL(const platform::URL& url);
    VQAudioPlayer() = default;
    ~VQAudioPlayer() override;
    void initWithURL(const platform::URL& url);

    // ---- Playback ----

    // Opens the file and makes the platform player (nothing when it exists): a refused file is
    // logged and never becomes ready. Once open, the player seeks to the start position (the time
    // set before, else the in point) and then reports that it is ready.
    void prepare();
    // Starts a ready player; before it is ready, the request is kept and playback starts once it is.
    void play();
    // Toggles between paused and playing.
    void pause();
    void stop();
    // Stops and drops the platform player; prepare may be called again.
    void cleanup();

    // Seconds of the file. Before the player is ready only the start position is recorded.
    double currentTime() const;
    void setCurrentTime(double time);
    // loopedTime + currentTime.
    double cumulativeTime() const;
    // 0..1, played at volume ^ volumeGamma; 0 without a platform player.
    double volume() const;
    void setVolume(double volume);
    double rate() const;
    void setRate(double rate);

    // ---- Properties ----

    const platform::URL& url() const { return url_; }
    double inPoint() const;
    void setInPoint(double inPoint);
    double outPoint() const;
    // While a prepared player loops, the pass playing now (and every later one) ends at the new point.
    void setOutPoint(double outPoint);
    bool loops() const;
    // Read by prepare.
    void setLoops(bool loops);
    // Throws "VQAudioException" (and keeps the markers) when an object is no VQAudioMarker.
    Markers markers() const;
    void setMarkers(Markers markers);
    template <class T>
    void setMarkers(const std::vector<std::shared_ptr<T>>& markers) {
        setMarkers(Markers(markers.begin(), markers.end()));
    }
    std::shared_ptr<VQAudioPlayerDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<VQAudioPlayerDelegate>& delegate);
    double videoFrameRate() const;
    void setVideoFrameRate(double rate);
    double volumeGamma() const;
    void setVolumeGamma(double gamma);
    double updateUserInterfaceInterval() const;
    // Read by prepare.
    void setUpdateUserInterfaceInterval(double interval);
    double loopedTime() const;
    void setLoopedTime(double loopedTime);

    double duration() const;
    uint32_t bitDepth() const;
    bool isProtected() const { return false; }
    bool isReadyToPlay() const;
    bool isPlaying() const;
    bool isPaused() const;
    bool isStopped() const;
    bool didRequestToPlay() const;
    double requestedTime() const;
    double markerSuppressionTime() const;
    // The platform player while prepared.
    std::shared_ptr<platform::media::AudioPlayer> player() const;

private:
    using Report = std::function<void(VQAudioPlayerDelegate&, const std::shared_ptr<VQAudioPlayer>&)>;

    void openPrepared(std::shared_ptr<platform::media::AudioPlayer> player);
    void handle(const platform::media::AudioPlayer::Event& event);
    void becomeReady();
    void setReadyToPlay(bool ready);
    void didChangeRate(double rate);
    void playerItemDidReachEnd();
    void fireMarker(double time);
    void updateUserInterface();
    void updateAudioMarkerObserversLocked();
    void stopLocked();
    void playLocked();
    double currentTimeLocked() const;
    int64_t framesLocked(double seconds) const;
    // Relays a report to the delegate through the main queue (relayLocked: with mutex_ held).
    void relay(Report report);
    void relayLocked(Report report);
    // Calls the delegate now (on the main thread).
    void callDelegate(const Report& report);
    // A field read or written under the lock: the plain accessors.
    template <class T>
    T lockedValue(const T& field) const {
        std::lock_guard lock(mutex_);
        return field;
    }
    template <class T, class V>
    void setLockedValue(T& field, V&& value) {
        std::lock_guard lock(mutex_);
        field = std::forward<V>(value);
    }

    platform::URL url_;
    mutable std::mutex mutex_;
    std::shared_ptr<platform::media::AudioPlayer> player_;
    platform::RunLoop::TimerId timeObserverToken_ = 0;
    bool statusReady_ = false;  // the file is open and configured
    uint64_t pendingSeek_ = 0;  // the seek whose completion makes the player ready
    Markers markers_;
    bool didRequestToPlay_ = false;
    double requestedTime_ = -1;
    double markerSuppressionTime_ = -1;
    double duration_ = 0;
    bool readyToPlay_ = false;
    bool playing_ = false;
    bool paused_ = false;
    bool stopped_ = false;
    double inPoint_ = 0;
    double outPoint_ = 0;
    bool loops_ = false;
    bool loopsInEffect_ = false;  // loops with out > in, as prepared
    double videoFrameRate_ = 60;
    uint32_t bitDepth_ = 0;
    double volumeGamma_ = 1.6;
    double updateUserInterfaceInterval_ = 0.5;
    std::weak_ptr<VQAudioPlayerDelegate> delegate_;
    double loopedTime_ = 0;
    int sampleRate_ = 0;
};
