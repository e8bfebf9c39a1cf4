// Random hostile frames, in random pieces: through the fuzz target's stream reader in process, and
// a share of them over a real loopback connection, where the controller and the document must take
// exactly what the stream reader takes. The seed is printed; PV_PHONE_REMOTE_SEED replays one.
#include "PhoneRemoteTestSupport.h"

#include <Platform/foundation/KeyedArchiver.h>
#include <fuzz/PhoneRemoteStream.h>
#include <tests/support/LogCapture.h>

#include <cstdlib>
#include <limits>
#include <random>

using platform::Data;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr int kFrames = 20000;
constexpr int kFramesOverLoopback = 300;

// One generated frame and what the reader must make of it.
struct Frame {
    enum Outcome { Message, EmptyPayload, Refused, Cut, Unknown } outcome;
    Data bytes;
};

class FrameMaker {
public:
    // Archiving is the slow part under the sanitizers: each kind of payload is archived into a pool
    // once, and frames pick from it (flipped bytes still land anywhere in each frame).
    explicit FrameMaker(uint64_t seed) : random_(seed) {
        for (int i = 0; i < 64; ++i) messages_.push_back(PVPhoneRemoteMessage::payload(messageWithHostileKeys()));
        for (int command = 0; command < 14; ++command)
            strings_.push_back(PVPhoneRemoteMessage::payload(Dictionary{{"command", Value(std::to_string(command))}}));
        strings_.push_back(PVPhoneRemoteMessage::payload(Dictionary{{"command", Value(9)}, {"index", Value("1")}}));
        strings_.push_back(PVPhoneRemoteMessage::payload(Dictionary{{"command", Value(8)}, {"volume", Value("0.5")}}));
        for (int depth = 33; depth < 63; depth += 3) {
            Value nested = Value(Dictionary{{"command", Value(9)}});
            for (int level = depth; level > 0; --level) nested = Value(platform::Array{nested});
            deep_.push_back(PVPhoneRemoteMessage::payload(Dictionary{{"command", Value(9)}, {"deep", nested}}));
        }
    }

    // A frame that leaves the connection open (a message or not, whole).
    Frame openFrame() {
        switch (pick(6)) {
        case 0: return {Frame::Message, pvtest::frame(any(messages_))};
        case 1: return {Frame::EmptyPayload, PVPhoneRemoteMessage::header(0)};
        case 2: {  // flipped bytes inside the payload: the framing holds, the message may not
            Data bytes = pvtest::frame(any(messages_));
            for (int flips = 1 + pick(4); flips > 0; --flips)
                bytes[PVPhoneRemoteMessage::HeaderLength + pick(int(bytes.size() - PVPhoneRemoteMessage::HeaderLength))] ^=
                    uint8_t(1 + pick(255));
            return {Frame::Unknown, bytes};
        }
        case 3: return {Frame::Unknown, pvtest::frame(any(strings_))};  // "command", "index" or "volume" as a string
        case 4: return {Frame::Unknown, pvtest::frame(any(deep_))};            // nesting past the depth
        default: {  // random bytes of a random small length
            Data payload(size_t(1 + pick(300)));
            for (auto& byte : payload) byte = uint8_t(pick(256));
            return {Frame::Unknown, pvtest::frame(payload)};
        }
        }
    }

    // A frame after which nothing more is read: a refused length or a cut header.
    Frame closingFrame() {
        static constexpr uint64_t refused[] = {PVPhoneRemoteMessage::MaxPayloadLength + 1, uint64_t(1) << 32,
                                               uint64_t(1) << 63, std::numeric_limits<uint64_t>::max()};
        if (pick(2) == 0) return {Frame::Refused, PVPhoneRemoteMessage::header(refused[pick(4)])};
        Data header = PVPhoneRemoteMessage::header(uint64_t(pick(1000)));
        header.resize(size_t(1 + pick(7)));
        return {Frame::Cut, header};
    }

    std::vector<size_t> pieces() {
        std::vector<size_t> sizes(size_t(pick(6)));
        for (auto& size : sizes) size = size_t(1 + pick(pick(2) ? 16 : 2000));
        return sizes;
    }

    int pick(int below) { return int(std::uniform_int_distribution<int>(0, below - 1)(random_)); }

private:
    Dictionary messageWithHostileKeys() {
        Dictionary message{{"command", Value(pick(16))}};
        static const Value indexes[] = {Value(0), Value(2), Value(99), Value(-1), Value(1e300),
                                        Value(std::numeric_limits<double>::quiet_NaN())};
        static const Value volumes[] = {Value(0.5), Value(1.7), Value(-0.2), Value(std::numeric_limits<double>::quiet_NaN())};
        if (pick(2)) message.set("index", indexes[pick(6)]);
        if (pick(2)) message.set("volume", volumes[pick(4)]);
        return message;
    }

    const Data& any(const std::vector<Data>& pool) { return pool[size_t(pick(int(pool.size())))]; }

    std::mt19937_64 random_;
    std::vector<Data> messages_, strings_, deep_;
};

uint64_t testSeed() {
    if (const char* given = std::getenv("PV_PHONE_REMOTE_SEED")) return std::strtoull(given, nullptr, 10);
    return std::random_device{}();
}

class PhoneRemoteRandomFrames : public pvtest::PhoneRemoteLink {};

TEST_F(PhoneRemoteRandomFrames, HostileFramesInRandomPiecesNeverBreakTheReader) {
    const uint64_t seed = testSeed();
    std::printf("PV_PHONE_REMOTE_SEED=%llu\n", static_cast<unsigned long long>(seed));
    RecordProperty("seed", std::to_string(seed));
    FrameMaker maker(seed);
    pvtest::LogCapture quiet;

    // In process: streams of up to 40 open frames, half of them ended by a closing one.
    int made = 0;
    while (made < kFrames - kFramesOverLoopback) {
        std::vector<Frame> frames;
        for (int count = 1 + maker.pick(40); count > 0; --count) frames.push_back(maker.openFrame());
        if (maker.pick(2)) frames.push_back(maker.closingFrame());
        made += int(frames.size());
        Data stream;
        size_t payloads = 0, messages = 0, empty = 0, cut = 0;
        bool refused = false;
        for (const Frame& frame : frames) {
            stream.insert(stream.end(), frame.bytes.begin(), frame.bytes.end());
            payloads += frame.outcome == Frame::Message || frame.outcome == Frame::Unknown;
            messages += frame.outcome == Frame::Message;
            empty += frame.outcome == Frame::EmptyPayload;
            refused |= frame.outcome == Frame::Refused;
            if (frame.outcome == Frame::Cut) cut = frame.bytes.size();
        }
        const auto record = pvfuzz::readPhoneRemoteStream(stream.data(), stream.size(), maker.pieces());
        ASSERT_EQ(pvfuzz::phoneRemoteStreamFault(record, stream.size()), "") << "seed " << seed;
        ASSERT_EQ(record.commands.size() + record.dropped, payloads) << "seed " << seed;
        ASSERT_GE(record.commands.size(), messages) << "seed " << seed;
        ASSERT_EQ(record.emptyPayloads, empty) << "seed " << seed;
        ASSERT_EQ(record.refused, refused) << "seed " << seed;
        ASSERT_EQ(record.unread, cut) << "seed " << seed;
    }

    // Over loopback: the same kinds of open frames, in random writes, then one known message.
    Data stream;
    for (int i = 0; i < kFramesOverLoopback; ++i) {
        const Frame frame = maker.openFrame();
        stream.insert(stream.end(), frame.bytes.begin(), frame.bytes.end());
    }
    const Data last = pvtest::message(11);
    stream.insert(stream.end(), last.begin(), last.end());
    const auto expected = pvfuzz::readPhoneRemoteStream(stream.data(), stream.size(), {});
    auto phone = connectPhone();
    auto socket = controller->dataSocket();
    size_t at = 0;
    while (at < stream.size()) {
        const size_t piece = std::min(stream.size() - at, size_t(1 + maker.pick(maker.pick(2) ? 16 : 4000)));
        phone->send(Data(stream.begin() + long(at), stream.begin() + long(at + piece)));
        at += piece;
        platform::RunLoop::main().pump();
        ASSERT_LE(socket->readBufferCapacity(), size_t(64) << 10) << "seed " << seed;
    }
    ASSERT_TRUE(pvtest::runLoopUntil([&] { return document->received.size() == expected.commands.size(); }))
        << "seed " << seed;
    EXPECT_EQ(document->received, expected.commands) << "seed " << seed;
    EXPECT_TRUE(socket->isConnected());
}

}  // namespace
