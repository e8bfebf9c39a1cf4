#pragma once
// ServiceBrowser: finds services of one DNS-SD type on the local network and resolves the ones
// asked for to a numeric address, a port and the TXT record.
//
// An interface, so that tests can put a recording browser in place of the real one
// (AvahiServiceBrowser). Reports go to the delegate (held weakly) on the main thread, in the run
// loop's turns, never from inside the call that asked. Main thread only.
#include <Platform/foundation/Error.h>
#include <Platform/foundation/Value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::net {

class ServiceBrowser;

// One service instance as found (interface and protocol as the browser reported them).
struct ServiceInstance {
    std::string name;
    std::string type;
    std::string domain;
    int interfaceIndex = -1;
    int protocol = -1;
    bool operator==(const ServiceInstance&) const = default;
};

struct ResolvedService {
    ServiceInstance instance;
    std::string hostName;  // the host's DNS-SD name ("host.local")
    std::string address;   // numeric; a link-local IPv6 address carries "%interface"
    uint16_t port = 0;
    Dictionary txtRecord;  // each key's value as data (empty for a key without a value)
};

// Reports of a browser; every method is optional.
class ServiceBrowserDelegate {
public:
    virtual ~ServiceBrowserDelegate() = default;
    virtual void browserDidFindService(ServiceBrowser& browser, const ServiceInstance& service);
    virtual void browserDidRemoveService(ServiceBrowser& browser, const ServiceInstance& service);
    virtual void browserDidResolveService(ServiceBrowser& browser, const ResolvedService& service);
    virtual void browserDidNotResolveService(ServiceBrowser& browser, const ServiceInstance& service,
                                             const std::shared_ptr<Error>& error);
    // Browsing ended (stopped, or failed: logged).
    virtual void browserDidStop(ServiceBrowser& browser);
};

class ServiceBrowser {
public:
    using Factory = std::function<std::shared_ptr<ServiceBrowser>(std::weak_ptr<ServiceBrowserDelegate>)>;

    virtual ~ServiceBrowser() = default;

    // Starts browsing the type (a final dot is dropped) in the default domain, ending an earlier
    // search. False, logged, when no search could start (no daemon).
    bool search(std::string_view type);
    // Stops browsing; a resolve in progress goes on. browserDidStop follows when it was browsing.
    virtual void stop() = 0;
    // Resolves one found service, ending an earlier resolve; one report follows.
    virtual void resolve(const ServiceInstance& service) = 0;
    // Ends the resolve in progress, unreported.
    virtual void stopResolving() = 0;

protected:
    virtual bool searchType(const std::string& type) = 0;
};

}  // namespace platform::net
