/*
 * Fills Avahi's table of event-loop functions with ones that work on the main run loop. Avahi
 * makes, changes and frees its watches and timeouts through the table; each is a small heap object
 * that joins a loop id to Avahi's callback. The loop's lambdas hold raw pointers to these objects,
 * so freeing one takes it off the loop before deleting it. Clients made by
 * newMainRunLoopAvahiClient run on this table.
 */
#include <Platform/net/detail/AvahiRunLoopPoll.h>

#include <Platform/foundation/CaughtException.h>
#include <Platform/foundation/Log.h>
#include <Platform/foundation/RunLoop.h>

#include <avahi-common/error.h>

#include <sys/time.h>

#include <algorithm>
#include <new>

using platform::RunLoop;

// The opaque types of the interface, declared by Avahi in the global namespace.
struct AvahiWatch {
    RunLoop::WatchId id = 0;
    int fd = -1;
    // The events of the latest wake-up, kept so that watchGetEvents can answer during the
    // callback.
    AvahiWatchEvent happened = AvahiWatchEvent(0);
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
};

struct AvahiTimeout {
    // Zero while nothing is scheduled; arm and timeoutFree test it before cancelling.
    RunLoop::TimerId timer = 0;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
};

namespace platform::net::detail {
namespace {

unsigned loopEventsFor(AvahiWatchEvent event) {
    unsigned events = 0;
    if (event & AVAHI_WATCH_IN) events |= RunLoop::Readable;
    if (event & AVAHI_WATCH_OUT) events |= RunLoop::Writable;
    return events;
}

AvahiWatchEvent avahiEventsFor(unsigned events) {
    int event = 0;
    if (events & RunLoop::Readable) event |= AVAHI_WATCH_IN;
    if (events & RunLoop::Writable) event |= AVAHI_WATCH_OUT;
    if (events & RunLoop::Error) event |= AVAHI_WATCH_ERR;
    if (events & RunLoop::HangUp) event |= AVAHI_WATCH_HUP;
    return AvahiWatchEvent(event);
}

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent event, AvahiWatchCallback callback, void* userdata) {
    // Nothing may unwind into the C library: a failure answers NULL, which Avahi reports.
    try {
        // The object has to exist before addWatch, since the lambda captures its address. Until
        // addWatch succeeds nothing else owns it, so a throw deletes it here.
        auto* watch = new AvahiWatch{0, fd, AvahiWatchEvent(0), callback, userdata};
        try {
            watch->id = RunLoop::main().addWatch(fd, loopEventsFor(event), [watch](unsigned events) {
                // The callback may free the watch: nothing touches it afterwards.
                watch->happened = avahiEventsFor(events);
                watch->callback(watch, watch->fd, watch->happened, watch->userdata);
            });
        } catch (...) {
            delete watch;
            throw;
        }
        return watch;
    } catch (...) {
        logCaughtException("an Avahi descriptor watch");
        return nullptr;
    }
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent event) {
    RunLoop::main().updateWatch(watch->id, loopEventsFor(event));
}

AvahiWatchEvent watchGetEvents(AvahiWatch* watch) { return watch->happened; }

void watchFree(AvahiWatch* watch) {
    RunLoop::main().removeWatch(watch->id);
    delete watch;
}

// Schedules the timeout for the absolute time, or leaves it off for none.
void arm(AvahiTimeout* timeout, const struct timeval* when) {
    // The old timer goes first, or one timeout could fire twice, once at the outdated time.
    if (timeout->timer) RunLoop::main().cancelTimer(timeout->timer);
    timeout->timer = 0;
    if (!when) return;
    timeval now{};
    gettimeofday(&now, nullptr);
    // A time already past gives 0, so the timeout is due at once. For 10 s 200000 us seen at 9 s
    // 900000 us the sum is 1 - 0.7 = 0.3 s.
    const double delay = std::max(0.0, double(when->tv_sec - now.tv_sec) + double(when->tv_usec - now.tv_usec) * 1e-6);
    // The id is cleared before the callback and not after it, so that a new id stored by a nested
    // arm is kept.
    timeout->timer = RunLoop::main().scheduleTimer(delay, false, [timeout] {
        // Fired timeouts are off until set again; the callback may set or free this one.
        timeout->timer = 0;
        timeout->callback(timeout, timeout->userdata);
    });
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* when, AvahiTimeoutCallback callback, void* userdata) {
    try {
        auto* timeout = new AvahiTimeout{0, callback, userdata};
        try {
            arm(timeout, when);
        } catch (...) {
            delete timeout;
            throw;
        }
        return timeout;
    } catch (...) {
        logCaughtException("an Avahi timeout");
        return nullptr;
    }
}

// Avahi gets no answer from this call. If scheduling throws, the timeout stays off, as arm has
// cleared the id by then.
void timeoutUpdate(AvahiTimeout* timeout, const struct timeval* when) {
    try {
        arm(timeout, when);
    } catch (...) {
        logCaughtException("an Avahi timeout");
    }
}

void timeoutFree(AvahiTimeout* timeout) {
    if (timeout->timer) RunLoop::main().cancelTimer(timeout->timer);
    delete timeout;
}

}  // namespace

const AvahiPoll* mainRunLoopAvahiPoll() {
    // The order is that of Avahi's struct. The leading null is its userdata, not needed because
    // the functions go straight to RunLoop::main().
    static const AvahiPoll poll = {nullptr,        watchNew,      watchUpdate, watchGetEvents,
                                   watchFree,      timeoutNew,    timeoutUpdate, timeoutFree};
    return &poll;
}

AvahiClient* newMainRunLoopAvahiClient(AvahiClientCallback callback, void* userdata, const char* purpose) {
    int error = 0;
    // Without the no-fail flag a missing daemon makes the creation fail instead of leaving a
    // client that waits for one.
    AvahiClient* client = avahi_client_new(mainRunLoopAvahiPoll(), AvahiClientFlags(0), callback, userdata, &error);
    if (!client) logFormat("DNS-SD: cannot %s: %s", purpose, avahi_strerror(error));
    return client;
}

}  // namespace platform::net::detail
