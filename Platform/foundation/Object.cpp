#include <Platform/foundation/Object.h>

#include <Platform/foundation/CaughtException.h>
#include <Platform/foundation/KeyValueObservation.h>
#include <Platform/foundation/TypeName.h>

#include <cstdio>
#include <typeinfo>

namespace platform {

void ObjectDeleter::operator()(Object* object) const {
    // Nothing may escape a deleter: the object is deleted whatever the hook throws.
    try {
        object->willDealloc();
    } catch (...) {
        logCaughtException(object->className() + "::willDealloc");
    }
    delete object;
}

Object::~Object() {
    // Observations added to this object end with it; observations that pass through it end too.
    std::vector<Listener> listeners;
    std::vector<std::shared_ptr<KeyValueObservation>> observations;
    {
        std::lock_guard guard(observersMutex_);
        listeners.swap(listeners_);
        observations.swap(observations_);
    }
    for (auto& observation : observations) observation->end(false);
    for (auto& listener : listeners) {
        if (auto observation = listener.observation.lock()) observation->objectDestroyed();
    }
}

void Object::willDealloc() {}

std::string Object::className() const { return demangledTypeName(typeid(*this)); }

std::string Object::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + className() + ": " + address + ">";
}

}  // namespace platform
