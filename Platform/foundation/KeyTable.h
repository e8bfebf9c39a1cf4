#pragma once
// KeyTable: the keys one class answers through key-value coding, each a name with a getter and an
// optional setter. A class keeps one table, made at its first use and never destroyed (background
// threads may still read keys while the process exits), and consults it in valueForKey /
// setValueForKey before passing the key on to its base class:
//
//     Value PVColor::valueForKey(const std::string& key) const {
//         if (auto value = keyTable().get(*this, key)) return *value;
//         return PVModelElement::valueForKey(key);
//     }
//     void PVColor::setValueForKey(const Value& value, const std::string& key) {
//         if (!keyTable().set(*this, key, value)) PVModelElement::setValueForKey(value, key);
//     }
//
// Setters in the table should be the class's public setters, so that changes made by key are
// announced and recorded like any other.
#include <Platform/foundation/Value.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

template <class T>
class KeyTable {
public:
    using Getter = Value (*)(const T&);
    using Setter = void (*)(T&, const Value&);

    struct Key {
        std::string name;
        Getter get = nullptr;
        Setter set = nullptr;  // null: read-only, a write goes to setValueForUndefinedKey
        bool scalar = true;    // a null value written to a scalar key goes to setNilValueForKey
    };

    KeyTable(std::initializer_list<Key> keys) : keys_(keys) {}

    const Key* find(std::string_view name) const {
        auto it = std::find_if(keys_.begin(), keys_.end(), [&](const Key& k) { return k.name == name; });
        return it == keys_.end() ? nullptr : &*it;
    }

    // The key's value, or nothing when the table does not hold the key.
    std::optional<Value> get(const T& object, std::string_view name) const {
        const Key* key = find(name);
        if (!key) return std::nullopt;
        return key->get(object);
    }

    // Writes the key and answers true, or answers false when the table does not hold the key.
    bool set(T& object, std::string_view name, const Value& value) const {
        const Key* key = find(name);
        if (!key) return false;
        if (!key->set) object.setValueForUndefinedKey(value, key->name);
        else if (value.isNull() && key->scalar) object.setNilValueForKey(key->name);
        else key->set(object, value);
        return true;
    }

private:
    std::vector<Key> keys_;
};

}  // namespace platform
