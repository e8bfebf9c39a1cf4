#pragma once
// The vocabulary of key-value observing: what an observer asks for (ObservingOptions), what it is
// told (KeyValueChange), the callback that tells it and the token that ends the observation.
// Object (Object.h) is where observations are added, announced and removed.
#include <Platform/foundation/Value.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

class Object;

// What happened to the value at the observed key path. The last three apply to ordered to-many
// keys (a list under one key) and come with the indexes of the elements concerned.
enum class KeyValueChangeKind { Setting, Insertion, Removal, Replacement };

struct ObservingOptions {
    bool newValue = false;  // fill KeyValueChange::newValue
    bool oldValue = false;  // fill KeyValueChange::oldValue
    bool initial = false;   // call the observer once from addObserver, with the current value as new value
    bool prior = false;     // call the observer before each change too (isPrior true) as well as after it
};

struct KeyValueChange {
    KeyValueChangeKind kind = KeyValueChangeKind::Setting;
    // Insertion, removal, replacement: ascending indexes into the list (after the change for an
    // insertion, before it for a removal). Empty for a setting.
    std::vector<size_t> indexes;
    // With the options that ask for them. For a setting: the whole value at the key path before and
    // after. For the to-many kinds: an array of the elements at the indexes (old: removed or
    // replaced elements; new: inserted or replacing ones); null where there are none.
    Value oldValue;
    Value newValue;
    bool isPrior = false;  // the will-change call of an observer that asked for prior calls
};

// Called on the thread that announced the change, with the observed key path, the object the
// observation was added to, the change and the context given to addObserver. No lock of the
// observation machinery is held: the callback may add and remove observations.
using ObserverCallback =
    std::function<void(const std::string& keyPath, Object& object, const KeyValueChange& change, void* context)>;

// Identifies one observation for Object::removeObserver. A default token identifies none.
class ObservationToken {
public:
    ObservationToken() = default;
    explicit operator bool() const { return id_ != 0; }
    bool operator==(const ObservationToken&) const = default;
    uint64_t id() const { return id_; }

private:
    friend class Object;
    explicit ObservationToken(uint64_t id) : id_(id) {}
    uint64_t id_ = 0;
};

}  // namespace platform
