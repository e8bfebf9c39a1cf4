/*
 * Checks and writes UTF-8. The check skips ASCII in blocks and decodes other characters one at a
 * time, testing the resulting code point; the encoder picks the length from the size of the code
 * and does no checking of its own.
 */
#include <Platform/foundation/UTF8.h>

#include <cstdint>
#include <cstring>

namespace platform {

bool isValidUTF8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        // Runs of ASCII, the common case, are checked 32 or 8 bytes at a time.
        constexpr uint64_t HighBits = 0x8080808080808080u;
        if (end - p >= 32) {
            uint64_t words[4];
            // Copied with memcpy because p may not be aligned for a 64-bit read.
            std::memcpy(words, p, 32);
            if (((words[0] | words[1] | words[2] | words[3]) & HighBits) == 0) {
                p += 32;
                continue;
            }
        }
        if (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & HighBits) == 0) {
                p += 8;
                continue;
            }
        }
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // The lead byte's top bits give the length; 0 marks a stray continuation byte or an
        // impossible lead.
        size_t length = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || size_t(end - p) < length) return false;
        // Keeps the payload bits: for C3 A9 the mask is 0x1F, leaving 3, and the loop gives 3 * 64
        // + 0x29 = 0xE9.
        char32_t code = c & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[k] & 0x3F);
        }
        static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Indexed by length, this refuses overlong forms: C0 80 decodes to 0, below 0x80.
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        p += length;
    }
    return true;
}

size_t encodeUTF8(char32_t code, char* out) {
    if (code < 0x80) {
        out[0] = char(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = char(0xC0 | (code >> 6));
        out[1] = char(0x80 | (code & 0x3F));
        return 2;
    }
    // For example, 0x20AC becomes E2 82 AC.
    if (code < 0x10000) {
        out[0] = char(0xE0 | (code >> 12));
        out[1] = char(0x80 | ((code >> 6) & 0x3F));
        out[2] = char(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (code >> 18));
    out[1] = char(0x80 | ((code >> 12) & 0x3F));
    out[2] = char(0x80 | ((code >> 6) & 0x3F));
    out[3] = char(0x80 | (code & 0x3F));
    return 4;
}

}  // namespace platform
