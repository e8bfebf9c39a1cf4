#pragma once
// AvahiServicePublisher: the ServicePublisher of the running system, on the Avahi daemon over the
// system bus, driven by the main run loop (no thread of its own).
//
// Without a daemon or a system bus it logs one line and stays unpublished; a name that collides
// with another service on the network is replaced by Avahi's alternative ("Name #2") and published
// again. Main thread only; releasing it withdraws the service.
#include <Platform/net/ServicePublisher.h>

#include <cstdint>
#include <memory>
#include <string>

struct AvahiClient;
struct AvahiEntryGroup;

namespace platform::net {

class AvahiServicePublisher : public ServicePublisher {
public:
    static std::shared_ptr<AvahiServicePublisher> make();
    ~AvahiServicePublisher() override;

    void stop() override;

    // The name published under, after any renaming; whether the daemon confirmed it.
    const std::string& name() const { return name_; }
    bool isPublished() const { return published_; }

protected:
    void publishService(const std::string& type, const std::string& name, uint16_t port) override;

private:
    AvahiServicePublisher() = default;
    static void clientChanged(AvahiClient* client, int state, void* userdata);
    static void groupChanged(AvahiEntryGroup* group, int state, void* userdata);
    void addService(AvahiClient* client);
    void rename();

    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    std::string type_;
    std::string name_;
    uint16_t port_ = 0;
    bool published_ = false;
};

}  // namespace platform::net
