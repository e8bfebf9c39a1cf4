/*
 * Drives one VQAudioPlayer on behalf of a model audio item. load sets a player up in a local
 * variable and publishes it in audioPlayer_ only when it is prepared and muted. The transport and
 * timing methods each take their own shared pointer to it, so an unload on another thread cannot
 * destroy it in the middle of a call. Without a player the time getters give 0, while startAtTime
 * and stop still keep the base item's start time. Marker reports travel the other way, from the
 * player through PlayerDelegate to the engine.
 */
#include <PVCore/engine/PVEngineAudioItem.h>

#include <PVCore/document/PVFileRef.h>
#include <PVCore/engine/PVPlaybackEngine.h>
#include <PVCore/engine/VQAudioPlayer.h>
#include <PVCore/items/PVAudioItem.h>
#include <PVCore/render/PVEngineAudioTransition.h>

#include <Platform/foundation/Types.h>

#include <VQFoundation/VQLog.h>

namespace {

// Rounds to whole thousandths so that tiny volume changes compare equal: 0.5 and 0.5004 both give
// 500, 0.5006 gives 501. The base item's initial volume of -1 gives -999, so a first volume of 0
// still counts as a change.
long thousandths(double value) {
    return long(value * 1000.0 + 0.5);
}

}  // namespace

// Holds the engine weakly, so the relay does not keep it alive; a marker that fires after the
// engine has gone is dropped.
class PVEngineAudioItem::PlayerDelegate : public VQAudioPlayerDelegate {
public:
    explicit PlayerDelegate(std::weak_ptr<PVPlaybackEngine> engine) : engine_(std::move(engine)) {}
    void didFireMarkerForAudioPlayer(const std::shared_ptr<VQAudioPlayer>& player) override {
        if (std::shared_ptr<PVPlaybackEngine> engine = engine_.lock()) engine->didFireMarkerForAudioPlayer(player.get());
    }

private:
    const std::weak_ptr<PVPlaybackEngine> engine_;
};

// The envelope is read from the member audioItem_, since the parameter has been moved from by
// then; audioItem_ must therefore stay declared before volumeEnvelope_. The setDelegate call finds
// no player yet and only stores the relay that load hands over later.
PVEngineAudioItem::PVEngineAudioItem(std::shared_ptr<PVAudioItem> audioItem, TransitionPtr incomingTransition,
                                     TransitionPtr outgoingTransition, double frameRate,
                                     std::weak_ptr<PVPlaybackEngine> delegate, std::optional<std::string> audioDevice)
    : PVEngineGenericItem(0.0),
      audioItem_(std::move(audioItem)),
      incomingAudioTransition_(incomingTransition ? std::move(incomingTransition)
                                                  : PVEngineAudioTransition::flatTransition()),
      outgoingAudioTransition_(outgoingTransition ? std::move(outgoingTransition)
                                                  : PVEngineAudioTransition::flatTransition()),
      volumeEnvelope_(audioItem_ ? audioItem_->volumeEnvelope() : nullptr),
      videoFrameRate_(frameRate),
      audioDevice_(std::move(audioDevice)) {
    setThreadSafe(false);
    setDelegate(std::move(delegate));
}

// Reached with a player only if the item goes without an unload. The player may outlive the item
// through another shared pointer, so it is detached from the relay first.
PVEngineAudioItem::~PVEngineAudioItem() {
    if (std::shared_ptr<VQAudioPlayer> player = audioPlayer()) player->setDelegate(nullptr);
}

// An expired engine gives a null relay, which also detaches a loaded player. The relay is stored
// in playerDelegate_ before the player gets it, because the player's weak hold would not keep it
// alive.
void PVEngineAudioItem::setDelegate(std::weak_ptr<PVPlaybackEngine> delegate) {
    std::shared_ptr<VQAudioPlayerDelegate> relay;
    if (!delegate.expired()) relay = std::make_shared<PlayerDelegate>(delegate);
    delegate_.store(std::move(delegate));
    playerDelegate_.store(relay);
    if (std::shared_ptr<VQAudioPlayer> player = audioPlayer()) player->setDelegate(relay);
}

void PVEngineAudioItem::load() {
    std::shared_ptr<PVFileRef> fileRef = audioItem_ ? audioItem_->fileRef() : nullptr;
    willLoad();
    if (fileRef && !fileRef->fileExists()) {
        VQLog("%s File %s not found", __PRETTY_FUNCTION__, fileRef->originalURL().path().c_str());
        didFailToLoad("its file is missing");
        return;
    }
    if (!fileRef || fileRef->path().empty()) {
        didFailToLoad("it has no file");
        return;
    }
    std::shared_ptr<VQAudioPlayer> player = VQAudioPlayer::audioPlayerWithURL(fileRef->url());
    if (!player) {
        VQLog("%s Failed to create VQAudioPlayer", __PRETTY_FUNCTION__);
        didFailToLoad("no audio player could be made");
        return;
    }
    // A file reference can only have come from audioItem_, so the model item is not null from here
    // on.
    player->setInPoint(audioItem_->inPoint());
    player->setOutPoint(audioItem_->outPoint());
    player->setCurrentTime(startPosition());
    player->setLoops(audioItem_->loops());
    if (PVAudioMarkers markers = audioItem_->markers()) player->setMarkers(*markers);
    player->setDelegate(playerDelegate_.load());
    player->setVideoFrameRate(videoFrameRate_);
    // Off the main thread the player opens the file now: a refusal is known when prepare returns.
    player->prepare();
    std::shared_ptr<platform::media::AudioPlayer> platformPlayer = player->player();
    if (!platformPlayer || platformPlayer->status() == platform::media::AudioPlayer::Status::Failed) {
        // This player was not published, so unload could not find it; it has to be cleaned up
        // here.
        player->cleanup();
        didFailToLoad("the audio player refused its file");
        return;
    }
    // Silent until the engine gives it its first volume: the frame that starts the item sets the
    // volumes only after drawing, and at the player's own full gain a sound would burst out for
    // that while (the start of a fade-in above all).
    player->setVolume(0);
    // Published last: until this store audioPlayer() is null, so other threads cannot play or
    // adjust a player that is half set up.
    audioPlayer_.store(player);
    didLoad();
}

void PVEngineAudioItem::unload() {
    willUnload();
    // The exchange hands the player to one caller only, so a second unload finds null and does not
    // clean up twice. The delegate goes first so that the cleanup cannot report to the engine
    // through it.
    if (std::shared_ptr<VQAudioPlayer> player = audioPlayer_.exchange(nullptr)) {
        player->setDelegate(nullptr);
        player->cleanup();
    }
    didUnload();
}

void PVEngineAudioItem::startAtTime(double time) {
    if (std::shared_ptr<VQAudioPlayer> player = audioPlayer()) player->play();
    didStartAtTime(time);
}

void PVEngineAudioItem::pause() {
    if (std::shared_ptr<VQAudioPlayer> player = audioPlayer()) player->pause();
}

void PVEngineAudioItem::stop() {
    if (std::shared_ptr<VQAudioPlayer> player = audioPlayer()) player->stop();
    didStop();
}

// The remembered volume and the player's own are compared separately. A freshly loaded player is
// at 0 even when the item already remembers 0.8, so a repeated 0.8 must still reach it. A volume
// held back because the item is not ready or is unloading is not lost: the player's value still
// differs, so a later call with it tries again.
void PVEngineAudioItem::setCurrentVolume(double volume) {
    if (thousandths(volume) != thousandths(currentVolume())) PVEngineGenericItem::setCurrentVolume(volume);
    std::shared_ptr<VQAudioPlayer> player = audioPlayer();
    if (!player || thousandths(volume) == thousandths(player->volume())) return;
    if (!isLoaded() || isUnloading()) return;
    player->setVolume(volume);
}

double PVEngineAudioItem::position() const {
    std::shared_ptr<VQAudioPlayer> player = audioPlayer();
    return player ? player->currentTime() : 0.0;
}

void PVEngineAudioItem::setPosition(double seconds) {
    if (std::shared_ptr<VQAudioPlayer> player = audioPlayer()) player->setCurrentTime(seconds);
}

double PVEngineAudioItem::loopedTime() const {
    std::shared_ptr<VQAudioPlayer> player = audioPlayer();
    return player ? player->loopedTime() : 0.0;
}

void PVEngineAudioItem::setLoopedTime(double seconds) {
    if (std::shared_ptr<VQAudioPlayer> player = audioPlayer()) player->setLoopedTime(seconds);
}

double PVEngineAudioItem::mediaDuration() const {
    std::shared_ptr<VQAudioPlayer> player = audioPlayer();
    return player ? player->duration() : 0.0;
}

bool PVEngineAudioItem::isPlaying() const {
    std::shared_ptr<VQAudioPlayer> player = audioPlayer();
    return player && player->isPlaying();
}

// This getter and the model getters below ask the model item at each call, so they follow its
// edits, whereas the player receives its points, loops and markers in load.
std::string PVEngineAudioItem::filePath() const {
    std::shared_ptr<PVFileRef> fileRef = audioItem_ ? audioItem_->fileRef() : nullptr;
    return fileRef ? fileRef->path() : std::string();
}

long PVEngineAudioItem::slideIndex() const {
    unsigned long first = platform::NotFound;
    if (audioItem_) audioItem_->getFirstSlideIndex(&first, nullptr);
    // The index starts as NotFound and keeps that value without a model item, so both cases come
    // out as -1.
    return first >= (unsigned long)platform::NotFound ? -1 : long(first);
}

long PVEngineAudioItem::length() const {
    return audioItem_ ? long(audioItem_->length()) : 0;
}

double PVEngineAudioItem::inPoint() const {
    return audioItem_ ? audioItem_->inPoint() : 0.0;
}

double PVEngineAudioItem::outPoint() const {
    return audioItem_ ? audioItem_->outPoint() : 0.0;
}

bool PVEngineAudioItem::loops() const {
    return audioItem_ && audioItem_->loops();
}

double PVEngineAudioItem::volume() const {
    return audioItem_ ? audioItem_->volume() : 0.0;
}

// With first slide 2 and length 3 the span is slides 2 to 4. A length of 0 contains no slide, as
// the upper bound falls below the first.
bool PVEngineAudioItem::isSlideIndexInLifetime(long index) const {
    long first = slideIndex();
    return first >= 0 && index >= first && index <= first + length() - 1;
}

bool PVEngineAudioItem::duckingEnabled() const {
    return audioItem_ && audioItem_->duckingEnabled();
}

double PVEngineAudioItem::duckingFactor() const {
    return audioItem_ ? audioItem_->duckingFactor() : 0.0;
}

double PVEngineAudioItem::duckingPriority() const {
    return audioItem_ ? double(audioItem_->tag()) : 0.0;
}

bool PVEngineAudioItem::isLoaded() const {
    if (audioItem_ && audioItem_->tag() == PVAudioTrackNarration && !audioItem_->fileRef()) return true;
    std::shared_ptr<VQAudioPlayer> player = audioPlayer();
    return player && player->isReadyToPlay();
}
