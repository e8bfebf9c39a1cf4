/*
 * Links two devices over a TCP data connection that carries length-prefixed messages, found
 * through Bonjour. The serving side listens, publishes the listener's port and takes an accepted
 * socket as its data connection; the searching side browses, resolves the first service found and
 * connects to it. Both sides then share one read loop that alternates between header and payload,
 * and report events to the delegate. Sockets and browsers report back asynchronously, so most
 * handlers first compare the reporter with the stored socket, browser or service and drop reports
 * from ones already replaced.
 */
#include <PVCore/engine/PVNetworkController.h>

#include <PVCore/engine/PVPhoneRemoteMessage.h>
#include <Platform/net/AvahiServiceBrowser.h>
#include <Platform/net/AvahiServicePublisher.h>
#include <VQFoundation/VQLog.h>

#include <utility>

using platform::Data;
using platform::Error;
using platform::net::AsyncSocket;
using platform::net::ResolvedService;
using platform::net::ServiceBrowser;
using platform::net::ServiceInstance;

// The defaults do nothing, and controllerWillConnect answers true, so a delegate overrides just
// the events it needs.
void PVNetworkControllerDelegate::controllerDidPublishSerciveOfType(PVNetworkController&, const std::string&) {}
bool PVNetworkControllerDelegate::controllerWillConnect(PVNetworkController&) { return true; }
void PVNetworkControllerDelegate::controllerDidAcceptNewSocket(PVNetworkController&) {}
void PVNetworkControllerDelegate::controllerDidConnectToHost(PVNetworkController&, const std::string&, uint16_t,
                                                             const std::shared_ptr<Error>&) {}
void PVNetworkControllerDelegate::controllerDidSendDataWithTag(PVNetworkController&, long, bool) {}
void PVNetworkControllerDelegate::controllerDidReceiveData(PVNetworkController&, const Data&) {}
void PVNetworkControllerDelegate::controllerWillDisconnectWithError(PVNetworkController&,
                                                                    const std::shared_ptr<Error>&) {}
void PVNetworkControllerDelegate::controllerDidDisconnect(PVNetworkController&) {}
void PVNetworkControllerDelegate::controllerWillSearchWithBrowser(PVNetworkController&,
                                                                  const std::shared_ptr<ServiceBrowser>&) {}
void PVNetworkControllerDelegate::controllerDidDiscoverSerciveOfType(PVNetworkController&, const std::string&) {}
void PVNetworkControllerDelegate::controllerWillResolveInstance(PVNetworkController&, const ServiceInstance&) {}
void PVNetworkControllerDelegate::controllerDidResolveInstance(PVNetworkController&, const ResolvedService&) {}
void PVNetworkControllerDelegate::controllerDidNotResolveInstance(PVNetworkController&, const ServiceInstance&,
                                                                  const std::shared_ptr<Error>&) {}

std::mutex sNetworkControllerMutex;

std::shared_ptr<PVNetworkController> PVNetworkController::sharedNetworkController() {
    std::lock_guard guard(sNetworkControllerMutex);
    // Never destroyed: its sockets and service may be in use until the process ends.
    static auto* sNetworkController = new std::shared_ptr<PVNetworkController>(make());
    return *sNetworkController;
}

// The controller has to be owned by a shared_ptr, because listeners, sockets and browsers are
// given weak_from_this() as their delegate. The Avahi factories set here are defaults that the two
// setters can replace.
std::shared_ptr<PVNetworkController> PVNetworkController::make() {
    auto controller = std::shared_ptr<PVNetworkController>(new PVNetworkController);
    controller->publisherFactory_.store([] { return platform::net::AvahiServicePublisher::make(); });
    controller->browserFactory_.store([](std::weak_ptr<platform::net::ServiceBrowserDelegate> delegate) {
        return platform::net::AvahiServiceBrowser::make(std::move(delegate));
    });
    return controller;
}

// Takes effect at the next publishServiceOfType; a service already published keeps running. With
// an empty factory the controller still listens but publishes nothing.
void PVNetworkController::setServicePublisherFactory(platform::net::ServicePublisher::Factory factory) {
    publisherFactory_.store(std::move(factory));
}

// Used by the next searchForServiceOfType, which returns false if the factory is empty or yields
// no browser.
void PVNetworkController::setServiceBrowserFactory(platform::net::ServiceBrowser::Factory factory) {
    browserFactory_.store(std::move(factory));
}

// ---- Server side ----

void PVNetworkController::publishServiceOfType(const std::string& type, const std::string& name, uint16_t) {
    // One service at a time: a second publication replaces the first.
    stopBonjourSocket();
    // Listening comes before publishing because the port is not known earlier: port 0 lets the
    // system pick a free one, and localPort() reads it back for the announcement. If listening
    // fails, the earlier service is already stopped, so nothing is published.
    auto listener = AsyncSocket::make(weak_from_this());
    std::shared_ptr<Error> error;
    const std::string address = listenAddress_.load();
    const bool listening = address.empty() ? listener->acceptOnPort(0, &error) : listener->acceptOnAddress(address, 0, &error);
    if (!listening) {
        VQLog("Error starting server: %s", error ? error->description().c_str() : "");
        return;
    }
    bonjourSocket_.store(listener);
    const uint16_t port = listener->localPort();
    VQLog("Server started on port %hu", port);
    auto factory = publisherFactory_.load();
    auto service = factory ? factory() : nullptr;
    if (service) VQLog("Bonjour Netservice started on port %hu", port);
    else VQLog("Bonjour Netservice couldn't start on port %hu", port);
    // Without a publisher the listener stays open, but the delegate is not told of a publication.
    if (!service) return;
    bonjourService_.store(service);
    service->publish(type, name, port);
    if (auto owner = delegate()) owner->controllerDidPublishSerciveOfType(*this, type);
}

// Queues a header with the payload's size, then the payload. payloadsEndingLink_ holds one flag
// per queued payload, in write order, which socketDidWriteData takes out again. Sending A with
// false and then B with true leaves [false, true]: A's payload report takes false, B's takes true,
// and the header reports in between take none. Without a connected socket the data is dropped
// silently.
void PVNetworkController::sendData(const Data& payload, bool endsLink) {
    auto socket = dataSocket();
    if (!socket || !socket->isConnected()) return;
    socket->writeData(PVPhoneRemoteMessage::header(payload.size()), PVPhoneRemoteMessage::HeaderTag);
    socket->writeData(payload, PVPhoneRemoteMessage::PayloadTag);
    // A write the socket refused (its queue full) closed it: nothing of it will be reported.
    if (socket->isConnected()) payloadsEndingLink_.push_back(endsLink);
}

// The new socket is stored before the old one is closed, so that isDataSocket already fails for
// whatever the old one still reports. The flags go too, since they belong to payloads queued on
// the old socket and would be matched to the new one's writes.
void PVNetworkController::replaceDataSocket(std::shared_ptr<AsyncSocket> socket) {
    auto replaced = dataSocket_.exchange(std::move(socket));
    payloadsEndingLink_.clear();
    // Its close report is not relayed: it is no longer the data connection.
    if (replaced) replaced->disconnect();
}

void PVNetworkController::readHeader(AsyncSocket& socket) {
    socket.readDataToLength(PVPhoneRemoteMessage::HeaderLength, PVPhoneRemoteMessage::HeaderTag);
}

// ---- Stopping ----

void PVNetworkController::stopBonjourService() {
    if (auto service = bonjourService_.exchange(nullptr)) service->stop();
}

void PVNetworkController::stopBonjourSocket() {
    stopBonjourService();
    if (auto listener = bonjourSocket_.exchange(nullptr)) listener->disconnect();
}

// Cancels a pending resolve first, as its answer would otherwise open a new connection. The socket
// stays stored until socketDidDisconnect clears it, so this close, unlike a replacement, reaches
// the delegate.
void PVNetworkController::disconnect() {
    stopDataService();
    if (auto socket = dataSocket()) socket->disconnect();
}

void PVNetworkController::disconnectAfterWriting() {
    if (auto socket = dataSocket()) socket->disconnectAfterWriting();
}

// Clearing dataService_ makes late resolve answers fail their comparison. When no service was
// recorded there is nothing to cancel and the browser is left alone.
void PVNetworkController::stopDataService() {
    if (!dataService_.exchange(std::nullopt)) return;
    if (auto browser = netServiceBrowser()) browser->stopResolving();
}

// ---- Socket reports ----

bool PVNetworkController::socketWillConnect(AsyncSocket&) {
    if (auto owner = delegate()) owner->controllerWillConnect(*this);
    return true;
}

// The newest client wins: an earlier data connection is closed. During the delegate call
// dataSocket() still gives the earlier one. Reading starts later, in socketDidConnectToHost.
void PVNetworkController::socketDidAcceptNewSocket(AsyncSocket&, const std::shared_ptr<AsyncSocket>& newSocket) {
    if (auto owner = delegate()) owner->controllerDidAcceptNewSocket(*this);
    replaceDataSocket(newSocket);
}

void PVNetworkController::socketDidConnectToHost(AsyncSocket& socket, const std::string& host, uint16_t port) {
    if (!isDataSocket(socket)) return;
    if (auto owner = delegate()) owner->controllerDidConnectToHost(*this, host, port, nullptr);
    // Checked again because the delegate may have replaced the connection during its call.
    if (isDataSocket(socket)) readHeader(socket);
}

// One step of the read loop: each finished read asks for the next one. A header announcing 300
// bytes leads to a 300-byte payload read, whose data goes to the delegate before the next header
// is requested. A header without an acceptable length closes the connection, since the start of
// the next message could not be found.
void PVNetworkController::socketDidReadData(AsyncSocket& socket, const Data& data, long tag) {
    if (!isDataSocket(socket)) return;
    if (tag == PVPhoneRemoteMessage::HeaderTag) {
        const std::optional<size_t> length = PVPhoneRemoteMessage::payloadReadLength(data);
        if (!length) {
            VQLog("Phone remote: %s announced a message of %llu bytes (at most %llu); closing the connection",
                  socket.connectedHost().c_str(),
                  static_cast<unsigned long long>(PVPhoneRemoteMessage::payloadLength(data).value_or(0)),
                  static_cast<unsigned long long>(PVPhoneRemoteMessage::MaxPayloadLength));
            socket.disconnect();
            return;
        }
        // An empty payload holds no message: the next header follows.
        if (*length == 0) readHeader(socket);
        else socket.readDataToLength(*length, PVPhoneRemoteMessage::PayloadTag);
    } else if (tag == PVPhoneRemoteMessage::PayloadTag) {
        if (auto owner = delegate()) owner->controllerDidReceiveData(*this, data);
        // The delegate may have closed or replaced the connection while handling the message; then
        // no further read is queued.
        if (isDataSocket(socket) && socket.isConnected()) readHeader(socket);
    }
}

void PVNetworkController::socketDidWriteData(AsyncSocket& socket, long tag) {
    if (!isDataSocket(socket)) return;
    bool endsLink = false;
    // Only payload reports consume a flag; a header report always passes false.
    if (tag == PVPhoneRemoteMessage::PayloadTag && !payloadsEndingLink_.empty()) {
        endsLink = payloadsEndingLink_.front();
        payloadsEndingLink_.pop_front();
    }
    if (auto owner = delegate()) owner->controllerDidSendDataWithTag(*this, tag, endsLink);
}

// Reports from the listener are relayed as well, but only the data connection is closed here.
void PVNetworkController::socketWillDisconnectWithError(AsyncSocket& socket, const std::shared_ptr<Error>& error) {
    const bool data = isDataSocket(socket);
    if (!data && bonjourSocket().get() != &socket) return;
    if (auto owner = delegate()) owner->controllerWillDisconnectWithError(*this, error);
    if (data) socket.disconnect();
}

void PVNetworkController::socketDidDisconnect(AsyncSocket& socket) {
    // A replaced connection or a listener already let go is no longer ours to report.
    if (isDataSocket(socket)) {
        // Cleared before the delegate is told, so that it finds no connection and a new one it
        // starts in that call is not wiped afterwards.
        dataSocket_.store(nullptr);
        payloadsEndingLink_.clear();
    } else if (bonjourSocket().get() == &socket) {
        bonjourSocket_.store(nullptr);
    } else {
        return;
    }
    if (auto owner = delegate()) owner->controllerDidDisconnect(*this);
}

// ---- Client side ----

bool PVNetworkController::searchForServiceOfType(const std::string& type) {
    stopDataService();
    // The old browser is taken out before it is stopped, so a service it still reports is ignored
    // by browserDidFindService.
    if (auto old = netServiceBrowser_.exchange(nullptr)) old->stop();
    auto factory = browserFactory_.load();
    auto browser = factory ? factory(weak_from_this()) : nullptr;
    if (!browser) return false;
    // Stored before the search begins, because browserDidFindService accepts only the stored
    // browser.
    netServiceBrowser_.store(browser);
    if (auto owner = delegate()) owner->controllerWillSearchWithBrowser(*this, browser);
    browser->search(type);
    return true;
}

// Data values are copied byte for byte without an encoding check. A missing key or a value of
// another type gives nullopt, while empty data gives an empty string.
std::optional<std::string> PVNetworkController::stringFromTXTDict(const platform::Dictionary& txt,
                                                                  const std::string& which) {
    const platform::Value* value = txt.find(which);
    if (!value) return std::nullopt;
    if (value->isString()) return value->asString();
    if (!value->isData()) return std::nullopt;
    const Data& bytes = value->asData();
    return std::string(bytes.begin(), bytes.end());
}

void PVNetworkController::browserDidFindService(ServiceBrowser& browser, const ServiceInstance& service) {
    if (netServiceBrowser().get() != &browser) return;
    if (auto owner = delegate()) owner->controllerDidDiscoverSerciveOfType(*this, service.type);
    // The first service found ends the search. It is recorded in dataService_ before resolve,
    // since both resolve handlers accept an answer only for the recorded service.
    browser.stop();
    stopDataService();
    dataService_.store(service);
    if (auto owner = delegate()) owner->controllerWillResolveInstance(*this, service);
    browser.resolve(service);
}

// If the service being resolved disappears, its resolve is cancelled; the removal of others
// changes nothing.
void PVNetworkController::browserDidRemoveService(ServiceBrowser&, const ServiceInstance& service) {
    if (dataService() == service) stopDataService();
}

void PVNetworkController::browserDidResolveService(ServiceBrowser&, const ResolvedService& service) {
    if (dataService() != service.instance) return;
    auto socket = AsyncSocket::make(weak_from_this());
    // Made the data connection before connecting, so that its reports pass isDataSocket.
    replaceDataSocket(socket);
    std::shared_ptr<Error> error;
    if (!socket->connectToHost(service.address, service.port, &error)) {
        dataSocket_.store(nullptr);
        VQLog("Error connecting to Pictorello Remote Service Data: %s", error ? error->description().c_str() : "");
        return;
    }
    // With the recorded service cleared, a second answer for the same service, such as another
    // address, no longer matches and cannot replace this connection.
    stopDataService();
    if (auto owner = delegate()) owner->controllerDidResolveInstance(*this, service);
    VQLog("We connected to Pictorello Remote Service");
}

void PVNetworkController::browserDidNotResolveService(ServiceBrowser&, const ServiceInstance& service,
                                                      const std::shared_ptr<Error>&) {
    if (dataService() != service) return;
    stopDataService();
    if (auto owner = delegate()) owner->controllerDidNotResolveInstance(*this, service, nullptr);
}

void PVNetworkController::browserDidStop(ServiceBrowser& browser) {
    VQLog("Function: %s", __func__);
    VQLog("Browser: %p", static_cast<void*>(&browser));
}
