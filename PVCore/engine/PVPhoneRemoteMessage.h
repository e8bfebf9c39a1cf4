#pragma once
// PVPhoneRemoteMessage: the framing of the phone remote's messages, the same in both directions. A
// message is an 8-byte header holding the payload length (unsigned 64-bit, little-endian) followed
// by the payload: a keyed archive of a dictionary whose "command" is a number.
//
// The one header parser and payload decoder of the remote: the network controller and the fuzz
// target share them. The peer is outside input: a length above MaxPayloadLength is refused before
// anything is allocated, and decoding admits only property-list classes under tight bounds. Pure
// functions, safe on any thread.
#include <Platform/foundation/Types.h>
#include <Platform/foundation/Value.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct PVPhoneRemoteMessage {
    static constexpr size_t HeaderLength = 8;
    // Read and write tags of the two parts of a message.
    static constexpr long HeaderTag = 1;
    static constexpr long PayloadTag = 2;
    // The longest payload taken from a peer; a longer one closes the connection.
    static constexpr uint64_t MaxPayloadLength = uint64_t(16) << 20;
    // Bounds of decoding one payload.
    static constexpr size_t MaxDecodingDepth = 32;
    static constexpr size_t MaxDecodedValues = size_t(64) << 10;

    // The payload length a header announces; a header of another size announces nothing.
    static std::optional<uint64_t> payloadLength(const platform::Data& header);
    // The length of the payload to read after a header: nothing when the header is refused (another
    // size, or a length above MaxPayloadLength), 0 for an empty payload, which holds no message.
    static std::optional<size_t> payloadReadLength(const platform::Data& header);
    static platform::Data header(uint64_t payloadLength);

    // The payload of a message: the dictionary's keyed archive (binary).
    static platform::Data payload(const platform::Dictionary& message);
    // The dictionary a payload holds, or nothing, with the reason in `failure`: the payload is no
    // keyed archive, holds a class outside the property-list classes, exceeds the bounds, or its
    // root is no dictionary.
    static std::optional<platform::Dictionary> decodedPayload(const platform::Data& payload, std::string* failure);

    // The message's "command": a number taken as an unsigned integer, 0 when the key is missing,
    // nothing (with the reason) when it holds another kind or a number outside 0..2^32.
    static std::optional<unsigned long> command(const platform::Dictionary& message, std::string* failure);

    // A received payload as a message and its command: both steps above, or nothing with the reason.
    struct Decoded {
        platform::Dictionary message;
        unsigned long command = 0;
    };
    static std::optional<Decoded> decodedMessage(const platform::Data& payload, std::string* failure);
};
