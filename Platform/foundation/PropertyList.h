#pragma once
// Property lists: XML 1.0 and binary ("bplist00"), read into Values and written from them by our
// own codecs (XML parsed with pugixml). Plain functions: any thread may read or write at once; a
// document-sized list takes milliseconds, so keep large ones off the main loop.
//
// Integers, reals, bools, dates, data and UIDs keep their kinds on a round trip. Reading is bounded
// by `PropertyListLimits` and never trusts the input: a malformed, truncated or oversized list
// throws platform::Exception named Exception::Malformed; writing a value no list can hold throws
// Exception::InvalidArgument. Nothing is changed silently on the way in or out:
// - strings and keys are UTF-8 without NUL characters, in both directions (binary ASCII strings
//   hold bytes 0x01-0x7F only, UTF-16 ones no unpaired surrogates);
// - integers from -2^63 to 2^64-1 (values above 2^63-1 stay unsigned); wider ones are malformed;
// - reals keep every bit in binary; XML writes the shortest text that reads back to the same
//   double ("-0", "nan", "inf") and reads what plistlib writes;
// - dates are any finite number of seconds since 2001 in binary; XML spells the years 1 to 9999 and
//   keeps fractions of a second exactly, so other dates cannot be written as XML;
// - UIDs are 64-bit; XML spells them as {"CF$UID": n}, which reading turns back into a UID, so a
//   dictionary of only a "CF$UID" integer cannot be written as XML;
// - nesting is capped at 1,024 whatever the limits say (Values nest on the stack).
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
