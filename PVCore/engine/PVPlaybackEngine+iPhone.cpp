// PVPlaybackEngine(iPhone): what the engine tells a connected phone remote and how it carries out
// the phone's commands. Every public operation posts its underscored step to the main queue and
// returns; the steps run there in the order asked, and only while the engine still exists.
#include <PVCore/engine/PVPlaybackEngine.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVImageIO.h>
#include <PVCore/items/PVSlide.h>
#include <VQFoundation/VQLog.h>

#include <Platform/foundation/DispatchQueue.h>
#include <Platform/text/AttributedString.h>

#include <algorithm>
#include <cmath>

using platform::Data;
using platform::Dictionary;
using platform::Value;

namespace {

// The command goes in as an unsigned long under "command", the key that
// _iPhoneSendDidPassCheckPoint also writes, so that every message built here names its command in
// the same way.
Dictionary commandMessage(PVPhoneRemoteCommand command) {
    Dictionary message;
    message.set("command", Value(static_cast<unsigned long>(command)));
    return message;
}

}  // namespace

// The posted block holds the engine weakly, so a waiting step does not keep it alive. Once locked,
// the strong reference lasts until the step returns, so the engine cannot go away halfway through
// it.
void PVPlaybackEngine::performOnMainThread(std::function<void(PVPlaybackEngine&)> step) {
    platform::DispatchQueue::main()->async([weak = weakSelf(), step = std::move(step)] {
        if (std::shared_ptr<PVPlaybackEngine> engine = weak.lock()) step(*engine);
    });
}

// Sets the four values even for a null slide, with empty notes, an empty image, duration 0 and
// index 0. _iPhoneSendUpcomingSlideData reads "index" back without a check and relies on this.
Dictionary PVPlaybackEngine::iPhoneUpcomingSlideMessage(const std::shared_ptr<PVSlide>& slide) {
    Dictionary message = commandMessage(PVPhoneRemoteCommandUpcomingSlide);
    std::string notes;
    Data image;
    double duration = 0;
    unsigned long index = 0;
    if (slide) {
        if (auto text = slide->notes()) notes = text->string();
        image = PVImageIO::dataFromImage(slide->preview(), false);
        duration = slide->duration();
        // A slide that reports NotFound as its index is sent as 0, not as that marker value.
        if (const unsigned long own = slide->index(); own != platform::NotFound) index = own;
    }
    message.set("notes", Value(std::move(notes)));
    message.set("image", Value(std::move(image)));
    message.set("duration", Value(duration));
    message.set("index", Value(index));
    return message;
}

// Waiting takes precedence over paused: until the first check point may be passed, the paused flag
// is not looked at.
PVPhoneRemoteEngineState PVPlaybackEngine::iPhoneEngineState() const {
    std::lock_guard lock(engineLock_);
    if (!canPassFirstCheckPoint_) return PVPhoneRemoteEngineStateWaiting;
    return paused_ ? PVPhoneRemoteEngineStatePaused : PVPhoneRemoteEngineStatePlaying;
}

void PVPlaybackEngine::prepareDictionaryAndSend(const Dictionary& message) {
    // The document does the sending; without one the message is dropped silently.
    if (std::shared_ptr<PVDocument> document = this->document()) document->iPhoneSendDataWithDictionary(message);
}

// ---- Sending ----

void PVPlaybackEngine::iPhoneSendUpcomingSlideData(const std::shared_ptr<PVSlide>& slide) {
    performOnMainThread([slide](PVPlaybackEngine& engine) { engine._iPhoneSendUpcomingSlideData(slide); });
}

void PVPlaybackEngine::iPhoneSendDidPassCheckPointAtIndex(long index, double runningTime) {
    // The values are packed before posting, so the phone gets the running time as it was at the
    // check point, not as it is when the main queue gets round to sending.
    Dictionary values;
    values.set("index", Value(index));
    values.set("runningTime", Value(runningTime));
    performOnMainThread([values = std::move(values)](PVPlaybackEngine& engine) {
        engine._iPhoneSendDidPassCheckPoint(values);
    });
}

void PVPlaybackEngine::iPhoneSendPlay() {
    performOnMainThread([](PVPlaybackEngine& engine) { engine._iPhoneSendPlay(); });
}

void PVPlaybackEngine::iPhoneSendPause() {
    performOnMainThread([](PVPlaybackEngine& engine) { engine._iPhoneSendPause(); });
}

void PVPlaybackEngine::iPhoneSendStop() {
    performOnMainThread([](PVPlaybackEngine& engine) { engine._iPhoneSendStop(); });
}

void PVPlaybackEngine::iPhoneSendMasterVolume(double volume) {
    performOnMainThread([volume](PVPlaybackEngine& engine) { engine._iPhoneSendMasterVolume(volume); });
}

// Runs on the main queue, so the slide's notes, preview and duration are read at sending time, not
// when the public method was called.
void PVPlaybackEngine::_iPhoneSendUpcomingSlideData(const std::shared_ptr<PVSlide>& slide) {
    Dictionary message = iPhoneUpcomingSlideMessage(slide);
    VQTrace(kVQLogDomainPlayback, 4, "%s index=%lu", __PRETTY_FUNCTION__,
            static_cast<unsigned long>(message.find("index")->integerValue()));
    prepareDictionaryAndSend(message);
}

void PVPlaybackEngine::_iPhoneSendDidPassCheckPoint(const Dictionary& values) {
    // Works on a copy, because the caller's dictionary is const and still lacks the command.
    Dictionary message = values;
    message.set("command", Value(static_cast<unsigned long>(PVPhoneRemoteCommandPassedCheckpoint)));
    const Value* index = values.find("index");
    VQTrace(kVQLogDomainPlayback, 4, "%s index=%d", __PRETTY_FUNCTION__, index ? int(index->integerValue()) : 0);
    prepareDictionaryAndSend(message);
}

void PVPlaybackEngine::_iPhoneSendPlay() {
    prepareDictionaryAndSend(commandMessage(PVPhoneRemoteCommandPlay));
}

void PVPlaybackEngine::_iPhoneSendPause() {
    prepareDictionaryAndSend(commandMessage(PVPhoneRemoteCommandPause));
}

void PVPlaybackEngine::_iPhoneSendStop() {
    prepareDictionaryAndSend(commandMessage(PVPhoneRemoteCommandStop));
}

void PVPlaybackEngine::_iPhoneSendMasterVolume(double volume) {
    Dictionary message = commandMessage(PVPhoneRemoteCommandVolume);
    message.set("volume", Value(volume));
    prepareDictionaryAndSend(message);
}

// ---- Receiving ----

void PVPlaybackEngine::iPhoneReceivePlay() {
    performOnMainThread([](PVPlaybackEngine& engine) { engine._iPhoneReceivePlay(); });
}

void PVPlaybackEngine::iPhoneReceivePause() {
    performOnMainThread([](PVPlaybackEngine& engine) { engine._iPhoneReceivePause(); });
}

void PVPlaybackEngine::iPhoneReceiveStop() {
    performOnMainThread([](PVPlaybackEngine& engine) { engine._iPhoneReceiveStop(); });
}

void PVPlaybackEngine::iPhoneReceiveJumpToNextSlide() {
    performOnMainThread([](PVPlaybackEngine& engine) { engine._iPhoneReceiveJumpToNextSlide(); });
}

void PVPlaybackEngine::iPhoneReceiveJumpToSlideAtIndex(double index) {
    performOnMainThread([index](PVPlaybackEngine& engine) { engine._iPhoneReceiveJumpToSlideAtIndex(index); });
}

void PVPlaybackEngine::iPhoneReceiveMasterVolume(double volume) {
    performOnMainThread([volume](PVPlaybackEngine& engine) { engine._iPhoneReceiveMasterVolume(volume); });
}

void PVPlaybackEngine::_iPhoneReceivePlay() {
    std::lock_guard lock(engineLock_);
    // Play from the phone also releases a show that is waiting at its first check point, whether
    // or not it is paused.
    canPassFirstCheckPoint_ = true;
    // pause() is a toggle, so it may be called here only while paused; otherwise Play would stop a
    // running show. It locks again under the lock held here, so the engine lock has to be
    // recursive.
    if (paused_) pause();
}

void PVPlaybackEngine::_iPhoneReceivePause() {
    std::lock_guard lock(engineLock_);
    // The reverse check: a second Pause from the phone must not resume the show.
    if (!paused_) pause();
}

void PVPlaybackEngine::_iPhoneReceiveStop() {
    std::lock_guard lock(engineLock_);
    // Resumes first, because the engine's time stands still while paused: the fade-out that stop()
    // asks for would never reach its end, and the show would not finish.
    if (paused_) pause();
    stop();
}

void PVPlaybackEngine::_iPhoneReceiveJumpToNextSlide() {
    jumpToNextSlide();
}

void PVPlaybackEngine::_iPhoneReceiveJumpToSlideAtIndex(double index) {
    // Converting a NaN or an out-of-range double to long is undefined, so such values are turned
    // away before the cast below.
    if (!std::isfinite(index) || index < 0) {
        VQLog("Phone remote: refused a jump to slide %g", index);
        return;
    }
    // Past the last slide is the end of the show; clamping first keeps the conversion in range.
    jumpToSlide(static_cast<long>(std::min(index, double(slideCount()))));
}

void PVPlaybackEngine::_iPhoneReceiveMasterVolume(double volume) {
    storeMasterVolume(volume);
}
