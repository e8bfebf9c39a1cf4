/*
 * Looks up type identifiers in the platform's table and hashes text with nettle's MD5, written out
 * as hex. The two functions are independent and share no state.
 */
#include <VQFoundation/VQFoundation.h>

#include <Platform/foundation/TypeIdentifier.h>

#include <nettle/md5.h>

std::string VQUtiForExtension(std::string_view extension) {
    std::string type = platform::TypeIdentifier::forFilenameExtension(extension);
    return type.empty() ? platform::TypeIdentifier::Data : type;
}

std::string md5(std::string_view text) {
    md5_ctx context;
    md5_init(&context);
    md5_update(&context, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&context, MD5_DIGEST_SIZE, digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(2 * MD5_DIGEST_SIZE);
    for (uint8_t byte : digest) {
        // High half first: the byte 0x3f appends '3' and then 'f'.
        out += hex[byte >> 4];
        out += hex[byte & 15];
    }
    return out;
}
