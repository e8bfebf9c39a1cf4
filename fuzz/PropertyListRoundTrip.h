#pragma once
// The property the property-list fuzzer checks on every input, and the corpus test replays: an
// input either reads or is refused as malformed; a value that reads is written in both formats
// and reads back equal. XML may refuse, as an invalid argument, only what its form cannot spell
// (dates outside the years 1 to 9999, a dictionary of only a "CF$UID" integer).
#include <Platform/foundation/PropertyList.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace pvfuzz {

// Kept small so that an input of a few bytes cannot take seconds by expanding shared references.
inline const platform::PropertyListLimits kRoundTripLimits{
    .maxBytes = size_t(1) << 20, .maxDepth = 256, .maxObjects = 100000, .maxStringBytes = size_t(16) << 20};

// Answers what broke the property, or an empty string.
std::string checkPropertyListRoundTrip(const uint8_t* bytes, size_t length);

}  // namespace pvfuzz
