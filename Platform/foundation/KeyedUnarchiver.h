#pragma once
// KeyedUnarchiver: reads keyed archives in the platform's layout (see KeyedArchiver) back into
// values and codable objects.
//
// Archives are outside input. Decoding admits only the classes the caller allows, by the names in
// the archive: the plain property-list classes (see `propertyListClasses`; a plain string, number
// or data entry counts as NSString, NSNumber or NSData) and classes registered with
// platform::Coding. It checks the archive's "$archiver", "$version" and "$top" keys, every UID
// (inside "$objects"), every class record, the shape of every built-in record, the nesting depth
// and the size of the result (see KeyedArchiveLimits), and it refuses cycles: a strong reference
// that reaches an object still being decoded. Every failure throws
// platform::Exception named Exception::Malformed, with a reason that says what was wrong; so does
// a decode call for a key that holds another kind.
//
// Back references: `decodeConditionalObject` (for the keys the archiver wrote with
// encodeConditionalObject, such as a child's "parentElement") answers an ancestor that is still
// being decoded; it is made and known before its keys are read (see Coding). A conditional
// reference to an object not met yet decodes it at once, so a strong path from that object back to
// the one being decoded is a cycle: strong references must form a tree or a DAG.
//
// Decoded values keep the archive's uniquing: two references to one object give the same
// shared_ptr.
#include <Platform/foundation/PropertyList.h>
#include <Platform/foundation/URL.h>
#include <Platform/foundation/Value.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace platform {

class Object;

// Bounds of one decoding. Repeated references to one container, string or data give copies, so
// the result is counted as it is made, copies included; repeated references to one object share it
// and count once.
struct KeyedArchiveLimits {
    size_t maxDepth = 256;                 // nesting of objects and containers
    size_t maxValues = size_t(4) << 20;    // values made
    size_t maxBytes = size_t(256) << 20;   // bytes of the strings and data made
    PropertyListLimits propertyList;       // for archives read from bytes
};

class KeyedUnarchiver {
public:
    using ClassSet = std::set<std::string, std::less<>>;

    // NSString, NSMutableString, NSNumber, NSArray, NSMutableArray, NSDictionary, NSMutableDictionary,
    // NSDate, NSData, NSMutableData. Besides the records the archiver writes, the unarchiver reads
    // strings kept as {"NS.string": ...} records and data kept as plain data entries.
    static const ClassSet& propertyListClasses();
    // The property-list classes plus the given ones.
    static ClassSet propertyListClassesAnd(std::initializer_list<std::string> classNames);

    // Decodes the root of an archive given as a property-list value or as bytes in any format.
    static Value unarchivedValue(const Value& archive, const ClassSet& allowedClasses,
                                 const KeyedArchiveLimits& limits = {});
    static Value unarchivedValueFromData(const Data& bytes, const ClassSet& allowedClasses,
                                         const KeyedArchiveLimits& limits = {});

    // Decoding by key, for Coding::initWithCoder. A missing key or "$null" answers null, false, 0 or
    // an empty string or data, as the platform does; a key holding another kind throws.
    bool containsKey(std::string_view key) const;
    Value decodeObject(std::string_view key);
    std::shared_ptr<Object> decodeConditionalObject(std::string_view key);
    bool decodeBool(std::string_view key) const;
    int64_t decodeInteger(std::string_view key) const;
    double decodeDouble(std::string_view key) const;  // an integer is converted
    std::string decodeString(std::string_view key);
    Data decodeData(std::string_view key);
    // Bytes kept in the record itself (KeyedArchiver::encodeBytes), or a data object.
    Data decodeBytes(std::string_view key);
    // A URL record (KeyedArchiver::encodeURL), admitted whatever the allowed classes: "NS.relative"
    // read against "NS.base" when that is another URL record. Only file URLs are answered: a
    // missing key, "$null" and any other URL give an invalid URL; a key holding something else
    // throws.
    URL decodeURL(std::string_view key);

    KeyedUnarchiver(const KeyedUnarchiver&) = delete;
    KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;

private:
    struct State;
    explicit KeyedUnarchiver(std::unique_ptr<State> state);
    ~KeyedUnarchiver();
    std::unique_ptr<State> state_;
};

}  // namespace platform
