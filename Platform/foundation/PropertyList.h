#pragma once
// Property lists: XML 1.0 and binary ("bplist00"), read and written through libplist.
//
// Integers, reals, bools, dates, data and UIDs keep their kinds on a round trip. Reading is bounded
// by `PropertyListLimits` and never trusts the input: a malformed, truncated or oversized list
// throws platform::Exception named Exception::Malformed. Binary lists are walked (trailer, offset
// table, every reference, cycles) and XML lists scanned (tag balance, depth, integers, character
// references; no internal DTD subsets) before libplist parses them.
//
// What libplist 2.2 can hold, and so what both directions accept:
// - integers from -2^63 to 2^64-1 (values above 2^63-1 stay unsigned); wider ones are malformed;
// - dates with whole seconds in int32 around 2001 (1932-12-13 to 2069-01-19); XML keeps whole
//   seconds only; a date outside is malformed when read and an invalid argument when written;
// - UIDs up to 2^32-1; XML spells them as {"CF$UID": n}, which reading turns back into a UID;
// - strings and keys without NUL characters;
// - -0.0 keeps its sign in binary only (XML writes "0.0"); NaN and infinities survive both.
#include <Platform/foundation/Value.h>

#include <cstddef>

namespace platform {

enum class PropertyListFormat { XML, Binary };

struct PropertyListLimits {
    size_t maxBytes = size_t(512) << 20;  // size of the input
    size_t maxDepth = 256;                // nesting of arrays and dictionaries (never above 1024)
    // Values in the whole list. A binary list may refer to one container many times and each
    // reference is read as a copy, so a list of a few hundred bytes can stand for millions of values.
    size_t maxObjects = size_t(4) << 20;
    // Bytes of the strings and data in the list. A binary list may refer to one string many times
    // and each reference is read as a copy, so each counts again.
    size_t maxStringBytes = size_t(1) << 30;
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
