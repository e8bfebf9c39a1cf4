/*
 * Links the document to a phone remote through the shared network controller. iPhoneRemotePrepare
 * makes the document the controller's delegate and publishes the service; received payloads then
 * arrive in controllerDidReceiveData, which decodes them and either answers through
 * iPhoneSendDataWithDictionary or forwards the command to the playback engine. The link is taken
 * down by iPhoneRemoteCleanup, reached from a disconnect or once a payload that ends the link has
 * been sent.
 */
#include <PVCore/document/PVDocument.h>

#include <PVCore/engine/PVPhoneRemoteMessage.h>
#include <PVCore/engine/PVPlaybackEngine.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/model/PVChapter.h>
#include <PVCore/model/PVSettings.h>
#include <VQFoundation/VQFoundation.h>
#include <VQFoundation/VQLog.h>

#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/UserDefaults.h>

namespace {

constexpr const char* kPhoneRemoteServiceType = "_pictorello._tcp.";
constexpr const char* kPinCodeKey = "PVPinCode";
constexpr size_t kMinimumPinCodeLength = 4;

using platform::Dictionary;
using platform::Value;

// Counts code points by skipping UTF-8 continuation bytes, which have the form 10xxxxxx. "é12" is
// four bytes but counts as 3, so it falls short of a minimum of four characters.
size_t characterCount(const std::string& utf8) {
    size_t count = 0;
    for (unsigned char byte : utf8) count += (byte & 0xC0) != 0x80;
    return count;
}

// The answer to the phone's PIN request: the digest of the configured code, which the phone
// compares with what its user typed. We compare nothing.
Dictionary pinCodeAnswer() {
    Dictionary answer;
    answer.set("command", Value(static_cast<unsigned long>(PVPhoneRemoteCommandPinCode)));
    const std::string code = platform::UserDefaults::standard().stringForKey(kPinCodeKey);
    // A code that is too short, the empty one included, still gets an answer, but one without the
    // "pincode" entry.
    if (characterCount(code) >= kMinimumPinCodeLength) answer.set("pincode", Value(md5(code)));
    return answer;
}

// The sign is tested before the cast, because -1 would become a huge unsigned index. An index past
// the end and an element that is not a PVSlide also give null.
std::shared_ptr<PVSlide> slideAt(const PVDocument& document, long index) {
    if (index < 0) return nullptr;
    return std::dynamic_pointer_cast<PVSlide>(document.objectInSlidesAtIndex(static_cast<unsigned long>(index)));
}

// The status the phone starts from: the engine's state and volume, the chapters, the slide in view
// (the first one while the show waits) and the stage size.
Dictionary statusAnswer(const PVDocument& document, const std::shared_ptr<PVPlaybackEngine>& engine) {
    Dictionary status;
    status.set("command", Value(static_cast<unsigned long>(PVPhoneRemoteCommandStatus)));
    // Without an engine the phone is told that the show is waiting, and the index below stays 0.
    const PVPhoneRemoteEngineState state = engine ? engine->iPhoneEngineState() : PVPhoneRemoteEngineStateWaiting;
    status.set("engineState", Value(static_cast<unsigned long>(state)));
    status.set("volume", Value(PVPlaybackEngine::masterVolume()));
    platform::Array chapters;
    // The chapters come from the document the engine is showing, while notes, image and stage size
    // come from the document passed in. With no engine or no chapters the entry is still sent, as
    // an empty array.
    if (std::shared_ptr<PVDocument> shown = engine ? engine->document() : nullptr)
        if (auto list = shown->chapters())
            for (const auto& chapter : *list) chapters.push_back(chapter->plist());
    status.set("chapters", Value(std::move(chapters)));
    long index = 0;
    if (engine) index = state == PVPhoneRemoteEngineStateWaiting ? engine->firstIndex() : engine->incomingSlideIndex();
    Dictionary slide = PVPlaybackEngine::iPhoneUpcomingSlideMessage(slideAt(document, index));
    // Both lookups are dereferenced untested, so the upcoming-slide message must hold "notes" and
    // "image" even when slideAt gave null.
    status.set("notes", *slide.find("notes"));
    status.set("image", *slide.find("image"));
    const platform::Size stage = document.settings() ? document.settings()->stageSize() : platform::Size{};
    status.set("stageSize", Value(platform::stringFromSize(stage)));
    status.set("duration", Value(0.0f));
    status.set("index", Value(0));
    return status;
}

}  // namespace

void PVDocument::iPhoneRemotePrepare() {
    VQTrace(kVQLogDomainPlayback, 3, "%s", __func__);
    auto controller = PVNetworkController::sharedNetworkController();
    // The delegate is set before the service is published, so that the controller's callbacks for
    // it reach this document.
    controller->setDelegate(std::static_pointer_cast<PVDocument>(shared_from_this()));
    std::string name;
    // The display name stands in when there are no settings or the title is absent; a title that
    // is present but empty is published as it is.
    if (auto title = settings() ? settings()->title() : std::nullopt) name = *title;
    else name = displayName();
    controller->publishServiceOfType(kPhoneRemoteServiceType, name, 0);
}

void PVDocument::iPhoneSendDataWithDictionary(const platform::Dictionary& message) {
    // A message without a readable command is recorded as command 0 and still sent.
    const unsigned long command = PVPhoneRemoteMessage::command(message, nullptr).value_or(0);
    setIPhoneLastCommand(command);
    // The stop command is flagged to the controller. Cleanup waits for
    // controllerDidSendDataWithTag to report endsLink, so the stop message is not cut off by the
    // disconnect.
    PVNetworkController::sharedNetworkController()->sendData(PVPhoneRemoteMessage::payload(message),
                                                            command == PVPhoneRemoteCommandStop);
}

void PVDocument::iPhoneRemoteCleanup() {
    VQTrace(kVQLogDomainPlayback, 3, "%s", __func__);
    auto controller = PVNetworkController::sharedNetworkController();
    // Only the current delegate may take the link down, otherwise one document would cut off
    // another's remote. The cast gives the address of the delegate base, which can differ from the
    // document's own. After a cleanup the delegate is null, so a second call returns here.
    if (controller->delegate().get() != static_cast<PVNetworkControllerDelegate*>(this)) return;
    controller->stopBonjourSocket();
    controller->disconnect();
    controller->setDelegate(nullptr);
    if (std::shared_ptr<PVPlaybackEngine> engine = PVPlaybackEngine::sharedInstance()) engine->setIPhoneConnected(false);
}

void PVDocument::controllerDidPublishSerciveOfType(PVNetworkController&, const std::string& type) {
    VQTrace(kVQLogDomainPlayback, 4, "%s Service:%s", __func__, type.c_str());
}

bool PVDocument::controllerWillConnect(PVNetworkController&) {
    VQTrace(kVQLogDomainPlayback, 4, "%s", __func__);
    return true;
}

void PVDocument::controllerDidConnectToHost(PVNetworkController&, const std::string& host, uint16_t port,
                                            const std::shared_ptr<platform::Error>&) {
    VQLog("Host: %s,Port: %i", host.c_str(), int(port));
}

void PVDocument::controllerDidSendDataWithTag(PVNetworkController&, long tag, bool endsLink) {
    VQTrace(kVQLogDomainPlayback, 4, "%s, Tag: %li", __func__, tag);
    if (tag == PVPhoneRemoteMessage::PayloadTag && endsLink) iPhoneRemoteCleanup();
}

void PVDocument::controllerDidReceiveData(PVNetworkController&, const platform::Data& payload) {
    std::string failure;
    auto decoded = PVPhoneRemoteMessage::decodedMessage(payload, &failure);
    // An undecodable payload is dropped before the last command is touched, so that value still
    // names the last message that made sense.
    if (!decoded) {
        VQLog("Phone remote: dropped a message of %zu bytes: %s", payload.size(), failure.c_str());
        return;
    }
    // Recorded before the switch, so an answer sent below replaces it: after a connect the value
    // is the command of the upcoming-slide message, not the connect.
    setIPhoneLastCommand(decoded->command);
    VQTrace(kVQLogDomainPlayback, 4, "%s Tag:%lu", __func__, decoded->command);
    std::shared_ptr<PVPlaybackEngine> engine = PVPlaybackEngine::sharedInstance();
    switch (decoded->command) {
    case PVPhoneRemoteCommandPinCode: iPhoneSendDataWithDictionary(pinCodeAnswer()); break;
    case PVPhoneRemoteCommandConnect:
        // The status goes first, then the slide to preload (slide 0 without an engine), and only
        // then is the engine told that a phone is connected.
        iPhoneSendDataWithDictionary(statusAnswer(*this, engine));
        iPhoneSendDataWithDictionary(
            PVPlaybackEngine::iPhoneUpcomingSlideMessage(slideAt(*this, engine ? engine->preloadSlideIndex() : 0)));
        if (engine) engine->setIPhoneConnected(true);
        break;
    default:
        // Engine commands act without a connect; any other number is only recorded.
        if (engine) PVPhoneRemoteMessage::forward(*decoded, *engine);
        break;
    }
}

void PVDocument::controllerWillDisconnectWithError(PVNetworkController&, const std::shared_ptr<platform::Error>& error) {
    VQLog("%s: %s", __func__, error ? error->description().c_str() : "");
}

void PVDocument::controllerDidDisconnect(PVNetworkController&) { iPhoneRemoteCleanup(); }
