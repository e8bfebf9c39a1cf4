#pragma once
// Property lists: XML 1.0 and binary ("bplist00"), read and written through libplist.
//
// Integers, reals, bools, dates, data and UIDs keep their kinds on a round trip. Reading is bounded
// by `PropertyListLimits` and never trusts the input: a malformed, truncated or oversized list
// throws platform::Exception named Exception::Malformed.
#include <Platform/foundation/Value.h>

#include <cstddef>

namespace platform {

enum class PropertyListFormat { XML, Binary };

struct PropertyListLimits {
    size_t maxBytes = size_t(512) << 20;  // size of the input
    size_t maxDepth = 256;                // nesting of arrays and dictionaries
    size_t maxObjects = size_t(16) << 20; // values in the whole list
};

class PropertyList {
public:
    // Reads a list in either format; `format`, when given, receives the format found.
    static Value read(const Data& bytes, PropertyListFormat* format = nullptr,
                      const PropertyListLimits& limits = {});
    static Value read(const void* bytes, size_t length, PropertyListFormat* format = nullptr,
                      const PropertyListLimits& limits = {});

    // Writes a value; throws Exception::InvalidArgument for a value no list can hold (null, an object).
    static Data write(const Value& value, PropertyListFormat format);
};

}  // namespace platform
