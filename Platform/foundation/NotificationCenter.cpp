/*
 * Delivers named notifications synchronously to the observers that match them. A post collects its
 * matches under the center's mutex, then runs the callbacks with that mutex released. Each
 * observer has its own mutex, removed flag and count of running calls, through which removal stops
 * later calls and waits for those on other threads. A per-thread list of running calls tells
 * removal which ones it is nested in.
 */
#include <Platform/foundation/NotificationCenter.h>

#include <Platform/foundation/Object.h>

#include <algorithm>
#include <condition_variable>

namespace platform {

struct NotificationCenter::Observer {
    ObserverToken token;
    std::string name;
    // The sender filter: an object is held weakly and compared by identity, anything else by value.
    bool filtersObject = false;
    std::weak_ptr<Object> objectFilter;
    Value valueFilter;
    Callback callback;

    std::mutex mutex;
    std::condition_variable idle;
    bool removed = false;  // under mutex
    int callsRunning = 0;  // under mutex

    bool matches(const Notification& n) const {
        if (!name.empty() && name != n.name) return false;
        if (filtersObject) {
            if (!n.object.isObject()) return false;
            const std::shared_ptr<Object>& sender = n.object.asObject();
            // Neither side ordering before the other means both share one control block. This also
            // works once the filter's object is gone: the weak pointer keeps the control block, so
            // a new object can't be mistaken for the old one.
            return !objectFilter.owner_before(sender) && !sender.owner_before(objectFilter);
        }
        return valueFilter.isNull() || valueFilter == n.object;
    }
};

namespace {
// The observers whose callbacks run on this thread now, innermost last; lets removal from inside
// a callback skip waiting for the call it is part of.
thread_local std::vector<const void*> tCallsOnThisThread;
}  // namespace

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: background work may still post while the process exits.
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter::ObserverToken NotificationCenter::addObserverForName(std::string name, const Value& object,
                                                                         Callback callback) {
    auto observer = std::make_shared<Observer>();
    observer->name = std::move(name);
    if (object.isObject()) {
        observer->filtersObject = true;
        observer->objectFilter = object.asObject();
    } else {
        observer->valueFilter = object;
    }
    observer->callback = std::move(callback);
    // The observer is filled in before it is published here; matches reads its filters later
    // without taking the observer's mutex.
    std::lock_guard lock(mutex_);
    observer->token = nextToken_++;
    observers_.push_back(observer);
    return observer->token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
    std::shared_ptr<Observer> observer;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(observers_.begin(), observers_.end(),
                               [&](const auto& o) { return o->token == token; });
        if (it == observers_.end()) return;
        // Keeps the observer alive after the erase, for the wait below; a post under way may hold
        // it too.
        observer = std::move(*it);
        observers_.erase(it);
    }
    // Counts nested calls as well: if the callback posts again and the inner call removes the
    // observer, ownCalls is 2 and the wait ends when only those two remain.
    long ownCalls = std::count(tCallsOnThisThread.begin(), tCallsOnThisThread.end(), observer.get());
    std::unique_lock lock(observer->mutex);
    // Must be set before waiting, because wait releases the mutex and a post that has already
    // collected this observer could otherwise start another call.
    observer->removed = true;
    observer->idle.wait(lock, [&] { return observer->callsRunning == ownCalls; });
}

void NotificationCenter::postNotification(const Notification& notification) {
    // Shared pointers keep the matches alive while callbacks change observers_. An observer added
    // during the post isn't called by it.
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& observer : observers_)
            if (observer->matches(notification)) matching.push_back(observer);
    }
    for (const auto& observer : matching) {
        {
            std::lock_guard lock(observer->mutex);
            // The observer may have been removed since it was collected. Checking and counting
            // under one lock means removal either prevents this call or waits for it.
            if (observer->removed) continue;
            ++observer->callsRunning;
        }
        // Ends the call's bookkeeping also when the callback throws.
        struct CallScope {
            Observer& observer;
            explicit CallScope(Observer& o) : observer(o) { tCallsOnThisThread.push_back(&o); }
            ~CallScope() {
                // Scopes on one thread end in reverse order, so the last entry is this call's.
                tCallsOnThisThread.pop_back();
                std::lock_guard lock(observer.mutex);
                --observer.callsRunning;
                observer.idle.notify_all();
            }
        } scope(*observer);
        observer->callback(notification);
    }
}

void NotificationCenter::postNotificationName(std::string name, Value object, Dictionary userInfo) {
    postNotification(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

}  // namespace platform
