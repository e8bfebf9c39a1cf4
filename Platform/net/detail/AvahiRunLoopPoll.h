#pragma once
// The Avahi client library's event-loop interface (AvahiPoll) served by the main run loop: its
// descriptor watches become run-loop watches and its timeouts run-loop timers, so Avahi needs no
// thread of its own and calls back on the main thread, in the loop's turns.
//
// Timeouts are absolute times of the system clock (as Avahi computes them); each is turned into a
// delay when it is set and runs on the loop's clock. Never destroyed: clients made on it may live
// until the process ends.
#include <avahi-client/client.h>
#include <avahi-common/watch.h>

namespace platform::net::detail {

const AvahiPoll* mainRunLoopAvahiPoll();

// A client of the Avahi daemon on the main run loop, or NULL after one logged line that says what
// could not be done and why (no daemon, no system bus).
AvahiClient* newMainRunLoopAvahiClient(AvahiClientCallback callback, void* userdata, const char* purpose);

// The error domain of DNS-SD failures; codes are Avahi's.
inline constexpr const char* DNSSDErrorDomain = "platform.net.DNSSD";

}  // namespace platform::net::detail
