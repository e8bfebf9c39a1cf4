#pragma once
// The two property-list codecs behind PropertyList (PropertyList+Binary.cpp, PropertyList+XML.cpp)
// and what they share: the error helpers, the string rule and the reading budget.
#include <Platform/foundation/PropertyList.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::detail {

// Values are copied, compared and destroyed recursively, so nesting stays well inside any thread's
// stack whatever the limits ask.
constexpr size_t PropertyListHardDepthLimit = 1024;

// Exception::Malformed, for input that is not a sound list.
[[noreturn]] void malformedPropertyList(const std::string& reason);
// Exception::InvalidArgument, for a value no list can hold.
[[noreturn]] void unwritablePropertyList(const std::string& reason);

// Strings and keys must be UTF-8 without NUL characters; anything else is refused, never changed.
// Answers why `text` breaks the rule, or null.
const char* propertyListStringFault(std::string_view text);

// Counts what a reader makes against the limits, before it makes it.
class PropertyListBudget {
public:
    explicit PropertyListBudget(const PropertyListLimits& limits)
        : valuesLeft_(limits.maxObjects), bytesLeft_(limits.maxStringBytes),
          depthLimit_(limits.maxDepth < PropertyListHardDepthLimit ? limits.maxDepth : PropertyListHardDepthLimit) {}

    void values(uint64_t count) {
        if (count > valuesLeft_) malformedPropertyList("too many objects");
        valuesLeft_ -= count;
    }
    void bytes(uint64_t count) {
        if (count > bytesLeft_) malformedPropertyList("too many bytes of strings and data");
        bytesLeft_ -= count;
    }
    // Called with the number of arrays and dictionaries already open around a new one.
    void nest(size_t openContainers) const {
        if (openContainers >= depthLimit_) malformedPropertyList("nested too deeply");
    }
    // What is left: a reader of part of a list counts on a copy and charges its spending after.
    uint64_t valuesLeft() const { return valuesLeft_; }
    uint64_t bytesLeft() const { return bytesLeft_; }

private:
    uint64_t valuesLeft_;
    uint64_t bytesLeft_;
    size_t depthLimit_;
};

// `bytes` starts with "bplist".
Value readBinaryPropertyList(const uint8_t* bytes, size_t length, const PropertyListLimits& limits);
Data writeBinaryPropertyList(const Value& value);

Value readXMLPropertyList(const uint8_t* bytes, size_t length, const PropertyListLimits& limits);
Data writeXMLPropertyList(const Value& value);

}  // namespace platform::detail
