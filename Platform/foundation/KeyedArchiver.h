#pragma once
// KeyedArchiver: writes values and codable objects as a keyed archive in the platform's layout.
//
// The archive is a property list: {"$archiver": "NSKeyedArchiver", "$version": 100000,
// "$top": {"root": UID}, "$objects": ["$null", ...]}. Every object is one entry of "$objects" and
// is referred to by UID; UID 0 ("$null") is nil. An object archived twice is stored once, and so
// are equal strings and equal numbers. Plain values are written in the platform's class names;
// a Value is a value, so arrays and dictionaries take the immutable names, and data the record
// form the platform writes for data (the unarchiver reads the other names too):
//   strings, numbers, bools  plain scalars in "$objects"
//   arrays                   {"$class": NSArray, "NS.objects": [UIDs]}
//   dictionaries             {"$class": NSDictionary, "NS.keys": [UIDs], "NS.objects": [UIDs]}
//   dates                    {"$class": NSDate, "NS.time": seconds since 2001}
//   data                     {"$class": NSMutableData, "NS.data": bytes}
//   URLs (encodeURL)         {"$class": NSURL, "NS.base": "$null", "NS.relative": absolute string}
// Objects (Value::Kind::Object) must implement platform::Coding and be registered there.
//
// Codable classes call the encode operations from their `encodeWithCoder`. A conditional object is
// written as a reference only when the archive holds the same object through an unconditional
// reference anywhere; otherwise as "$null".
//
// Errors (a value no archive can hold: a UID, an object that is not codable or not registered)
// throw platform::Exception named Exception::InvalidArgument.
#include <Platform/foundation/PropertyList.h>
#include <Platform/foundation/URL.h>
#include <Platform/foundation/Value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class Object;

class KeyedArchiver {
public:
    // The archive of `root` as a property-list value (a dictionary holding UIDs).
    static Value archivedValueWithRootValue(const Value& root);
    // The archive of `root` as property-list bytes, binary unless told otherwise.
    static Data archivedDataWithRootValue(const Value& root,
                                          PropertyListFormat format = PropertyListFormat::Binary);

    // Encoding by key, for Coding::encodeWithCoder. A key beginning with "$" is stored with one more
    // "$" in front, so it never meets the archive's own keys; the unarchiver takes it off again.
    void encodeObject(const Value& value, std::string_view key);  // any value; null is "$null"
    void encodeConditionalObject(const std::shared_ptr<Object>& object, std::string_view key);
    void encodeBool(bool value, std::string_view key);
    void encodeInteger(int64_t value, std::string_view key);
    void encodeDouble(double value, std::string_view key);
    void encodeString(const std::string& value, std::string_view key);
    void encodeData(const Data& value, std::string_view key);
    // Bytes kept in the object's own record rather than as an object of "$objects", as the
    // platform's classes store small binary fields ("NSRGB" of a colour).
    void encodeBytes(const Data& value, std::string_view key);
    // A URL as the platform's URL record; an invalid URL is "$null". Equal URLs are stored once.
    void encodeURL(const URL& url, std::string_view key);

    KeyedArchiver(const KeyedArchiver&) = delete;
    KeyedArchiver& operator=(const KeyedArchiver&) = delete;

private:
    struct State;
    KeyedArchiver();
    ~KeyedArchiver();
    std::unique_ptr<State> state_;
};

}  // namespace platform
