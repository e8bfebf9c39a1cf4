/*
 * Holds the names and the version number that the writing side puts into an archive and the
 * reading side looks for, so the two cannot drift apart. storedKey gives a coder's key the form it
 * has inside an object's record; writing and lookup both pass through it, so a key finds its value
 * again.
 */
#pragma once
// The fixed names of the keyed-archive layout, shared by KeyedArchiver and KeyedUnarchiver.
// Internal to the platform layer.
#include <string>
#include <string_view>

namespace platform::keyedarchive {

inline constexpr const char* ArchiverKey = "$archiver";
inline constexpr const char* ArchiverName = "NSKeyedArchiver";
inline constexpr const char* VersionKey = "$version";
// The reader compares for equality, so an archive with another number is refused.
inline constexpr long Version = 100000;
inline constexpr const char* TopKey = "$top";
inline constexpr const char* RootKey = "root";
inline constexpr const char* ObjectsKey = "$objects";
// Stands at index 0 of the entries, which is what makes UID 0 mean nil.
inline constexpr const char* Null = "$null";
inline constexpr const char* ClassKey = "$class";
inline constexpr const char* ClassNameKey = "$classname";
inline constexpr const char* ClassesKey = "$classes";

inline constexpr const char* ObjectsField = "NS.objects";
inline constexpr const char* KeysField = "NS.keys";
inline constexpr const char* TimeField = "NS.time";
inline constexpr const char* DataField = "NS.data";
inline constexpr const char* StringField = "NS.string";
inline constexpr const char* BaseField = "NS.base";
inline constexpr const char* RelativeField = "NS.relative";

inline constexpr const char* RootClass = "NSObject";
inline constexpr const char* StringClass = "NSString";
inline constexpr const char* MutableStringClass = "NSMutableString";
inline constexpr const char* NumberClass = "NSNumber";
inline constexpr const char* ArrayClass = "NSArray";
inline constexpr const char* MutableArrayClass = "NSMutableArray";
inline constexpr const char* DictionaryClass = "NSDictionary";
inline constexpr const char* MutableDictionaryClass = "NSMutableDictionary";
inline constexpr const char* DateClass = "NSDate";
inline constexpr const char* DataClass = "NSData";
inline constexpr const char* MutableDataClass = "NSMutableData";
inline constexpr const char* URLClass = "NSURL";

// A coder's key as stored: keys beginning with "$" get one more "$" so they never meet the
// archive's own keys.
inline std::string storedKey(std::string_view key) {
    std::string stored;
    // "$class" is stored as "$$class" and "name" stays "name", so two different keys never share a
    // stored form. The empty test comes first because front() of an empty view is undefined.
    if (!key.empty() && key.front() == '$') stored = "$";
    stored += key;
    return stored;
}

}  // namespace platform::keyedarchive
