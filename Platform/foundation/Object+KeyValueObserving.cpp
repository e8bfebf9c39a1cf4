// Object: key-value observing (registration and change announcements).
#include <Platform/foundation/Object.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyValueObservation.h>
#include <Platform/foundation/Log.h>

#include <algorithm>

namespace platform {

namespace {

// A will-change waiting for its did-change on this thread, with the observation levels told of
// it and the old value each of them needs.
struct PendingChange {
    // Compared by address to find the matching did-change; it does not keep the object alive.
    const Object* object;
    std::string key;
    struct Target {
        // A strong reference, so an observation told of the will-change still exists at the
        // did-change even if it is removed in between.
        std::shared_ptr<KeyValueObservation> observation;
        size_t level;
        Value oldValue;
    };
    std::vector<Target> targets;
};

// One stack for each thread, shared by all objects, so it needs no lock. This is why both halves
// of a pair must come on the same thread: a did-change elsewhere finds no entry.
std::vector<PendingChange>& pendingChanges() {
    thread_local std::vector<PendingChange> pending;
    return pending;
}

}  // namespace

ObservationToken Object::addObserver(const std::string& keyPath, ObservingOptions options, ObserverCallback callback,
                                     void* context, std::function<void()> ended) {
    if (!callback) throw Exception(Exception::InvalidArgument, "addObserver needs a callback");
    KeyValueObservation::Sink sink;
    sink.callback = std::move(callback);
    sink.context = context;
    sink.options = options;
    sink.ended = std::move(ended);
    // Started without observersMutex_, which is not recursive: addListener on this object takes it
    // as well.
    auto observation = KeyValueObservation::start(*this, keyPath, std::move(sink), {});
    {
        std::lock_guard guard(observersMutex_);
        observations_.push_back(observation);
    }
    // Comes after the observation is listed and the mutex released, so the callback can itself add
    // or remove observers on this object.
    if (options.initial) observation->reportInitial(*this);
    return ObservationToken(observation->id());
}

bool Object::removeObserver(ObservationToken token) { return removeObserver(token, true); }

bool Object::removeObserverWithoutWaiting(ObservationToken token) { return removeObserver(token, false); }

bool Object::removeObserver(ObservationToken token, bool waitForCallbacks) {
    std::shared_ptr<KeyValueObservation> observation;
    {
        // Finding and erasing under one lock lets a single caller win: a second removal of the
        // same token answers false and does not end the observation again.
        std::lock_guard guard(observersMutex_);
        auto it = std::find_if(observations_.begin(), observations_.end(),
                               [&](const auto& o) { return o->id() == token.id(); });
        if (it == observations_.end()) return false;
        observation = std::move(*it);
        observations_.erase(it);
    }
    // Called with the mutex released, because it may wait for a callback that needs the mutex, for
    // instance to announce a change of this object.
    observation->end(waitForCallbacks);
    return true;
}

std::vector<std::string> Object::keyPathsForValuesAffectingValueForKey(const std::string&) const { return {}; }

void Object::willChangeValueForKey(const std::string& key) {
    willChangeValuesAtIndexes(KeyValueChangeKind::Setting, {}, key);
}

void Object::didChangeValueForKey(const std::string& key) {
    didChangeValuesAtIndexes(KeyValueChangeKind::Setting, {}, key);
}

void Object::willChangeValuesAtIndexes(KeyValueChangeKind kind, const std::vector<size_t>& indexes,
                                       const std::string& key) {
    // Kept local until every target has been told. A callback may announce changes of its own,
    // which push and erase on the same thread's stack and would invalidate a reference into it.
    PendingChange pending{this, key, {}};
    {
        std::lock_guard guard(observersMutex_);
        for (const auto& listener : listeners_) {
            if (listener.key != key) continue;
            if (auto observation = listener.observation.lock())
                pending.targets.push_back({std::move(observation), listener.level, Value()});
        }
        // Counted under the same lock that copies the listeners. A listener added earlier is among
        // the targets; one added later can see through isChangingValueForAnyKey that the key is
        // open. With two separate locks one could slip in between.
        changeOpened(key);
    }
    for (auto& target : pending.targets)
        target.oldValue = target.observation->willChange(*this, target.level, kind, indexes);
    pendingChanges().push_back(std::move(pending));
}

void Object::didChangeValuesAtIndexes(KeyValueChangeKind kind, const std::vector<size_t>& indexes,
                                      const std::string& key) {
    auto& stack = pendingChanges();
    // Searched from the newest entry, so nested changes of one key close from the inside out.
    // Pairs of different keys may overlap: will "a", will "b", did "a" finds "a" beneath "b".
    auto it = std::find_if(stack.rbegin(), stack.rend(),
                           [&](const PendingChange& p) { return p.object == this && p.key == key; });
    if (it == stack.rend()) {
        logFormat("%s: did-change of \"%s\" without a will-change; not announced", className().c_str(), key.c_str());
        return;
    }
    // Taken off the stack before anyone is told, since callbacks may change the stack.
    PendingChange pending = std::move(*it);
    // A reverse iterator's base() is one place past its element, so the next one's base() is the
    // element itself: in a stack of 3, rbegin() has base 3 and std::next of it has base 2, the
    // last index.
    stack.erase(std::next(it).base());

    // Observations that began listening to the key after the will-change (added or bound on another
    // thread, or inside this change) may have read the old value: they bind their path again.
    std::vector<std::pair<std::shared_ptr<KeyValueObservation>, size_t>> late;
    // Needs observersMutex_ held by the caller. Identity and level are compared together, as one
    // observation can listen at several levels. The addresses are reliable because the targets
    // hold their observations, so no new one can reuse an address.
    const auto collectLate = [&] {
        for (const auto& listener : listeners_) {
            if (listener.key != key) continue;
            const bool announced = std::any_of(pending.targets.begin(), pending.targets.end(), [&](const auto& t) {
                return t.observation.get() == listener.identity && t.level == listener.level;
            });
            if (announced) continue;
            if (auto observation = listener.observation.lock())
                late.emplace_back(std::move(observation), listener.level);
        }
    };
    if (pending.targets.empty()) {
        // Nothing is told in between (the common case: nobody listens), so one lock closes the change
        // and finds the late listeners.
        std::lock_guard guard(observersMutex_);
        changeClosed(key);
        collectLate();
    } else {
        {
            std::lock_guard guard(observersMutex_);
            // Closed before the targets are told, so that this change no longer counts as open
            // when they bind their paths again. An outer change of the same key still does.
            changeClosed(key);
        }
        for (auto& target : pending.targets)
            target.observation->didChange(*this, target.level, kind, indexes, target.oldValue);
        // The lock is taken again only after the callbacks, so listeners they added are found too.
        std::lock_guard guard(observersMutex_);
        collectLate();
    }
    // Both branches have released the mutex here, and late holds the observations alive.
    for (auto& [observation, level] : late) observation->didChangeUnannounced(*this, level);
}

// A key changing is counted in firstOpenChange_ when that is free or holds it already, else in
// openChanges_ (where it stays until all its changes close, so one key is never counted twice).
void Object::changeOpened(const std::string& key) {
    // The count is tested as well as the key, because a closed slot keeps its old text.
    if (firstOpenChange_.second > 0 && firstOpenChange_.first == key) {
        ++firstOpenChange_.second;
        return;
    }
    auto it = std::find_if(openChanges_.begin(), openChanges_.end(),
                           [&](const auto& entry) { return entry.first == key; });
    // The vector is searched even when the slot is free. After will "a", will "b", did "a",
    // another will "b" must raise the vector's count to 2; taking the slot would split the count
    // of "b".
    if (it != openChanges_.end()) ++it->second;
    else if (firstOpenChange_.second > 0) openChanges_.emplace_back(key, 1);
    else {
        firstOpenChange_.first = key;  // keeps the slot's buffer
        firstOpenChange_.second = 1;
    }
}

void Object::changeClosed(const std::string& key) {
    if (firstOpenChange_.second > 0 && firstOpenChange_.first == key) {
        --firstOpenChange_.second;
        return;
    }
    auto it = std::find_if(openChanges_.begin(), openChanges_.end(),
                           [&](const auto& entry) { return entry.first == key; });
    if (it == openChanges_.end()) return;
    // Entries leave at 0, so being in the vector means being open; isChangingValueForAnyKey relies
    // on this and checks a count for the slot alone.
    if (--it->second == 0) openChanges_.erase(it);
}

bool Object::isChangingValueForAnyKey(const std::vector<std::string>& keys) const {
    const auto listed = [&](const std::string& key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
    std::lock_guard guard(observersMutex_);
    if (firstOpenChange_.second > 0 && listed(firstOpenChange_.first)) return true;
    return std::any_of(openChanges_.begin(), openChanges_.end(), [&](const auto& entry) { return listed(entry.first); });
}

void Object::addListener(const std::string& key, const std::shared_ptr<KeyValueObservation>& observation,
                         size_t level) {
    std::lock_guard guard(observersMutex_);
    // Dead listeners are swept out on each addition, so they do not pile up on a long-lived
    // object.
    std::erase_if(listeners_, [](const Listener& l) { return l.observation.expired(); });
    listeners_.push_back({key, observation, observation.get(), level});
}

void Object::removeListener(const KeyValueObservation* observation, size_t level) {
    std::lock_guard guard(observersMutex_);
    // Removes the level under every key it listens to, not just one.
    std::erase_if(listeners_, [&](const Listener& l) { return l.identity == observation && l.level == level; });
}

std::shared_ptr<KeyValueObservation> Object::forgetObservation(const KeyValueObservation* observation) {
    std::lock_guard guard(observersMutex_);
    auto it = std::find_if(observations_.begin(), observations_.end(),
                           [&](const auto& o) { return o.get() == observation; });
    if (it == observations_.end()) return nullptr;
    // Moved out so that the observation is not destroyed under the mutex: a removeListener call
    // from its destructor would lock it a second time.
    auto found = std::move(*it);
    observations_.erase(it);
    return found;
}

}  // namespace platform
