#pragma once
// KeyValueChangeScope: announces a change of one key for the lifetime of a scope, will-change at
// construction and did-change at destruction, so a public setter announces in one line:
//
//     void PVColor::setRed(double red) {
//         ...
//         KeyValueChangeScope change(*this, "red");
//         setR(red);
//     }
//
// The to-many form announces an insertion, removal or replacement at indexes of a list key.
#include <Platform/foundation/KeyValueChange.h>

#include <string>
#include <vector>

namespace platform {

class KeyValueChangeScope {
public:
    KeyValueChangeScope(Object& object, std::string key);
    KeyValueChangeScope(Object& object, std::string key, KeyValueChangeKind kind, std::vector<size_t> indexes);
    ~KeyValueChangeScope();
    KeyValueChangeScope(const KeyValueChangeScope&) = delete;
    KeyValueChangeScope& operator=(const KeyValueChangeScope&) = delete;

private:
    Object& object_;
    std::string key_;
    KeyValueChangeKind kind_;
    std::vector<size_t> indexes_;
};

}  // namespace platform
