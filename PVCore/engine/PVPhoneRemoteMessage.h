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

// The commands of the remote's messages, by number ("command"); 4 and 5 are not used.
enum PVPhoneRemoteCommand : unsigned long {
    PVPhoneRemoteCommandPinCode = 1,           // phone asks; we answer with "pincode" when a code is set
    PVPhoneRemoteCommandConnect = 2,           // phone; we answer with a status and the upcoming slide
    PVPhoneRemoteCommandStatus = 3,            // ours
    PVPhoneRemoteCommandUpcomingSlide = 6,     // ours
    PVPhoneRemoteCommandPassedCheckpoint = 7,  // ours
    PVPhoneRemoteCommandVolume = 8,            // both: "volume"
    PVPhoneRemoteCommandJumpToSlide = 9,       // phone: "index"
    PVPhoneRemoteCommandNextSlide = 10,        // phone
    PVPhoneRemoteCommandPlay = 11,             // both
    PVPhoneRemoteCommandPause = 12,            // both
    PVPhoneRemoteCommandStop = 13,             // both; once ours is written, the link ends
};

// "engineState" of the status message.
enum PVPhoneRemoteEngineState : unsigned long {
    PVPhoneRemoteEngineStateWaiting = 2,  // held at the first checkpoint
    PVPhoneRemoteEngineStatePlaying = 3,
    PVPhoneRemoteEngineStatePaused = 4,
};

// What carries out the commands a phone sends to the show (the playback engine). Each operation may
// be called on any thread and must not block it.
class PVPhoneRemoteCommandReceiver {
public:
    virtual ~PVPhoneRemoteCommandReceiver() = default;
    virtual void iPhoneReceivePlay() = 0;
    virtual void iPhoneReceivePause() = 0;
    virtual void iPhoneReceiveStop() = 0;
    virtual void iPhoneReceiveJumpToNextSlide() = 0;
    // The number as the phone sent it: checking its range is the receiver's.
    virtual void iPhoneReceiveJumpToSlideAtIndex(double index) = 0;
    virtual void iPhoneReceiveMasterVolume(double volume) = 0;
};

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

    // A number of the message as a double: 0 when the key is missing, nothing (with the reason) when
    // it holds another kind.
    static std::optional<double> number(const platform::Dictionary& message, const char* key, std::string* failure);

    // A received payload as a message, its command and the number that command reads ("volume" for
    // 8, "index" for 9, else 0): the steps above, or nothing with the reason.
    struct Decoded {
        platform::Dictionary message;
        unsigned long command = 0;
        double argument = 0;
    };
    static std::optional<Decoded> decodedMessage(const platform::Data& payload, std::string* failure);

    // Hands an engine command (8 to 13) to the receiver; answers false for any other command.
    static bool forward(const Decoded& message, PVPhoneRemoteCommandReceiver& receiver);
};
