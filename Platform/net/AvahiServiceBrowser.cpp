/*
 * Finds DNS-SD services through Avahi and resolves one at a time to an address, port and TXT data.
 * searchType and resolve share one client, which connect creates when first needed and the
 * destructor frees. Avahi calls back with the raw object pointer and with data it owns; the
 * callbacks copy that data into values and pass them to report. It posts them to the main run
 * loop, so the delegate runs outside Avahi's callbacks and may stop, search or resolve again from
 * there.
 */
#include <Platform/net/AvahiServiceBrowser.h>

#include <Platform/foundation/CaughtException.h>
#include <Platform/foundation/Log.h>
#include <Platform/foundation/RunLoop.h>
#include <Platform/net/detail/AvahiRunLoopPoll.h>

#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <net/if.h>

#include <utility>

namespace platform::net {

namespace {
// A numeric address to connect to: a link-local IPv6 address needs its interface.
std::string numericAddress(const AvahiAddress& address, AvahiIfIndex interface) {
    char text[AVAHI_ADDRESS_STR_MAX] = "";
    avahi_address_snprint(text, sizeof text, &address);
    std::string result = text;
    // Link-local addresses are fe80::/10: the first byte is 0xfe and the top two bits of the
    // second are 10. A second byte of 0x9a masks to 0x80 and matches, while 0xc0 stays 0xc0 and
    // does not. If the interface has no name any more, the address is returned without the suffix.
    if (address.proto == AVAHI_PROTO_INET6 && address.data.ipv6.address[0] == 0xfe &&
        (address.data.ipv6.address[1] & 0xc0) == 0x80) {
        char name[IF_NAMESIZE] = "";
        if (if_indextoname(unsigned(interface), name)) result += std::string("%") + name;
    }
    return result;
}

Dictionary txtDictionary(AvahiStringList* list) {
    Dictionary txt;
    for (; list; list = avahi_string_list_get_next(list)) {
        char* key = nullptr;
        char* value = nullptr;
        size_t size = 0;
        if (avahi_string_list_get_pair(list, &key, &value, &size) != 0) continue;
        // A key without "=" has a null value and is stored as empty data, just like "key=". The
        // size is used because a value may hold zero bytes.
        txt.set(key, Value(value ? Data(value, value + size) : Data()));
        // Avahi allocated both strings for this call, so they go back through its own avahi_free.
        avahi_free(key);
        avahi_free(value);
    }
    return txt;
}

std::shared_ptr<Error> dnssdError(int avahiError) {
    return Error::make(detail::DNSSDErrorDomain, avahiError,
                       {{Error::LocalizedDescriptionKey, std::string(avahi_strerror(avahiError))}});
}
}  // namespace

// A shared_ptr must own the browser, since report relies on weak_from_this.
std::shared_ptr<AvahiServiceBrowser> AvahiServiceBrowser::make(std::weak_ptr<ServiceBrowserDelegate> delegate) {
    return std::shared_ptr<AvahiServiceBrowser>(new AvahiServiceBrowser(std::move(delegate)));
}

AvahiServiceBrowser::AvahiServiceBrowser(std::weak_ptr<ServiceBrowserDelegate> delegate)
    : delegate_(std::move(delegate)) {}

AvahiServiceBrowser::~AvahiServiceBrowser() {
    // Freeing the client frees its browser and resolver.
    if (client_) avahi_client_free(client_);
}

// Creates the client on first use and keeps it for later searches and resolves. After a failure
// client_ is still null, so the next call tries again.
bool AvahiServiceBrowser::connect(const char* purpose) {
    if (client_) return true;
    client_ = detail::newMainRunLoopAvahiClient([](AvahiClient*, AvahiClientState, void*) {}, this, purpose);
    return client_ != nullptr;
}

// Holds only weak references while waiting, so a report is dropped if the browser or its delegate
// has gone by the time it runs.
void AvahiServiceBrowser::report(std::function<void(ServiceBrowserDelegate&, ServiceBrowser&)> report) {
    RunLoop::main().post([weak = weak_from_this(), report = std::move(report)] {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->delegate_.lock()) report(*delegate, *self);
    });
}

bool AvahiServiceBrowser::searchType(const std::string& type) {
    // A new search replaces the running one without browserDidStop. The old one is freed before
    // anything can fail, so after a false result no search is running.
    if (browser_) avahi_service_browser_free(browser_);
    browser_ = nullptr;
    const std::string purpose = "browse for " + type;
    if (!connect(purpose.c_str())) return false;
    // Covers every interface and protocol, so one service can be found several times. Each
    // ServiceInstance carries its interface and protocol, which resolve later passes back to ask
    // for exactly that one.
    browser_ = avahi_service_browser_new(
        client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(), nullptr, AvahiLookupFlags(0),
        [](::AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
           const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* userdata) {
            auto* self = static_cast<AvahiServiceBrowser*>(userdata);
            // An exception must not travel up through the frames of the C library that made this
            // call.
            try {
                switch (event) {
                case AVAHI_BROWSER_NEW:
                case AVAHI_BROWSER_REMOVE: {
                    // The strings belong to Avahi and last only for this callback, so they are
                    // copied before the report is posted.
                    ServiceInstance found{name, type, domain, int(interface), int(protocol)};
                    const bool added = event == AVAHI_BROWSER_NEW;
                    self->report([found, added](ServiceBrowserDelegate& delegate, ServiceBrowser& browser) {
                        if (added) delegate.browserDidFindService(browser, found);
                        else delegate.browserDidRemoveService(browser, found);
                    });
                    break;
                }
                // The delegate learns of a failure as browserDidStop, by way of stop; the reason
                // goes to the log only.
                case AVAHI_BROWSER_FAILURE:
                    logFormat("DNS-SD: browsing ended: %s", avahi_strerror(avahi_client_errno(self->client_)));
                    // Freed in a later turn, outside the browser's own callback.
                    RunLoop::main().post([weak = self->weak_from_this()] {
                        if (auto browser = weak.lock()) browser->stop();
                    });
                    break;
                // These mark a pause in the results, not their end; the browser goes on watching.
                case AVAHI_BROWSER_ALL_FOR_NOW:
                case AVAHI_BROWSER_CACHE_EXHAUSTED:
                    break;
                }
            } catch (...) {
                logCaughtException("the DNS-SD browser");
            }
        },
        this);
    if (!browser_) {
        logFormat("DNS-SD: cannot %s: %s", purpose.c_str(), avahi_strerror(avahi_client_errno(client_)));
        return false;
    }
    return true;
}

// Does nothing without a running search, so repeated calls report once. The client stays, and so
// does a resolve in progress.
void AvahiServiceBrowser::stop() {
    if (!browser_) return;
    avahi_service_browser_free(browser_);
    browser_ = nullptr;
    report([](ServiceBrowserDelegate& delegate, ServiceBrowser& browser) { delegate.browserDidStop(browser); });
}

// Silent: Avahi makes no more calls for a freed resolver, and the delegate is told nothing.
void AvahiServiceBrowser::stopResolving() {
    if (resolver_) avahi_service_resolver_free(resolver_);
    resolver_ = nullptr;
}

void AvahiServiceBrowser::reportNotResolved(const ServiceInstance& service, int avahiError) {
    report([service, error = dnssdError(avahiError)](ServiceBrowserDelegate& delegate, ServiceBrowser& browser) {
        delegate.browserDidNotResolveService(browser, service, error);
    });
}

void AvahiServiceBrowser::resolve(const ServiceInstance& service) {
    // Only one resolve runs at a time. An earlier one still waiting is given up without a report,
    // though an answer already posted still arrives.
    stopResolving();
    // Kept so that the answer carries the very instance the caller asked for.
    resolving_ = service;
    if (!connect(("resolve \"" + service.name + "\"").c_str())) {
        // Without a client there is no Avahi error to read, so a fixed code stands for the failed
        // connection.
        reportNotResolved(service, AVAHI_ERR_NO_DAEMON);
        return;
    }
    resolver_ = avahi_service_resolver_new(
        client_, AvahiIfIndex(service.interfaceIndex), AvahiProtocol(service.protocol), service.name.c_str(),
        service.type.c_str(), service.domain.c_str(), AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0),
        [](AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
           const char*, const char*, const char*, const char* hostName, const AvahiAddress* address, uint16_t port,
           AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
            auto* self = static_cast<AvahiServiceBrowser*>(userdata);
            try {
                // Ignores an answer from a resolver that is no longer the current one, which would
                // otherwise be reported under the wrong service.
                if (resolver != self->resolver_) return;
                // A result without an address gives nothing to connect to and counts as not
                // resolved.
                if (event == AVAHI_RESOLVER_FOUND && address) {
                    // Everything is copied out here, before stopResolving frees the resolver.
                    ResolvedService resolved{self->resolving_, hostName ? hostName : "",
                                             numericAddress(*address, interface), port, txtDictionary(txt)};
                    self->report([resolved](ServiceBrowserDelegate& delegate, ServiceBrowser& browser) {
                        delegate.browserDidResolveService(browser, resolved);
                    });
                } else {
                    self->reportNotResolved(self->resolving_, avahi_client_errno(self->client_));
                }
                // One answer is all a resolve gives; freeing the resolver from its callback is allowed.
                self->stopResolving();
            } catch (...) {
                logCaughtException("the DNS-SD resolver");
            }
        },
        this);
    // No resolver means no callback will come, so the failure has to be reported from here.
    if (!resolver_) reportNotResolved(service, avahi_client_errno(client_));
}

}  // namespace platform::net
