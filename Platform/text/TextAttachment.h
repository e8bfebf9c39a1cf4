#pragma once
// TextAttachment: a file embedded in attributed text at a U+FFFC character, as RTFD carries it:
// a file name of one path component and the file's bytes. The bytes are carried, never opened or
// interpreted. A value; copies share the immutable bytes.
#include <Platform/foundation/Types.h>

#include <memory>
#include <string>

namespace platform::text {

inline constexpr char16_t AttachmentCharacter = 0xFFFC;

struct TextAttachment {
    std::string fileName;
    std::shared_ptr<const Data> contents;

    bool operator==(const TextAttachment& other) const {
        if (fileName != other.fileName) return false;
        if (contents == other.contents) return true;
        return contents && other.contents && *contents == *other.contents;
    }
};

}  // namespace platform::text
