#pragma once
// Strings that may be nil (a settings author, a chapter's notes) in the model's dictionary and
// archive forms, where nil is a null Value or "$null".
#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/Value.h>

#include <optional>
#include <string>
#include <string_view>

inline platform::Value valueWithOptionalString(const std::optional<std::string>& string) {
    return string ? platform::Value(*string) : platform::Value();
}

// A string entry as it is; nothing for a missing entry or one of another kind.
inline std::optional<std::string> optionalStringWithValue(const platform::Value& value) {
    if (!value.isString()) return std::nullopt;
    return value.asString();
}

// A string object of an archive, nothing for "$null"; throws platform::Exception (Malformed) for an
// object of another kind.
inline std::optional<std::string> decodeOptionalString(platform::KeyedUnarchiver& coder, std::string_view key) {
    platform::Value value = coder.decodeObject(key);
    if (value.isNull()) return std::nullopt;
    if (!value.isString())
        throw platform::Exception(platform::Exception::Malformed, "key \"" + std::string(key) + "\" holds a " +
                                                                      platform::Value::kindName(value.kind()) +
                                                                      ", not a string");
    return value.asString();
}
