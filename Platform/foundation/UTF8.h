#pragma once
// UTF-8 checks and encoding shared by the text readers and writers of the platform layer (property
// lists, strings tables, key characters). Plain functions on bytes: safe on any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Whether `text` is well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::string_view text);

// Writes the UTF-8 form of `code` (at most U+10FFFF) to `out`, which has room for 4 bytes, and
// answers the number of bytes written. A surrogate gives bytes that isValidUTF8 refuses.
size_t encodeUTF8(char32_t code, char* out);

// Appends the UTF-8 form of a code point (at most U+10FFFF; callers check the range).
inline void appendUTF8(std::string& out, uint32_t code) {
    char bytes[4];
    out.append(bytes, encodeUTF8(char32_t(code), bytes));
}

}  // namespace platform
