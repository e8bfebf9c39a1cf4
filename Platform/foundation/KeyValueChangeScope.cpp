/*
 * Pairs a will-change call in the constructor with a did-change call in the destructor, both with
 * the same kind, indexes and key. The object is held by reference and must outlive the scope.
 */
#include <Platform/foundation/KeyValueChangeScope.h>

#include <Platform/foundation/Object.h>

namespace platform {

KeyValueChangeScope::KeyValueChangeScope(Object& object, std::string key)
    : KeyValueChangeScope(object, std::move(key), KeyValueChangeKind::Setting, {}) {}

KeyValueChangeScope::KeyValueChangeScope(Object& object, std::string key, KeyValueChangeKind kind,
                                         std::vector<size_t> indexes)
    : object_(object), key_(std::move(key)), kind_(kind), indexes_(std::move(indexes)) {
    object_.willChangeValuesAtIndexes(kind_, indexes_, key_);
}

KeyValueChangeScope::~KeyValueChangeScope() {
    // Runs on an early return or an exception too, so the announcement is closed.
    object_.didChangeValuesAtIndexes(kind_, indexes_, key_);
}

}  // namespace platform
