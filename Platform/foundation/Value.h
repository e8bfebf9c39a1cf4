#pragma once
// Value: the dynamically typed value of property lists, key-value coding and user defaults.
//
// A Value is null, a bool, an integer (64-bit, signed or unsigned), a real, a UTF-8 string, data,
// a date, an array, a dictionary ordered by key, a UID (keyed archives only) or a reference to an
// Object. Values are plain C++ values: copying one copies its contents.
//
// Two kinds of accessors:
// - coercing ones (`boolValue`, `integerValue`, `doubleValue`, `stringValue`) answer what the
//   platform's number and string classes answer: a number, a bool and a numeric string all give
//   numbers; anything else (null included) gives 0, false or "".
// - typed ones (`asString`, `asArray`, ...) throw platform::Exception when the value is of another
//   kind; readers of documents use them so that a wrong kind becomes a clean read error.
#include <Platform/foundation/Types.h>

#include <compare>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class Object;
class Value;
class Dictionary;
using Array = std::vector<Value>;

// A point in time: seconds since 2001-01-01 00:00:00 UTC, the reference date of property lists.
struct Date {
    double secondsSinceReferenceDate = 0;
    static Date now();
    static Date fromUnixTime(double secondsSince1970);
    double unixTime() const;
    auto operator<=>(const Date&) const = default;
};

// A reference to an entry of a keyed archive's "$objects" list.
struct Uid {
    uint64_t value = 0;
    auto operator<=>(const Uid&) const = default;
};

// A dictionary of string keys kept in key order (byte order of the UTF-8 keys). Declared before
// Value, which holds one in place (the members that need a complete Value follow it).
class Dictionary {
public:
    using Entry = std::pair<std::string, Value>;
    using const_iterator = std::vector<Entry>::const_iterator;
    using iterator = std::vector<Entry>::iterator;

    Dictionary() = default;
    Dictionary(std::initializer_list<Entry> entries);
    // Takes entries in any order; a later entry replaces an earlier one with the same key.
    static Dictionary fromEntries(std::vector<Entry> entries);

    size_t size() const;
    bool empty() const;
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    const Value& get(std::string_view key) const;  // null when missing
    Value& operator[](std::string_view key);        // inserts null when missing
    void set(std::string_view key, Value v);
    bool erase(std::string_view key);
    void clear();

    const_iterator begin() const;
    const_iterator end() const;
    iterator begin();
    iterator end();
    std::vector<std::string> keys() const;

    bool operator==(const Dictionary& other) const;

private:
    std::vector<Entry> entries_;
};

class Value {
public:
    enum class Kind { Null, Bool, Integer, Real, String, Data, Date, Array, Dictionary, Uid, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : storage_(v) {}
    Value(int v) : storage_(Int{v, false}) {}
    Value(long v) : storage_(Int{v, false}) {}
    Value(long long v) : storage_(Int{static_cast<int64_t>(v), false}) {}
    Value(unsigned v) : storage_(Int{static_cast<int64_t>(v), false}) {}
    Value(unsigned long v) : storage_(Int{static_cast<int64_t>(v), v > uint64_t(INT64_MAX)}) {}
    Value(unsigned long long v) : storage_(Int{static_cast<int64_t>(v), v > uint64_t(INT64_MAX)}) {}
    Value(double v) : storage_(v) {}
    Value(float v) : storage_(double(v)) {}
    Value(const char* v) : storage_(std::string(v)) {}
    Value(std::string v) : storage_(std::move(v)) {}
    Value(std::string_view v) : storage_(std::string(v)) {}
    Value(platform::Data v) : storage_(std::move(v)) {}
    Value(platform::Date v) : storage_(v) {}
    Value(platform::Uid v) : storage_(v) {}
    Value(platform::Array v);
    Value(platform::Dictionary v);
    Value(std::shared_ptr<Object> v);
    template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
    Value(std::shared_ptr<T> v) : Value(std::static_pointer_cast<Object>(std::move(v))) {}

    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    // An empty array or dictionary (an empty brace list would be ambiguous).
    static Value array(std::initializer_list<Value> items = {});
    static Value dictionary();

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    static const char* kindName(Kind);
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isInteger() const { return kind() == Kind::Integer; }
    bool isUnsignedInteger() const;  // an integer above the signed 64-bit range
    bool isReal() const { return kind() == Kind::Real; }
    bool isNumber() const { return isBool() || isInteger() || isReal(); }
    bool isString() const { return kind() == Kind::String; }
    bool isData() const { return kind() == Kind::Data; }
    bool isDate() const { return kind() == Kind::Date; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }
    bool isUid() const { return kind() == Kind::Uid; }
    bool isObject() const { return kind() == Kind::Object; }
    explicit operator bool() const = delete;  // say isNull() or boolValue()

    // Coercing accessors.
    bool boolValue() const;
    long integerValue() const;
    unsigned long unsignedIntegerValue() const;
    double doubleValue() const;
    float floatValue() const { return static_cast<float>(doubleValue()); }
    std::string stringValue() const;  // a string as it is, a number in text; otherwise ""

    // Typed accessors: throw platform::Exception ("TypeMismatchException") for another kind.
    bool asBool() const;
    int64_t asInteger() const;
    uint64_t asUnsignedInteger() const;
    double asReal() const;    // a real, or an integer converted
    double asNumber() const;  // any number, a bool as 0 or 1
    const std::string& asString() const;
    const platform::Data& asData() const;
    platform::Date asDate() const;
    platform::Uid asUid() const;
    const platform::Array& asArray() const;
    platform::Array& asArray();
    const platform::Dictionary& asDictionary() const;
    platform::Dictionary& asDictionary();
    const std::shared_ptr<Object>& asObject() const;
    // The object as a T: null for a null value; throws for another kind or an object of another class.
    template <class T>
    std::shared_ptr<T> objectAs() const {
        if (isNull()) return nullptr;
        auto object = std::dynamic_pointer_cast<T>(asObject());
        if (!object) throwTypeMismatch("object of the expected class");
        return object;
    }

    // Dictionary conveniences. `get` answers null for a missing key or a value that is not a dictionary.
    const Value& get(std::string_view key) const;
    const Value* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Makes a null value a dictionary first; throws for any other kind.
    Value& operator[](std::string_view key);
    void set(std::string_view key, Value v) { (*this)[key] = std::move(v); }

    // Array conveniences. `size` is the count of an array or a dictionary, 0 otherwise.
    size_t size() const;
    const Value& at(size_t index) const;  // throws "RangeException" past the end
    void push_back(Value v);              // makes a null value an array first

    // Strict equality: same kind and same contents (1, 1.0 and true are three different values).
    bool operator==(const Value& other) const;

    // Text for logs, in the platform's old-style property-list form.
    std::string description() const;

private:
    struct Int {
        int64_t bits;
        bool isUnsigned;  // bits hold a uint64 above INT64_MAX
    };
    [[noreturn]] void throwTypeMismatch(const char* expected) const;

    // The order follows Kind. Containers are held in place: no allocation beyond their elements.
    std::variant<std::monostate, bool, Int, double, std::string, platform::Data, platform::Date, platform::Array,
                 platform::Dictionary, platform::Uid, std::shared_ptr<Object>>
        storage_;
};

inline size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }
inline void Dictionary::set(std::string_view key, Value v) { (*this)[key] = std::move(v); }
inline void Dictionary::clear() { entries_.clear(); }
inline Dictionary::const_iterator Dictionary::begin() const { return entries_.begin(); }
inline Dictionary::const_iterator Dictionary::end() const { return entries_.end(); }
inline Dictionary::iterator Dictionary::begin() { return entries_.begin(); }
inline Dictionary::iterator Dictionary::end() { return entries_.end(); }
inline bool Dictionary::operator==(const Dictionary& other) const { return entries_ == other.entries_; }

// Inline: arrays and dictionaries of thousands destroy and move their elements in loops.
inline Value::~Value() = default;
// A moved-from value becomes null, whatever its kind was, rather than an emptied string or container.
inline Value::Value(Value&& other) noexcept : storage_(std::move(other.storage_)) { other.storage_.emplace<0>(); }

}  // namespace platform
