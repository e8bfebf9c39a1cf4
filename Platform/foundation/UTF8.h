#pragma once
// UTF-8 encoding of single code points, for text built from character codes (escapes in strings
// tables, key characters).
#include <cstdint>
#include <string>

namespace platform {

// Appends the UTF-8 form of a code point (at most U+10FFFF; callers check the range).
void appendUTF8(std::string& out, uint32_t code);

}  // namespace platform
