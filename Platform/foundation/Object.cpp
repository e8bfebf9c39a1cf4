#include <Platform/foundation/Object.h>

#include <Platform/foundation/KeyValueObservation.h>
#include <Platform/foundation/Log.h>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace platform {

void ObjectDeleter::operator()(Object* object) const {
    try {
        object->willDealloc();
    } catch (const std::exception& e) {
        logFormat("%s: willDealloc threw: %s", object->className().c_str(), e.what());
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

std::string Object::className() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : mangled;
    std::free(demangled);
    return name;
}

std::string Object::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + className() + ": " + address + ">";
}

}  // namespace platform
