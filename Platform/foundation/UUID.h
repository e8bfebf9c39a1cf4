#pragma once
// UUIDs in their 36-character text form (8-4-4-4-12 hexadecimal digits, hyphen-separated): the
// identity of model elements, also used in cache file names, so a stored one is checked before use.
#include <string>
#include <string_view>

namespace platform {

// A random (version 4) UUID from the system's random source, upper-case.
std::string makeUUIDString();

// True when `s` is exactly 36 characters: hexadecimal digits of either case with hyphens at
// positions 8, 13, 18 and 23, and nothing else.
bool isUUIDString(std::string_view s);

}  // namespace platform
