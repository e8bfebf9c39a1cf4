#pragma once
// PVNetworkController: the process-wide transport of the phone remote. It owns one listening socket,
// one published DNS-SD service, one data connection (accepted, or opened on the client side) and the
// framing of messages (PVPhoneRemoteMessage), and relays the connection's events to its delegate
// (the document that runs the remote link).
//
// Main thread only: the sockets, the publisher and the browser report on the main run loop, and
// every delegate call happens there; send from there too. The properties are read and written
// atomically, and the shared controller is made once under sNetworkControllerMutex.
//
// The peer is outside input: an announced payload above PVPhoneRemoteMessage::MaxPayloadLength
// closes the connection (logged) before anything is allocated, an empty payload is dropped, and a
// new connection closes the one it replaces.
#include <Platform/foundation/Error.h>
#include <Platform/foundation/Synchronized.h>
#include <Platform/foundation/Types.h>
#include <Platform/foundation/Value.h>
#include <Platform/net/AsyncSocket.h>
#include <Platform/net/ServiceBrowser.h>
#include <Platform/net/ServicePublisher.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class PVNetworkController;

// The owner of the remote link; every method is optional.
class PVNetworkControllerDelegate {
public:
    virtual ~PVNetworkControllerDelegate() = default;
    virtual void controllerDidPublishSerciveOfType(PVNetworkController& controller, const std::string& type);
    // Asked before a connection is accepted or opened; the controller lets it go on whatever the answer.
    virtual bool controllerWillConnect(PVNetworkController& controller);
    virtual void controllerDidAcceptNewSocket(PVNetworkController& controller);
    virtual void controllerDidConnectToHost(PVNetworkController& controller, const std::string& host, uint16_t port,
                                            const std::shared_ptr<platform::Error>& error);
    // A write finished (PVPhoneRemoteMessage::HeaderTag or PayloadTag). `endsLink` is set for the
    // payload of a message sent with sendData(payload, true).
    virtual void controllerDidSendDataWithTag(PVNetworkController& controller, long tag, bool endsLink);
    virtual void controllerDidReceiveData(PVNetworkController& controller, const platform::Data& payload);
    virtual void controllerWillDisconnectWithError(PVNetworkController& controller,
                                                   const std::shared_ptr<platform::Error>& error);
    virtual void controllerDidDisconnect(PVNetworkController& controller);
    // Client side.
    virtual void controllerWillSearchWithBrowser(PVNetworkController& controller,
                                                 const std::shared_ptr<platform::net::ServiceBrowser>& browser);
    virtual void controllerDidDiscoverSerciveOfType(PVNetworkController& controller, const std::string& type);
    virtual void controllerWillResolveInstance(PVNetworkController& controller,
                                               const platform::net::ServiceInstance& instance);
    virtual void controllerDidResolveInstance(PVNetworkController& controller,
                                              const platform::net::ResolvedService& instance);
    virtual void controllerDidNotResolveInstance(PVNetworkController& controller,
                                                 const platform::net::ServiceInstance& instance,
                                                 const std::shared_ptr<platform::Error>& error);
};

// The object locked while the shared controller is made.
extern std::mutex sNetworkControllerMutex;

class PVNetworkController : public platform::net::AsyncSocketDelegate,
                            public platform::net::ServiceBrowserDelegate,
                            public std::enable_shared_from_this<PVNetworkController> {
public:
    // The shared controller, made on first use; it lives as long as the process.
    static std::shared_ptr<PVNetworkController> sharedNetworkController();
    // A controller of its own (tests; the shared one is what the system uses).
    static std::shared_ptr<PVNetworkController> make();

    // ---- Properties ----
    std::shared_ptr<platform::net::AsyncSocket> bonjourSocket() const { return bonjourSocket_.load(); }
    std::shared_ptr<platform::net::ServicePublisher> bonjourService() const { return bonjourService_.load(); }
    std::shared_ptr<platform::net::ServiceBrowser> netServiceBrowser() const { return netServiceBrowser_.load(); }
    std::shared_ptr<platform::net::AsyncSocket> dataSocket() const { return dataSocket_.load(); }
    std::optional<platform::net::ServiceInstance> dataService() const { return dataService_.load(); }
    std::shared_ptr<PVNetworkControllerDelegate> delegate() const { return delegate_.load(); }
    void setDelegate(std::shared_ptr<PVNetworkControllerDelegate> delegate) { delegate_.store(std::move(delegate)); }

    // ---- Set-up ----
    // What makes the publisher and the browser (Avahi by default; tests inject recording fakes).
    void setServicePublisherFactory(platform::net::ServicePublisher::Factory factory);
    void setServiceBrowserFactory(platform::net::ServiceBrowser::Factory factory);
    // The numeric address the listener binds ("" for every address, the default).
    void setListenAddress(std::string address) { listenAddress_.store(std::move(address)); }

    // ---- Server side ----
    // Listens on a port the system chooses (the port argument is not used) and publishes the
    // service there. A listener that cannot start is logged and nothing is published.
    void publishServiceOfType(const std::string& type, const std::string& name, uint16_t port);
    // Frames and writes one message on the data connection; nothing without one. `endsLink` comes
    // back with the payload's write report, so the owner can tell which write carried it.
    void sendData(const platform::Data& payload, bool endsLink = false);

    // ---- Stopping ----
    void stopBonjourService();
    // Stops the service, then closes the listening socket.
    void stopBonjourSocket();
    // Stops the client-side data service, then closes the data connection at once.
    void disconnect();
    // Closes the data connection once its queued writes are sent.
    void disconnectAfterWriting();
    void stopDataService();

    // ---- Client side ----
    // Searches the type in the default domain with a new browser; false when none could be made.
    bool searchForServiceOfType(const std::string& type);
    // A TXT-record key's value as UTF-8 text; nothing when absent.
    static std::optional<std::string> stringFromTXTDict(const platform::Dictionary& txt, const std::string& which);

    // ---- Socket reports ----
    bool socketWillConnect(platform::net::AsyncSocket& socket) override;
    void socketDidAcceptNewSocket(platform::net::AsyncSocket& listener,
                                  const std::shared_ptr<platform::net::AsyncSocket>& newSocket) override;
    void socketDidConnectToHost(platform::net::AsyncSocket& socket, const std::string& host, uint16_t port) override;
    void socketDidReadData(platform::net::AsyncSocket& socket, const platform::Data& data, long tag) override;
    void socketDidWriteData(platform::net::AsyncSocket& socket, long tag) override;
    void socketWillDisconnectWithError(platform::net::AsyncSocket& socket,
                                       const std::shared_ptr<platform::Error>& error) override;
    void socketDidDisconnect(platform::net::AsyncSocket& socket) override;

    // ---- Browser reports ----
    void browserDidFindService(platform::net::ServiceBrowser& browser,
                               const platform::net::ServiceInstance& service) override;
    void browserDidRemoveService(platform::net::ServiceBrowser& browser,
                                 const platform::net::ServiceInstance& service) override;
    void browserDidResolveService(platform::net::ServiceBrowser& browser,
                                  const platform::net::ResolvedService& service) override;
    void browserDidNotResolveService(platform::net::ServiceBrowser& browser,
                                     const platform::net::ServiceInstance& service,
                                     const std::shared_ptr<platform::Error>& error) override;
    void browserDidStop(platform::net::ServiceBrowser& browser) override;

private:
    PVNetworkController() = default;
    bool isDataSocket(const platform::net::AsyncSocket& socket) const { return dataSocket().get() == &socket; }
    void readHeader(platform::net::AsyncSocket& socket);
    // Makes `socket` the data connection, closing the one it replaces.
    void replaceDataSocket(std::shared_ptr<platform::net::AsyncSocket> socket);

    platform::Synchronized<std::shared_ptr<platform::net::AsyncSocket>> bonjourSocket_;
    platform::Synchronized<std::shared_ptr<platform::net::ServicePublisher>> bonjourService_;
    platform::Synchronized<std::shared_ptr<platform::net::ServiceBrowser>> netServiceBrowser_;
    platform::Synchronized<std::shared_ptr<platform::net::AsyncSocket>> dataSocket_;
    platform::Synchronized<std::optional<platform::net::ServiceInstance>> dataService_;
    platform::Synchronized<std::shared_ptr<PVNetworkControllerDelegate>> delegate_;
    platform::Synchronized<platform::net::ServicePublisher::Factory> publisherFactory_;
    platform::Synchronized<platform::net::ServiceBrowser::Factory> browserFactory_;
    platform::Synchronized<std::string> listenAddress_;
    // Whether each payload queued on the data connection, in order, ends the link (main thread).
    std::deque<bool> payloadsEndingLink_;
};
