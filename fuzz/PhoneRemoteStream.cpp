/*
 * Turns fuzz bytes into a record of what a receiver did with them, then checks that record.
 * readPhoneRemoteFuzzInput splits off the piece sizes and passes the rest to
 * readPhoneRemoteStream, which alternates between header and payload reads in a single buffer.
 * Decoded commands go into the record directly, while engine calls reach the same record through
 * RecordingReceiver. phoneRemoteStreamFault can therefore compare the two lists afterwards.
 * phoneRemoteFuzzInput works the other way, framing messages into an input.
 */
#include <fuzz/PhoneRemoteStream.h>

#include <PVCore/engine/PVPhoneRemoteMessage.h>

#include <algorithm>

namespace pvfuzz {

namespace {

// Stands for the engine: records each call.
class RecordingReceiver : public PVPhoneRemoteCommandReceiver {
public:
    // Keeps a reference, so the record must outlive the receiver.
    explicit RecordingReceiver(PhoneRemoteStreamRecord& record) : record_(record) {}
    void iPhoneReceivePlay() override { add(PVPhoneRemoteCommandPlay); }
    void iPhoneReceivePause() override { add(PVPhoneRemoteCommandPause); }
    void iPhoneReceiveStop() override { add(PVPhoneRemoteCommandStop); }
    void iPhoneReceiveJumpToNextSlide() override { add(PVPhoneRemoteCommandNextSlide); }
    void iPhoneReceiveJumpToSlideAtIndex(double index) override { add(PVPhoneRemoteCommandJumpToSlide, index); }
    void iPhoneReceiveMasterVolume(double volume) override { add(PVPhoneRemoteCommandVolume, volume); }

private:
    void add(unsigned long command, double number = 0) { record_.engineCalls.emplace_back(command, number); }
    PhoneRemoteStreamRecord& record_;
};

}  // namespace

PhoneRemoteStreamRecord readPhoneRemoteStream(const uint8_t* data, size_t size, const std::vector<size_t>& pieces) {
    PhoneRemoteStreamRecord record;
    RecordingReceiver engine(record);
    platform::Data buffer;
    // Bytes the read in progress needs in total: a header's length, or the payload length its
    // header gave.
    size_t wanted = PVPhoneRemoteMessage::HeaderLength;
    bool readingHeader = true;
    size_t at = 0;
    size_t piece = 0;
    while (at < size && !record.refused) {
        // Sizes repeat in turn, and 0 becomes 1 so that the loop always advances: {3, 0} cuts the
        // stream into 3, 1, 3, 1 and so on, the last piece trimmed to what is left.
        size_t step = pieces.empty() ? size - at : std::max<size_t>(1, pieces[piece++ % pieces.size()]);
        step = std::min(step, size - at);
        // One piece can finish several reads, or only part of one; an unfinished read keeps its
        // bytes in the buffer for the next piece.
        while (step > 0 && !record.refused) {
            // As the socket does: take at most what the read in progress still needs.
            const size_t take = std::min(step, wanted - buffer.size());
            buffer.insert(buffer.end(), data + at, data + at + take);
            at += take;
            step -= take;
            record.largestReadBuffer = std::max(record.largestReadBuffer, buffer.size());
            if (buffer.size() < wanted) continue;
            if (readingHeader) {
                const std::optional<size_t> length = PVPhoneRemoteMessage::payloadReadLength(buffer);
                if (!length) {
                    record.refused = true;
                } else if (*length == 0) {
                    // No payload follows, so the state stays on headers. Switching to a payload
                    // read of 0 bytes would hand the decoder an empty buffer.
                    ++record.emptyPayloads;
                } else {
                    wanted = *length;
                    readingHeader = false;
                }
            } else {
                if (auto decoded = PVPhoneRemoteMessage::decodedMessage(buffer, nullptr)) {
                    // Recorded before forwarding, whether or not the command is one for the
                    // engine; the fault check does the filtering.
                    record.commands.push_back(decoded->command);
                    PVPhoneRemoteMessage::forward(*decoded, engine);
                } else {
                    ++record.dropped;
                }
                wanted = PVPhoneRemoteMessage::HeaderLength;
                readingHeader = true;
            }
            // Runs after a refused header too, so unread is then 0 even though the rest of the
            // stream was never taken.
            buffer.clear();
        }
    }
    record.unread = buffer.size();
    return record;
}

std::string phoneRemoteStreamFault(const PhoneRemoteStreamRecord& record, size_t size) {
    if (record.largestReadBuffer > size) return "a read buffer holds more bytes than came";
    if (record.largestReadBuffer > PVPhoneRemoteMessage::MaxPayloadLength) return "a read buffer exceeds the bound";
    // Each engine command reaches the engine once, in order, and nothing else does.
    size_t call = 0;
    // Walks both lists with one cursor: commands outside the range from Volume to Stop are
    // skipped, and each one inside must match the next engine call. With commands 1, 11, 12 the
    // calls must be 11, 12. Only the command is compared, not the number it carried.
    for (unsigned long command : record.commands) {
        if (command < PVPhoneRemoteCommandVolume || command > PVPhoneRemoteCommandStop) continue;
        if (call == record.engineCalls.size() || record.engineCalls[call].first != command)
            return "an engine command was not handed on as it came";
        ++call;
    }
    // Calls left over once the commands run out have no command to account for them.
    if (call != record.engineCalls.size()) return "the engine was called for a message that is no engine command";
    return "";
}

PhoneRemoteStreamRecord readPhoneRemoteFuzzInput(const uint8_t* data, size_t size, size_t* streamSize) {
    std::vector<size_t> pieces;
    size_t at = 0;
    if (size > 0) {
        // The remainder gives 0 to 8 sizes, capped by the bytes that follow. A first byte of 12
        // asks for 3, so the stream starts at offset 4; in an input of 3 bytes only 2 sizes are
        // taken and the stream is empty.
        const size_t count = std::min<size_t>(data[0] % 9, size - 1);
        for (size_t i = 0; i < count; ++i) pieces.push_back(data[1 + i]);
        at = 1 + count;
    }
    if (streamSize) *streamSize = size - at;
    return readPhoneRemoteStream(data + at, size - at, pieces);
}

std::vector<platform::Dictionary> phoneRemoteSeedMessages() {
    using platform::Value;
    return {
        {{"command", Value(1)}},                          // PIN request
        {{"command", Value(2)}},                          // connect
        {{"command", Value(4)}},                          // recorded only
        {{"command", Value(8)}, {"volume", Value(0.5)}},  // volume
        {{"command", Value(9)}, {"index", Value(2)}},     // jump
        {{"command", Value(10)}},                         // next slide
        {{"command", Value(11)}},                         // play
        {{"command", Value(12)}},                         // pause
        {{"command", Value(13)}},                         // stop
    };
}

platform::Data phoneRemoteFuzzInput(const std::vector<platform::Dictionary>& messages) {
    platform::Data input{0};  // no piece sizes
    for (const platform::Dictionary& message : messages) {
        // The payload is built first because its header states its size.
        const platform::Data payload = PVPhoneRemoteMessage::payload(message);
        const platform::Data header = PVPhoneRemoteMessage::header(payload.size());
        input.insert(input.end(), header.begin(), header.end());
        input.insert(input.end(), payload.begin(), payload.end());
    }
    return input;
}

}  // namespace pvfuzz
