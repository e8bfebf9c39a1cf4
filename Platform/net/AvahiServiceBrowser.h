#pragma once
// AvahiServiceBrowser: the ServiceBrowser of the running system, on the Avahi daemon over the system
// bus, driven by the main run loop (no thread of its own). Without a daemon, `search` logs one line
// and answers false, and a resolve is reported as failed. Main thread only.
#include <Platform/net/ServiceBrowser.h>

#include <memory>
#include <string>

struct AvahiClient;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;

namespace platform::net {

class AvahiServiceBrowser : public ServiceBrowser, public std::enable_shared_from_this<AvahiServiceBrowser> {
public:
    static std::shared_ptr<AvahiServiceBrowser> make(std::weak_ptr<ServiceBrowserDelegate> delegate);
    ~AvahiServiceBrowser() override;

    void stop() override;
    void resolve(const ServiceInstance& service) override;
    void stopResolving() override;

protected:
    bool searchType(const std::string& type) override;

private:
    explicit AvahiServiceBrowser(std::weak_ptr<ServiceBrowserDelegate> delegate);
    bool connect(const char* purpose);
    // Hands a report to the delegate in a later turn, outside Avahi's callbacks.
    void report(std::function<void(ServiceBrowserDelegate&, ServiceBrowser&)> report);
    void reportNotResolved(const ServiceInstance& service, int avahiError);

    std::weak_ptr<ServiceBrowserDelegate> delegate_;
    AvahiClient* client_ = nullptr;
    ::AvahiServiceBrowser* browser_ = nullptr;
    AvahiServiceResolver* resolver_ = nullptr;
    ServiceInstance resolving_;
};

}  // namespace platform::net
