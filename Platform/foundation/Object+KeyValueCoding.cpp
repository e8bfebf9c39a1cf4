// Object: key-value coding.
#include <Platform/foundation/Object.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyValueObservation.h>

namespace platform {

Value Object::valueForKey(const std::string& key) const {
    // In a const method weak_from_this() points to a const Object, hence the cast. lock() gives
    // null for an unowned object, where shared_from_this() would throw.
    if (key == "self") return std::const_pointer_cast<Object>(weak_from_this().lock());
    return valueForUndefinedKey(key);
}

void Object::setValueForKey(const Value& value, const std::string& key) { setValueForUndefinedKey(value, key); }

Value Object::valueForUndefinedKey(const std::string& key) const {
    throw Exception(Exception::UndefinedKey, className() + " has no value for the key \"" + key + "\"");
}

void Object::setValueForUndefinedKey(const Value&, const std::string& key) {
    throw Exception(Exception::UndefinedKey, className() + " cannot set a value for the key \"" + key + "\"");
}

void Object::setNilValueForKey(const std::string& key) {
    throw Exception(Exception::InvalidArgument, className() + " cannot set nil as the value for the key \"" + key + "\"");
}

bool Object::validateValue(Value&, const std::string&) { return true; }

namespace {

// The object that the value of `keyPath`'s component `index` must be for the walk to go on.
std::shared_ptr<Object> intermediateObject(const Value& value, const std::string& keyPath, size_t index) {
    // Null is tested before the kind, so that a missing object ends the walk quietly instead of
    // reaching the throw.
    if (value.isNull()) return nullptr;
    if (!value.isObject()) {
        // Components are counted from 1 in the message: a number found at "b" of "a.b.c" has index
        // 1 and is reported as component 2.
        throw Exception(Exception::UndefinedKey, "key path \"" + keyPath + "\": component " + std::to_string(index + 1) +
                                                     " is a " + Value::kindName(value.kind()) + ", not an object");
    }
    return value.asObject();
}

}  // namespace

Value Object::valueForKeyPath(const std::string& keyPath) const {
    const auto keys = KeyValueObservation::splitKeyPath(keyPath);
    std::shared_ptr<Object> holder;  // keeps the object of the current step alive
    const Object* object = this;
    // The loop has no condition because the last key returns from inside it, whatever kind its
    // value has. keys[0] is read before the size is looked at, so the split must give at least one
    // key.
    for (size_t i = 0;; ++i) {
        Value value = object->valueForKey(keys[i]);
        if (i + 1 == keys.size()) return value;
        holder = intermediateObject(value, keyPath, i);
        if (!holder) return Value();
        object = holder.get();
    }
}

void Object::setValueForKeyPath(const Value& value, const std::string& keyPath) {
    const auto keys = KeyValueObservation::splitKeyPath(keyPath);
    std::shared_ptr<Object> holder;
    Object* object = this;
    // Stops before the last key, which is written and not read: "a.b.c" reads "a" and "b", while a
    // single key skips the loop and is set on this object.
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
        holder = intermediateObject(object->valueForKey(keys[i]), keyPath, i);
        if (!holder) return;
        object = holder.get();
    }
    object->setValueForKey(value, keys.back());
}

}  // namespace platform
