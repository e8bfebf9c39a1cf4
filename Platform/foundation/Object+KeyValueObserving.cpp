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
    const Object* object;
    std::string key;
    struct Target {
        std::shared_ptr<KeyValueObservation> observation;
        size_t level;
        Value oldValue;
    };
    std::vector<Target> targets;
};

std::vector<PendingChange>& pendingChanges() {
    thread_local std::vector<PendingChange> pending;
    return pending;
}

}  // namespace

ObservationToken Object::addObserver(const std::string& keyPath, ObservingOptions options, ObserverCallback callback,
                                     void* context) {
    if (!callback) throw Exception(Exception::InvalidArgument, "addObserver needs a callback");
    KeyValueObservation::Sink sink;
    sink.callback = std::move(callback);
    sink.context = context;
    sink.options = options;
    auto observation = KeyValueObservation::start(*this, keyPath, std::move(sink), {});
    {
        std::lock_guard guard(observersMutex_);
        observations_.push_back(observation);
    }
    if (options.initial) observation->reportInitial(*this);
    return ObservationToken(observation->id());
}

bool Object::removeObserver(ObservationToken token) {
    std::shared_ptr<KeyValueObservation> observation;
    {
        std::lock_guard guard(observersMutex_);
        auto it = std::find_if(observations_.begin(), observations_.end(),
                               [&](const auto& o) { return o->id() == token.id(); });
        if (it == observations_.end()) return false;
        observation = std::move(*it);
        observations_.erase(it);
    }
    observation->end(true);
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
    PendingChange pending{this, key, {}};
    {
        std::lock_guard guard(observersMutex_);
        for (const auto& listener : listeners_) {
            if (listener.key != key) continue;
            if (auto observation = listener.observation.lock())
                pending.targets.push_back({std::move(observation), listener.level, Value()});
        }
    }
    for (auto& target : pending.targets) target.oldValue = target.observation->willChange(*this, target.level, kind, indexes);
    pendingChanges().push_back(std::move(pending));
}

void Object::didChangeValuesAtIndexes(KeyValueChangeKind kind, const std::vector<size_t>& indexes,
                                      const std::string& key) {
    auto& stack = pendingChanges();
    auto it = std::find_if(stack.rbegin(), stack.rend(),
                           [&](const PendingChange& p) { return p.object == this && p.key == key; });
    if (it == stack.rend()) {
        logFormat("%s: did-change of \"%s\" without a will-change; not announced", className().c_str(), key.c_str());
        return;
    }
    PendingChange pending = std::move(*it);
    stack.erase(std::next(it).base());
    for (auto& target : pending.targets)
        target.observation->didChange(*this, target.level, kind, indexes, target.oldValue);
}

void Object::addListener(const std::string& key, const std::shared_ptr<KeyValueObservation>& observation,
                         size_t level) {
    std::lock_guard guard(observersMutex_);
    std::erase_if(listeners_, [](const Listener& l) { return l.observation.expired(); });
    listeners_.push_back({key, observation, observation.get(), level});
}

void Object::removeListener(const KeyValueObservation* observation, size_t level) {
    std::lock_guard guard(observersMutex_);
    std::erase_if(listeners_, [&](const Listener& l) { return l.identity == observation && l.level == level; });
}

std::shared_ptr<KeyValueObservation> Object::forgetObservation(const KeyValueObservation* observation) {
    std::lock_guard guard(observersMutex_);
    auto it = std::find_if(observations_.begin(), observations_.end(),
                           [&](const auto& o) { return o.get() == observation; });
    if (it == observations_.end()) return nullptr;
    auto found = std::move(*it);
    observations_.erase(it);
    return found;
}

}  // namespace platform
