#include <PVCore/engine/PVPhoneRemoteMessage.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>

#include <cmath>

using platform::Data;
using platform::Dictionary;

std::optional<uint64_t> PVPhoneRemoteMessage::payloadLength(const Data& header) {
    if (header.size() != HeaderLength) return std::nullopt;
    uint64_t length = 0;
    for (size_t i = HeaderLength; i-- > 0;) length = (length << 8) | uint64_t(header[i]);
    return length;
}

std::optional<size_t> PVPhoneRemoteMessage::payloadReadLength(const Data& header) {
    const std::optional<uint64_t> length = payloadLength(header);
    if (!length || *length > MaxPayloadLength) return std::nullopt;
    return size_t(*length);
}

Data PVPhoneRemoteMessage::header(uint64_t payloadLength) {
    Data bytes(HeaderLength);
    for (size_t i = 0; i < HeaderLength; ++i) bytes[i] = uint8_t(payloadLength >> (8 * i));
    return bytes;
}

Data PVPhoneRemoteMessage::payload(const Dictionary& message) {
    return platform::KeyedArchiver::archivedDataWithRootValue(platform::Value(message));
}

std::optional<Dictionary> PVPhoneRemoteMessage::decodedPayload(const Data& payload, std::string* failure) {
    platform::KeyedArchiveLimits limits;
    limits.maxDepth = MaxDecodingDepth;
    limits.maxValues = MaxDecodedValues;
    limits.maxBytes = size_t(MaxPayloadLength);
    limits.propertyList.maxDepth = MaxDecodingDepth + 8;  // the archive's own records sit a few levels deep
    try {
        platform::Value root = platform::KeyedUnarchiver::unarchivedValueFromData(
            payload, platform::KeyedUnarchiver::propertyListClasses(), limits);
        if (!root.isDictionary()) {
            if (failure) *failure = std::string("the root is ") + platform::Value::kindName(root.kind()) + ", no dictionary";
            return std::nullopt;
        }
        return std::move(root.asDictionary());
    } catch (const platform::Exception& exception) {
        if (failure) *failure = exception.reason();
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        if (failure) *failure = "out of memory";
        return std::nullopt;
    }
}

std::optional<unsigned long> PVPhoneRemoteMessage::command(const Dictionary& message, std::string* failure) {
    const platform::Value* value = message.find("command");
    if (!value) return 0;
    if (!value->isNumber()) {
        if (failure) *failure = std::string("\"command\" is ") + platform::Value::kindName(value->kind()) + ", no number";
        return std::nullopt;
    }
    if (value->isBool()) return value->boolValue() ? 1 : 0;
    if (value->isInteger()) {
        if (!value->isUnsignedInteger() && value->asInteger() >= 0 && value->asInteger() <= int64_t(UINT32_MAX))
            return static_cast<unsigned long>(value->asInteger());
    } else {
        const double real = value->asReal();
        if (std::isfinite(real) && real >= 0 && real <= double(UINT32_MAX)) return static_cast<unsigned long>(real);
    }
    if (failure) *failure = "\"command\" is out of range";
    return std::nullopt;
}

std::optional<double> PVPhoneRemoteMessage::number(const Dictionary& message, const char* key, std::string* failure) {
    const platform::Value* value = message.find(key);
    if (!value) return 0.0;
    if (!value->isNumber()) {
        if (failure) *failure = "\"" + std::string(key) + "\" is " + platform::Value::kindName(value->kind()) + ", no number";
        return std::nullopt;
    }
    return value->doubleValue();
}

std::optional<PVPhoneRemoteMessage::Decoded> PVPhoneRemoteMessage::decodedMessage(const Data& payload,
                                                                                std::string* failure) {
    std::optional<Dictionary> message = decodedPayload(payload, failure);
    if (!message) return std::nullopt;
    std::optional<unsigned long> commandNumber = command(*message, failure);
    if (!commandNumber) return std::nullopt;
    const char* argumentKey = *commandNumber == PVPhoneRemoteCommandVolume        ? "volume"
                              : *commandNumber == PVPhoneRemoteCommandJumpToSlide ? "index"
                                                                                  : nullptr;
    std::optional<double> argument = argumentKey ? number(*message, argumentKey, failure) : 0.0;
    if (!argument) return std::nullopt;
    return Decoded{std::move(*message), *commandNumber, *argument};
}

bool PVPhoneRemoteMessage::forward(const Decoded& message, PVPhoneRemoteCommandReceiver& receiver) {
    switch (message.command) {
    case PVPhoneRemoteCommandVolume: receiver.iPhoneReceiveMasterVolume(message.argument); return true;
    case PVPhoneRemoteCommandJumpToSlide: receiver.iPhoneReceiveJumpToSlideAtIndex(message.argument); return true;
    case PVPhoneRemoteCommandNextSlide: receiver.iPhoneReceiveJumpToNextSlide(); return true;
    case PVPhoneRemoteCommandPlay: receiver.iPhoneReceivePlay(); return true;
    case PVPhoneRemoteCommandPause: receiver.iPhoneReceivePause(); return true;
    case PVPhoneRemoteCommandStop: receiver.iPhoneReceiveStop(); return true;
    default: return false;
    }
}
