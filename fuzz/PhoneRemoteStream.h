#pragma once
// The phone remote's receiving side without a socket: a byte stream cut into the pieces a
// connection might deliver, read to length as the network controller reads it (header, then the
// payload length the header allows), each payload decoded and its command parsed as the document
// does. The commands taken are recorded, and the engine commands handed to a recording receiver in
// place of the engine. Shared by the libFuzzer target and the tests that replay frames.
#include <Platform/foundation/Value.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pvfuzz {

struct PhoneRemoteStreamRecord {
    std::vector<unsigned long> commands;  // of the messages taken, in order
    // The engine calls made for them: the command and the number it carried (0 when none).
    std::vector<std::pair<unsigned long, double>> engineCalls;
    size_t dropped = 0;                   // payloads that held no message
    size_t emptyPayloads = 0;
    bool refused = false;                 // a header was refused: the connection would close
    size_t largestReadBuffer = 0;         // the most bytes held for one read
    size_t unread = 0;                    // bytes left over at the end (a cut frame)
};

// Reads the stream in pieces of the sizes given, used in turn (0 counts as 1); no sizes: one piece.
PhoneRemoteStreamRecord readPhoneRemoteStream(const uint8_t* data, size_t size, const std::vector<size_t>& pieces);

// What is wrong with a record of a stream of `size` bytes, "" when nothing: a read buffer larger
// than the bytes that came or than the largest message allowed.
std::string phoneRemoteStreamFault(const PhoneRemoteStreamRecord& record, size_t size);

// The fuzzer's input: its first byte says how many piece sizes follow (up to 8, one byte each),
// then the stream.
PhoneRemoteStreamRecord readPhoneRemoteFuzzInput(const uint8_t* data, size_t size, size_t* streamSize);

// One valid message for each command the phone sends, with the keys that command reads: the seeds.
std::vector<platform::Dictionary> phoneRemoteSeedMessages();
// A fuzzer input holding the messages as one stream, in one piece.
platform::Data phoneRemoteFuzzInput(const std::vector<platform::Dictionary>& messages);

}  // namespace pvfuzz
