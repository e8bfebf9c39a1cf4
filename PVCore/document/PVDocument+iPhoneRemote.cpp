#include <PVCore/document/PVDocument.h>

#include <PVCore/engine/PVPhoneRemoteMessage.h>
#include <PVCore/model/PVSettings.h>
#include <VQFoundation/VQLog.h>

namespace {
constexpr const char* kPhoneRemoteServiceType = "_pictorello._tcp.";
// The phone's and our "stop" command: once ours is written, the link ends.
constexpr unsigned long kPhoneRemoteCommandStop = 13;
}  // namespace

void PVDocument::iPhoneRemotePrepare() {
    VQTrace(kVQLogDomainPlayback, 3, "%s", __func__);
    auto controller = PVNetworkController::sharedNetworkController();
    controller->setDelegate(std::static_pointer_cast<PVDocument>(shared_from_this()));
    std::string name;
    if (auto title = settings() ? settings()->title() : std::nullopt) name = *title;
    else name = displayName();
    controller->publishServiceOfType(kPhoneRemoteServiceType, name, 0);
}

void PVDocument::iPhoneSendDataWithDictionary(const platform::Dictionary& message) {
    const unsigned long command = PVPhoneRemoteMessage::command(message, nullptr).value_or(0);
    setIPhoneLastCommand(command);
    PVNetworkController::sharedNetworkController()->sendData(PVPhoneRemoteMessage::payload(message),
                                                            command == kPhoneRemoteCommandStop);
}

void PVDocument::iPhoneRemoteCleanup() {
    VQTrace(kVQLogDomainPlayback, 3, "%s", __func__);
    auto controller = PVNetworkController::sharedNetworkController();
    if (controller->delegate().get() != static_cast<PVNetworkControllerDelegate*>(this)) return;
    controller->stopBonjourSocket();
    controller->disconnect();
    controller->setDelegate(nullptr);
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
    if (!decoded) {
        VQLog("Phone remote: dropped a message of %zu bytes: %s", payload.size(), failure.c_str());
        return;
    }
    setIPhoneLastCommand(decoded->command);
}

void PVDocument::controllerWillDisconnectWithError(PVNetworkController&, const std::shared_ptr<platform::Error>& error) {
    VQLog("%s: %s", __func__, error ? error->description().c_str() : "");
}

void PVDocument::controllerDidDisconnect(PVNetworkController&) { iPhoneRemoteCleanup(); }
