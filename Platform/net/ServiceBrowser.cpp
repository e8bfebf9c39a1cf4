/*
 * Gives the delegate's reports empty bodies, so that a delegate overrides just those it needs, and
 * brings a search type into the same form that publishing uses before searchType gets it.
 */
#include <Platform/net/ServiceBrowser.h>

#include <Platform/net/ServicePublisher.h>

namespace platform::net {

void ServiceBrowserDelegate::browserDidFindService(ServiceBrowser&, const ServiceInstance&) {}
void ServiceBrowserDelegate::browserDidRemoveService(ServiceBrowser&, const ServiceInstance&) {}
void ServiceBrowserDelegate::browserDidResolveService(ServiceBrowser&, const ResolvedService&) {}
void ServiceBrowserDelegate::browserDidNotResolveService(ServiceBrowser&, const ServiceInstance&,
                                                         const std::shared_ptr<Error>&) {}
void ServiceBrowserDelegate::browserDidStop(ServiceBrowser&) {}

bool ServiceBrowser::search(std::string_view type) { return searchType(ServicePublisher::serviceType(type)); }

}  // namespace platform::net
