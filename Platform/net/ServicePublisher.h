#pragma once
// ServicePublisher: announces one service on the local network by DNS-SD (a type such as
// "_pictorello._tcp", an instance name and a port), until stopped or released.
//
// An interface, so that tests can put a recording publisher in place of the real one
// (AvahiServicePublisher). `publish` puts the type and name into the form DNS-SD takes: the type
// without a final dot, the name cut to 63 bytes at a character boundary. Publishing that fails (no
// daemon, a refused name) is logged by the publisher; it never throws. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::net {

class ServicePublisher {
public:
    using Factory = std::function<std::shared_ptr<ServicePublisher>()>;

    // The longest instance name DNS-SD takes, in bytes.
    static constexpr size_t MaxNameBytes = 63;

    virtual ~ServicePublisher() = default;

    void publish(std::string_view type, std::string_view name, uint16_t port);
    // Withdraws the service; publishing may start again afterwards.
    virtual void stop() = 0;

    // The type without its final dot (DNS-SD libraries take relative types).
    static std::string serviceType(std::string_view type);
    // The name cut to MaxNameBytes without splitting a UTF-8 character.
    static std::string serviceName(std::string_view name);

protected:
    virtual void publishService(const std::string& type, const std::string& name, uint16_t port) = 0;
};

}  // namespace platform::net
