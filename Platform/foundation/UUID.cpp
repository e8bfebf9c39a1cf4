#include <Platform/foundation/UUID.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/NumberText.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/random.h>

namespace platform {

namespace {

void fillRandom(uint8_t* bytes, size_t count) {
    size_t filled = 0;
    while (filled < count) {
        ssize_t n = getrandom(bytes + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Exception(Exception::InternalInconsistency,
                            std::string("no random bytes for a UUID: ") + std::strerror(errno));
        }
        filled += size_t(n);
    }
}

bool isHyphenPosition(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

std::string makeUUIDString() {
    uint8_t bytes[16];
    fillRandom(bytes, sizeof bytes);
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < sizeof bytes; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += upperHexDigit(bytes[i] >> 4);
        text += upperHexDigit(bytes[i]);
    }
    return text;
}

bool isUUIDString(std::string_view s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (isHyphenPosition(i) ? c != '-' : hexDigitValue(c) < 0) return false;
    }
    return true;
}

}  // namespace platform
