/*
 * Plays one sound through a platform player and keeps the playback state behind one mutex; methods
 * ending in Locked expect it to be held. Preparing opens the file away from the main thread, a
 * start seek follows on the main loop, and that seek's completion makes the player ready. A play
 * or a time asked for earlier is remembered until then. Events of the platform player return
 * through one handler, which updates the state and reports to the weakly held delegate: readiness,
 * starts, stops and loops are posted to the main loop, markers and interface updates are called
 * directly.
 */
#include <PVCore/engine/VQAudioPlayer.h>

#include <PVCore/model/PVBackgroundQueue.h>

#include <Platform/foundation/Exception.h>
#include <Platform/media/MediaError.h>
#include <VQFoundation/VQLog.h>

#include <cmath>
#include <limits>

const double kVQAudioDefaultVolumeGamma = 1.6;

namespace {

using platform::media::AudioPlayer;

// A marker report this close to the start of play or of a seek is swallowed once.
constexpr double kMarkerSuppressionWindow = 0.2;

// Whole milliseconds of a time, truncated toward zero and held to 32 bits.
int32_t wholeMilliseconds(double seconds) {
    const double ms = seconds * 1000;
    // Only NaN differs from itself. It would slip past both range tests, and converting it to an
    // integer is undefined.
    if (!(ms == ms)) return 0;
    if (ms >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (ms <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return int32_t(ms);
}

}  // namespace

std::shared_ptr<VQAudioPlayer> VQAudioPlayer::audioPlayerWithURL(const platform::URL& url) {
    auto player = platform::make<VQAudioPlayer>();
    player->initWithURL(url);
    return player;
}

void VQAudioPlayer::initWithURL(const platform::URL& url) {
    VQTrace(kVQLogDomainAudio, 3, "%s", __PRETTY_FUNCTION__);
    std::lock_guard lock(mutex_);
    url_ = url;
    volumeGamma_ = kVQAudioDefaultVolumeGamma;
}

VQAudioPlayer::~VQAudioPlayer() {
    VQTrace(kVQLogDomainAudio, 3, "%s", __PRETTY_FUNCTION__);
    // The last owner is gone by now, so the stop report inside is dropped, but the timer is still
    // cancelled and the platform player closed.
    cleanup();
}

// ---- Preparation ----

void VQAudioPlayer::prepare() {
    VQTrace(kVQLogDomainAudio, 3, "%s", __PRETTY_FUNCTION__);
    std::shared_ptr<AudioPlayer> player;
    {
        std::lock_guard lock(mutex_);
        // A set player_ marks preparation as begun, so a second call changes nothing until cleanup
        // clears it.
        if (player_) return;
        player_ = player = AudioPlayer::make();
        // Weak, because this object owns the player and the player keeps the listener; a strong
        // capture would keep both alive for good.
        std::weak_ptr<VQAudioPlayer> weak = std::static_pointer_cast<VQAudioPlayer>(shared_from_this());
        player->setListener([weak](const AudioPlayer::Event& event) {
            if (auto self = weak.lock()) self->handle(event);
        });
    }
    if (platform::RunLoop::isMainThread()) {
        // Opening probes the file: not on the main loop.
        auto self = std::static_pointer_cast<VQAudioPlayer>(shared_from_this());
        // The job holds self strongly, so the object outlives the opening. On the main thread
        // prepare therefore returns before the file is open; on another thread it returns after.
        PVBackgroundQueue::dispatchAsync([self, player] { self->openPrepared(player); });
    } else {
        openPrepared(player);
    }
}

// Opens without the mutex, so state can be read and cleanup can run meanwhile. Each later step
// first checks under the lock that player_ is still the player it opened.
void VQAudioPlayer::openPrepared(std::shared_ptr<AudioPlayer> player) {
    const std::string description = url_.description();
    if (player->open(url_.path()) != AudioPlayer::Status::ReadyToPlay) {
        {
            std::lock_guard lock(mutex_);
            if (player_ != player) return;  // cleaned up while opening: nothing to say
        }
        const auto error = player->error();
        const std::string reason = error ? error->localizedDescription() : "";
        if (error && error->code() == platform::media::MediaErrorNoAudio) {
            VQLog("Failed to load %s because it is %splayable!", description.c_str(), "not ");
            VQLog("Failed to load %s because it is %sprotected!", description.c_str(), "not ");
        } else {
            VQLog("Failed to load Key: %s", "playable");
        }
        VQLog("%s: %s", description.c_str(), reason.c_str());
        // After a failed opening player_ stays set and statusReady_ false, so no start seek
        // follows and play requests are only remembered. Another attempt needs cleanup before
        // prepare.
        return;
    }
    std::lock_guard lock(mutex_);
    // Compares the player rather than testing for null, since a cleanup followed by a new prepare
    // leaves a different one here.
    if (player_ != player) return;  // cleaned up meanwhile
    sampleRate_ = player->sampleRate();
    // 441000 frames at 44100 a second give 10 seconds; an unknown rate gives 0 instead of a
    // division by zero.
    duration_ = sampleRate_ > 0 ? double(player->durationFrames()) / sampleRate_ : 0;
    bitDepth_ = player->bitsPerSample();
    // A loop needs a stretch: with out <= in the file plays once to its end.
    const bool stretch = outPoint_ > inPoint_;
    // Decided once per opening. The handler and setOutPoint go by this value, not by loops_, which
    // may change later.
    loopsInEffect_ = loops_ && stretch;
    if (loops_ && !stretch)
        VQLog("%s: out point %f is not after in point %f; playing %s once to its end without looping",
              __PRETTY_FUNCTION__, outPoint_, inPoint_, description.c_str());
    // In point 2 and out point 5 at 44100 Hz give an end at frame 220500 and, when looping, a loop
    // start at frame 88200. The end also holds for a sound that does not loop.
    player->setEndTime(stretch ? framesLocked(outPoint_) : 0);
    player->setLoopStart(loopsInEffect_ ? std::optional<int64_t>(framesLocked(inPoint_)) : std::nullopt);
    updateAudioMarkerObserversLocked();
    // The interval is read here only, so a later change waits for the next opening. Zero, negative
    // and non-finite values make no timer.
    if (updateUserInterfaceInterval_ > 0 && std::isfinite(updateUserInterfaceInterval_)) {
        std::weak_ptr<VQAudioPlayer> weak = std::static_pointer_cast<VQAudioPlayer>(shared_from_this());
        timeObserverToken_ = platform::RunLoop::main().scheduleTimer(updateUserInterfaceInterval_, true, [weak] {
            if (auto self = weak.lock()) self->updateUserInterface();
        });
    }
    // From here on setMarkers, and setOutPoint while a loop is in effect, pass their values on to
    // the platform player as well as storing them.
    statusReady_ = true;
    std::weak_ptr<VQAudioPlayer> weak = std::static_pointer_cast<VQAudioPlayer>(shared_from_this());
    platform::RunLoop::main().post([weak] {
        if (auto self = weak.lock()) self->becomeReady();
    });
}

void VQAudioPlayer::becomeReady() {
    std::lock_guard lock(mutex_);
    // Cleanup may have run between the post and this call, and a seek already under way or done
    // must not be followed by a second start seek.
    if (!player_ || !statusReady_ || pendingSeek_ != 0 || readyToPlay_) return;
    // A negative requested time means none, so a request for 0 is honoured even when the in point
    // is later. Readiness waits for this seek's completion.
    const double start = requestedTime_ >= 0 ? requestedTime_ : inPoint_;
    pendingSeek_ = player_->seek(framesLocked(start));
}

void VQAudioPlayer::setReadyToPlay(bool ready) {
    bool startPlaying = false;
    {
        std::lock_guard lock(mutex_);
        readyToPlay_ = ready;
        if (!ready) return;
        startPlaying = didRequestToPlay_;
    }
    // Posted before play() posts its own report. Both calls take the mutex themselves, so they
    // stand outside the locked block.
    relay([](VQAudioPlayerDelegate& d, const auto& p) { d.audioPlayerIsReadyToPlay(p); });
    if (startPlaying) play();
}

// ---- Playback ----

void VQAudioPlayer::play() {
    std::lock_guard lock(mutex_);
    playLocked();
}

void VQAudioPlayer::playLocked() {
    if (!player_) return;
    if (!readyToPlay_) {
        // Kept until the start seek, or a later one, completes; setReadyToPlay then calls play().
        didRequestToPlay_ = true;
        return;
    }
    relayLocked([](VQAudioPlayerDelegate& d, const auto& p) { d.willStartPlayingAudioPlayer(p); });
    player_->setRate(1);
    playing_ = true;
    paused_ = false;
    stopped_ = false;
    didRequestToPlay_ = false;
    requestedTime_ = -1;
    // Marks the starting position, so that a marker right at it is swallowed once by fireMarker.
    markerSuppressionTime_ = currentTimeLocked();
}

void VQAudioPlayer::pause() {
    std::lock_guard lock(mutex_);
    if (!player_) return;
    // Works as a toggle: a playing sound is paused, and in any other state the call sets the rate
    // to 1 without a will-start report.
    if (playing_ && !paused_) {
        player_->setRate(0);
        // Set under the same lock as the rate change. When the rate report arrives, didChangeRate
        // clears playing_ and sees from this flag that the sound is paused, not stopped.
        paused_ = true;
        return;
    }
    player_->setRate(1);
    playing_ = true;
    paused_ = false;
    stopped_ = false;
}

void VQAudioPlayer::stop() {
    std::lock_guard lock(mutex_);
    stopLocked();
}

void VQAudioPlayer::stopLocked() {
    // Once a pause has been reported playing_ is false, so stopping then changes the flags without
    // a will-stop report. The position is left where it is.
    if (playing_) {
        relayLocked([](VQAudioPlayerDelegate& d, const auto& p) { d.willStopPlayingAudioPlayer(p); });
        if (player_) player_->setRate(0);
    }
    playing_ = false;
    paused_ = false;
    stopped_ = true;
}

void VQAudioPlayer::cleanup() {
    VQTrace(kVQLogDomainAudio, 3, "%s", __PRETTY_FUNCTION__);
    std::shared_ptr<AudioPlayer> player;
    {
        std::lock_guard lock(mutex_);
        if (!player_) return;
        stopLocked();
        readyToPlay_ = false;
        if (timeObserverToken_) platform::RunLoop::main().cancelTimer(timeObserverToken_);
        timeObserverToken_ = 0;
        statusReady_ = false;
        pendingSeek_ = 0;
        // Emptying player_ under the lock makes an opening still in progress give up at its next
        // check. The player is closed after the lock is released. URL, points, loops and markers
        // are kept, so prepare can run again.
        player = std::move(player_);
    }
    player->close();
}

// ---- Time, volume, rate ----

int64_t VQAudioPlayer::framesLocked(double seconds) const {
    // Unusable times, negative ones and an unknown sample rate all count as the first frame.
    if (!std::isfinite(seconds) || seconds <= 0 || sampleRate_ <= 0) return 0;
    const double frames = std::round(seconds * sampleRate_);
    // The cap lies just under the largest int64_t; converting a larger double would be undefined.
    return frames >= 9e18 ? int64_t(9e18) : int64_t(frames);
}

double VQAudioPlayer::currentTimeLocked() const {
    if (!player_ || sampleRate_ <= 0) return 0;
    const double time = player_->currentFrame() / sampleRate_;
    return std::isnan(time) ? 0 : time;
}

double VQAudioPlayer::currentTime() const {
    std::lock_guard lock(mutex_);
    return currentTimeLocked();
}

void VQAudioPlayer::setCurrentTime(double time) {
    std::lock_guard lock(mutex_);
    // Nothing can be sought yet, so the time is kept for becomeReady to use as the start.
    if (!player_ || !statusReady_) {
        requestedTime_ = time;
        return;
    }
    if (!readyToPlay_ && pendingSeek_ == 0) {
        // Open, but the start seek is still to be asked for: it goes there.
        requestedTime_ = time;
        return;
    }
    // Set before the comparison below, so that even a seek to the present position swallows a
    // marker close to it.
    markerSuppressionTime_ = time;
    if (time == currentTimeLocked()) return;
    // Not ready until this seek completes, after which the delegate gets a new ready report. The
    // new pendingSeek_ replaces an earlier one, whose completion is then ignored.
    readyToPlay_ = false;
    pendingSeek_ = player_->seek(framesLocked(time));
}

double VQAudioPlayer::cumulativeTime() const {
    std::lock_guard lock(mutex_);
    // The position counts from the start of the file, not from the in point: with in 2 and out 5,
    // two loops add 6, and at position 3 the result is 9.
    return loopedTime_ + currentTimeLocked();
}

double VQAudioPlayer::volume() const {
    std::lock_guard lock(mutex_);
    if (!player_) return 0;
    // The inverse of setVolume's curve, so a volume reads back as it was set, within float
    // precision, while the gamma is unchanged.
    return std::pow(double(player_->gain()), 1.0 / volumeGamma_);
}

void VQAudioPlayer::setVolume(double volume) {
    std::lock_guard lock(mutex_);
    if (!player_) return;
    // With the default gamma a volume of 0.5 becomes a gain of about 0.33. Negative volumes are
    // held at 0 because a fractional power of a negative number is NaN.
    player_->setGain(float(std::pow(std::max(volume, 0.0), volumeGamma_)));
}

double VQAudioPlayer::rate() const {
    std::lock_guard lock(mutex_);
    return player_ ? double(float(player_->rate())) : 0;
}

void VQAudioPlayer::setRate(double rate) {
    std::lock_guard lock(mutex_);
    if (player_) player_->setRate(double(float(rate)));
}

// ---- Properties ----

double VQAudioPlayer::inPoint() const { return lockedValue(inPoint_); }

void VQAudioPlayer::setInPoint(double inPoint) { setLockedValue(inPoint_, inPoint); }

double VQAudioPlayer::outPoint() const { return lockedValue(outPoint_); }

void VQAudioPlayer::setOutPoint(double outPoint) {
    std::lock_guard lock(mutex_);
    outPoint_ = outPoint;
    // Without a loop in effect the new out point is only stored, and the platform player gets it
    // at the next opening.
    if (!player_ || !statusReady_ || !loopsInEffect_) return;
    if (outPoint > inPoint_)
        player_->setEndTime(framesLocked(outPoint));
    else
        VQLog("%s: out point %f is not after in point %f; the loop keeps its end", __PRETTY_FUNCTION__, outPoint,
              inPoint_);
}

bool VQAudioPlayer::loops() const { return lockedValue(loops_); }

// Only stored: whether the sound loops is settled when the file is opened.
void VQAudioPlayer::setLoops(bool loops) { setLockedValue(loops_, loops); }

VQAudioPlayer::Markers VQAudioPlayer::markers() const { return lockedValue(markers_); }

void VQAudioPlayer::setMarkers(Markers markers) {
    // The whole list is checked before anything is stored, so a wrong or null entry throws and
    // leaves the old markers in force.
    for (const auto& marker : markers) {
        if (!dynamic_cast<const VQAudioMarker*>(marker.get()))
            throw platform::Exception("VQAudioException", "Audiomarkers do not conform to the VQAudioMarker protocol");
    }
    std::lock_guard lock(mutex_);
    markers_ = std::move(markers);
    if (player_ && statusReady_) updateAudioMarkerObserversLocked();
}

void VQAudioPlayer::updateAudioMarkerObserversLocked() {
    std::vector<int64_t> frames;
    for (const auto& object : markers_) {
        const auto* marker = dynamic_cast<const VQAudioMarker*>(object.get());
        // Times and active flags are read at this moment. A marker changed afterwards counts from
        // the next setMarkers or opening.
        if (marker && marker->active()) frames.push_back(framesLocked(marker->time()));
    }
    player_->setBoundaryTimes(std::move(frames));
}

std::shared_ptr<VQAudioPlayerDelegate> VQAudioPlayer::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void VQAudioPlayer::setDelegate(const std::shared_ptr<VQAudioPlayerDelegate>& delegate) {
    setLockedValue(delegate_, delegate);
}

double VQAudioPlayer::videoFrameRate() const { return lockedValue(videoFrameRate_); }

void VQAudioPlayer::setVideoFrameRate(double rate) { setLockedValue(videoFrameRate_, rate); }

double VQAudioPlayer::volumeGamma() const { return lockedValue(volumeGamma_); }

void VQAudioPlayer::setVolumeGamma(double gamma) { setLockedValue(volumeGamma_, gamma); }

double VQAudioPlayer::updateUserInterfaceInterval() const { return lockedValue(updateUserInterfaceInterval_); }

void VQAudioPlayer::setUpdateUserInterfaceInterval(double interval) {
    setLockedValue(updateUserInterfaceInterval_, interval);
}

double VQAudioPlayer::loopedTime() const { return lockedValue(loopedTime_); }

void VQAudioPlayer::setLoopedTime(double loopedTime) { setLockedValue(loopedTime_, loopedTime); }

double VQAudioPlayer::duration() const { return lockedValue(duration_); }

uint32_t VQAudioPlayer::bitDepth() const { return lockedValue(bitDepth_); }

bool VQAudioPlayer::isReadyToPlay() const { return lockedValue(readyToPlay_); }

bool VQAudioPlayer::isPlaying() const { return lockedValue(playing_); }

bool VQAudioPlayer::isPaused() const { return lockedValue(paused_); }

bool VQAudioPlayer::isStopped() const { return lockedValue(stopped_); }

bool VQAudioPlayer::didRequestToPlay() const { return lockedValue(didRequestToPlay_); }

double VQAudioPlayer::requestedTime() const { return lockedValue(requestedTime_); }

double VQAudioPlayer::markerSuppressionTime() const { return lockedValue(markerSuppressionTime_); }

std::shared_ptr<AudioPlayer> VQAudioPlayer::player() const { return lockedValue(player_); }

// ---- Reports of the platform player (main thread) ----

void VQAudioPlayer::handle(const AudioPlayer::Event& event) {
    using Kind = AudioPlayer::Event::Kind;
    switch (event.kind) {
    case Kind::StatusChanged: break;  // opening is followed by openPrepared
    case Kind::SeekCompleted: {
        bool mine;
        {
            std::lock_guard lock(mutex_);
            // Completions of replaced seeks, or of one cleared by cleanup, do not match and must
            // not make the player ready.
            mine = event.seek == pendingSeek_ && pendingSeek_ != 0;
            if (mine) pendingSeek_ = 0;
        }
        if (mine) setReadyToPlay(true);
        break;
    }
    case Kind::RateChanged: didChangeRate(event.rate); break;
    case Kind::Looped: {
        {
            std::lock_guard lock(mutex_);
            if (!loopsInEffect_) return;
            // One pass of the loop: in 2 and out 5 add 3 seconds.
            loopedTime_ += outPoint_ - inPoint_;
        }
        relay([](VQAudioPlayerDelegate& d, const auto& p) { d.didLoopAudioPlayer(p); });
        break;
    }
    case Kind::BoundaryReached: {
        double time;
        {
            std::lock_guard lock(mutex_);
            time = sampleRate_ > 0 ? double(event.frame) / sampleRate_ : 0;
        }
        fireMarker(time);
        break;
    }
    case Kind::ReachedEnd: playerItemDidReachEnd(); break;
    }
}

void VQAudioPlayer::didChangeRate(double rate) {
    bool atEnd = false;
    {
        std::lock_guard lock(mutex_);
        if (rate > 0) {
            playing_ = true;
            paused_ = false;
            stopped_ = false;
        } else {
            playing_ = false;
            // A rate of 0 after pause() leaves the sound paused; otherwise it is stopped.
            stopped_ = !paused_;
            // Without a stretch (out <= in) the sound plays to the file's end: that is its out point.
            const double out = outPoint_ > inPoint_ ? outPoint_ : duration_;
            // Compared in whole milliseconds to absorb small differences: a position of 4.9996
            // counts as the end for an out point of 4.9999, as both give 4999, but 4.9989 gives
            // 4998 and does not.
            atEnd = wholeMilliseconds(currentTimeLocked()) >= wholeMilliseconds(out);
        }
    }
    if (rate > 0)
        relay([](VQAudioPlayerDelegate& d, const auto& p) { d.didStartPlayingAudioPlayer(p); });
    else
        relay([atEnd](VQAudioPlayerDelegate& d, const auto& p) { d.didStopPlayingAudioPlayer(p, atEnd); });
}

void VQAudioPlayer::playerItemDidReachEnd() {
    {
        std::lock_guard lock(mutex_);
        // With a loop in effect the end is no stop, and passes are counted by the Looped event
        // instead.
        if (loopsInEffect_) return;
        playing_ = false;
        paused_ = false;
        stopped_ = true;
    }
    relay([](VQAudioPlayerDelegate& d, const auto& p) { d.didStopPlayingAudioPlayer(p, true); });
}

void VQAudioPlayer::fireMarker(double time) {
    {
        std::lock_guard lock(mutex_);
        // The marker's sample is playing now: its time is the player's time.
        if (std::abs(markerSuppressionTime_ - time) <= kMarkerSuppressionWindow) {
            // After a start at 3.0 a marker at 3.1 is swallowed and one at 3.15 then fires. Marker
            // times are never negative, so -1 lies outside the window of all of them.
            markerSuppressionTime_ = -1;
            return;
        }
    }
    VQTrace(kVQLogDomainAudio, 4, "%s at %f", __PRETTY_FUNCTION__, time);
    callDelegate([](VQAudioPlayerDelegate& d, const auto& p) { d.didFireMarkerForAudioPlayer(p); });
}

void VQAudioPlayer::updateUserInterface() {
    {
        std::lock_guard lock(mutex_);
        // The timer keeps running through pauses and stops, so the state is tested at each tick.
        if (!playing_ || paused_) return;
    }
    callDelegate([](VQAudioPlayerDelegate& d, const auto& p) { d.updateUserInterfaceForAudioPlayer(p); });
}

// ---- Delegate ----

void VQAudioPlayer::relay(Report report) {
    std::lock_guard lock(mutex_);
    relayLocked(std::move(report));
}

void VQAudioPlayer::relayLocked(Report report) {
    auto self = std::static_pointer_cast<VQAudioPlayer>(weak_from_this().lock());
    if (!self) return;  // going away: nothing more is reported
    // The job keeps this object alive until it has run and carries the delegate set at this
    // moment; one set later does not get this report. Posting also keeps delegate code from
    // running under the mutex.
    platform::RunLoop::main().post([self, delegate = delegate_, report = std::move(report)] {
        if (auto target = delegate.lock()) report(*target, self);
    });
}

void VQAudioPlayer::callDelegate(const Report& report) {
    std::shared_ptr<VQAudioPlayerDelegate> target;
    {
        std::lock_guard lock(mutex_);
        target = delegate_.lock();
    }
    auto self = std::static_pointer_cast<VQAudioPlayer>(weak_from_this().lock());
    // Called after the mutex is released, so the delegate may call back into this player.
    if (target && self) report(*target, self);
}
