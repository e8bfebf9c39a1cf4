/*
 * Implements a variant-like value and the sorted dictionary it can hold. Two families read a
 * value: the xxxValue() readers coerce between kinds and fall back to zero, false or empty text,
 * while the asXxx() ones throw when the kind does not fit. Look-ups that miss through get() share
 * one immortal null value, whereas operator[] and push_back() turn a null value into a container
 * on first use. Dictionary keeps its entries in one vector in ascending byte order of unique keys;
 * every look-up is a binary search that relies on this, so each way of adding entries must
 * preserve it.
 */
#include <Platform/foundation/Value.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/NumberText.h>
#include <Platform/foundation/Object.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstring>

namespace platform {

namespace {

// Seconds from 1970-01-01 to 2001-01-01.
constexpr double kReferenceDateUnixTime = 978307200.0;

// Stands in for a missing entry in both get() functions, which return a reference and so need an
// object that outlives the call.
const Value& nullValue() {
    static const Value* null = new Value;  // never destroyed: read by background work during exit
    return *null;
}

// A fixed set of blanks, so that parsing does not depend on the C locale and a negative char is
// harmless, unlike with std::isspace.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view skipSpace(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    return s.substr(i);
}

// The platform's string-to-bool rule: after blanks, a sign and zeros, Y, y, T, t or 1-9 means true.
bool stringBool(std::string_view s) {
    s = skipSpace(s);
    // Only one sign is dropped: "-007" loses the sign, then the zeros, and is true for its 7,
    // while "+-1" stops at the second sign and is false. "0x1" is false too, as x follows the
    // zero.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    while (!s.empty() && s[0] == '0') s.remove_prefix(1);
    if (s.empty()) return false;
    char c = s[0];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// Leading decimal integer after blanks, saturating; 0 when there is none.
long stringInteger(std::string_view s) {
    s = skipSpace(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // The magnitude is gathered unsigned and the sign applied at the end, because the negative
    // range reaches one further than the positive one.
    unsigned long long magnitude = 0;
    bool overflow = false;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        unsigned digit = unsigned(s[i] - '0');
        // Tests before multiplying, so the sum never wraps. With 1844674407370955161 gathered, a
        // digit 5 still fits and gives ULLONG_MAX, but a 6 sets the flag. The flag stays set
        // whatever digits follow.
        if (magnitude > (ULLONG_MAX - digit) / 10) overflow = true;
        else magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        if (overflow || magnitude > uint64_t(INT64_MAX) + 1) return INT64_MIN;
        // A magnitude of 2^63 has no positive long to negate, so INT64_MIN is returned directly
        // for it; smaller ones are negated after the cast.
        return magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<long>(magnitude);
    }
    if (overflow || magnitude > uint64_t(INT64_MAX)) return INT64_MAX;
    return static_cast<long>(magnitude);
}

// Leading decimal number after blanks and one sign, independent of the C locale; 0 when there is none.
double stringDouble(std::string_view s) {
    s = skipSpace(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    double result = 0;
    // The sign is taken off beforehand and put back below: "-1.5" is read as 1.5 and then negated.
    readDecimalDouble(s, result);
    return negative ? -result : result;
}

// A double truncated toward zero into the signed 64-bit range; NaN gives 0.
long clampToLong(double d) {
    if (std::isnan(d)) return 0;
    // As a double this constant rounds up to 2^63, the first value out of range, hence >= rather
    // than >. Casting an out-of-range double or a NaN to an integer is undefined, so these tests
    // must come before the cast.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<long>(d);
}

unsigned long clampToUnsignedLong(double d) {
    // Negative reals become 0 here, whereas unsignedIntegerValue() lets a negative integer wrap.
    if (std::isnan(d) || d <= 0) return 0;
    // The constant rounds to 2^64 as a double, so everything from there on saturates.
    if (d >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<unsigned long>(d);
}

bool needsQuotes(const std::string& s) {
    if (s.empty()) return true;
    // The parameter is unsigned char because std::isalnum is undefined for negative values. Bytes
    // from 0x80 up count as plain, so UTF-8 text beyond ASCII does not force quotes by itself.
    return std::any_of(s.begin(), s.end(), [](unsigned char c) {
        return !(std::isalnum(c) || c == '_' || c == '.' || c == '$' || c == '/' || c == ':' || c == '-' || c >= 0x80);
    });
}

// Text made only of plain characters is returned as it is; otherwise a"b becomes "a\"b" and a line
// break becomes the two characters \n, which keeps each string on one line.
std::string quoted(const std::string& s) {
    if (!needsQuotes(s)) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') { out += "\\n"; continue; }
        out += c;
    }
    return out + "\"";
}

// Appends to `out` instead of returning text, so nested containers build a single string. The
// caller has already written the indentation before a value; a container indents its own elements
// one level deeper and its closing bracket at its own level.
void describe(const Value& v, std::string& out, int depth) {
    std::string indent(size_t(depth) * 4, ' ');
    std::string inner(size_t(depth + 1) * 4, ' ');
    switch (v.kind()) {
    case Value::Kind::Null: out += "(null)"; break;
    case Value::Kind::Bool: out += v.asBool() ? "1" : "0"; break;
    case Value::Kind::Integer:
    case Value::Kind::Real: out += v.stringValue(); break;
    case Value::Kind::String: out += quoted(v.asString()); break;
    case Value::Kind::Data: {
        static const char* hex = "0123456789abcdef";
        out += '<';
        const auto& d = v.asData();
        for (size_t i = 0; i < d.size(); ++i) {
            // A blank goes before every fourth byte except the first: five bytes 1 to 5 print as
            // <01020304 05>.
            if (i && i % 4 == 0) out += ' ';
            out += hex[d[i] >> 4];
            out += hex[d[i] & 15];
        }
        out += '>';
        break;
    }
    case Value::Kind::Date: out += "date " + shortestDouble(v.asDate().secondsSinceReferenceDate); break;
    case Value::Kind::Uid: out += "uid " + std::to_string(v.asUid().value); break;
    case Value::Kind::Object: out += v.asObject() ? v.asObject()->description() : "(null)"; break;
    case Value::Kind::Array: {
        out += "(\n";
        const auto& a = v.asArray();
        for (size_t i = 0; i < a.size(); ++i) {
            out += inner;
            describe(a[i], out, depth + 1);
            // Array elements are separated, so the last one gets no comma; dictionary entries
            // below each end in a semicolon.
            out += i + 1 < a.size() ? ",\n" : "\n";
        }
        out += indent + ")";
        break;
    }
    case Value::Kind::Dictionary: {
        out += "{\n";
        for (const auto& [key, value] : v.asDictionary()) {
            out += inner + quoted(key) + " = ";
            describe(value, out, depth + 1);
            out += ";\n";
        }
        out += indent + "}";
        break;
    }
    }
}

}  // namespace

Date Date::now() {
    using namespace std::chrono;
    double unix = duration<double>(system_clock::now().time_since_epoch()).count();
    return fromUnixTime(unix);
}

// Dates are stored relative to 2001, so a Unix time of 978307200 becomes 0 and earlier times are
// negative.
Date Date::fromUnixTime(double secondsSince1970) { return Date{secondsSince1970 - kReferenceDateUnixTime}; }

double Date::unixTime() const { return secondsSinceReferenceDate + kReferenceDateUnixTime; }

Value::Value(platform::Array v) : storage_(std::move(v)) {}
Value::Value(platform::Dictionary v) : storage_(std::move(v)) {}
// A null pointer leaves the storage at its default, so the result is a null value and not an
// object value without an object.
Value::Value(std::shared_ptr<Object> v) {
    if (v) storage_ = std::move(v);
}
Value::Value(const Value&) = default;
// The source may live inside this value (`v = v.get("child")`): take it out before the old
// contents go.
Value& Value::operator=(const Value& other) {
    if (this != &other) {
        // Copying first also means that a copy that throws leaves this value unchanged.
        Value copy(other);
        storage_ = std::move(copy.storage_);
    }
    return *this;
}
Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        // Moving an element out of this value's own container is allowed: it is held in `taken`
        // before the assignment destroys that container.
        Value taken(std::move(other));
        storage_ = std::move(taken.storage_);
    }
    return *this;
}

Value Value::array(std::initializer_list<Value> items) { return Value(platform::Array(items)); }
Value Value::dictionary() { return Value(platform::Dictionary()); }

const char* Value::kindName(Kind kind) {
    switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Integer: return "integer";
    case Kind::Real: return "real";
    case Kind::String: return "string";
    case Kind::Data: return "data";
    case Kind::Date: return "date";
    case Kind::Array: return "array";
    case Kind::Dictionary: return "dictionary";
    case Kind::Uid: return "uid";
    case Kind::Object: return "object";
    }
    // Reached only for a number cast to Kind that names no enumerator.
    return "unknown";
}

// The flag marks an integer above INT64_MAX, whose 64-bit pattern is kept in the signed `bits`.
// Readers must check it first: 2^63 is stored with the same bits as INT64_MIN.
bool Value::isUnsignedInteger() const {
    auto* i = std::get_if<Int>(&storage_);
    return i && i->isUnsigned;
}

bool Value::boolValue() const {
    switch (kind()) {
    case Kind::Bool: return std::get<bool>(storage_);
    case Kind::Integer: return std::get<Int>(storage_).bits != 0;
    // NaN compares unequal to 0 and therefore counts as true.
    case Kind::Real: return std::get<double>(storage_) != 0;
    case Kind::String: return stringBool(std::get<std::string>(storage_));
    default: return false;
    }
}

long Value::integerValue() const {
    switch (kind()) {
    case Kind::Bool: return std::get<bool>(storage_) ? 1 : 0;
    case Kind::Integer: {
        const Int& i = std::get<Int>(storage_);
        // A flagged integer is too large for the result and saturates, where asInteger() throws
        // instead.
        return i.isUnsigned ? INT64_MAX : i.bits;
    }
    case Kind::Real: return clampToLong(std::get<double>(storage_));
    case Kind::String: return stringInteger(std::get<std::string>(storage_));
    default: return 0;
    }
}

unsigned long Value::unsignedIntegerValue() const {
    switch (kind()) {
    case Kind::Bool: return std::get<bool>(storage_) ? 1 : 0;
    case Kind::Integer: {
        const Int& i = std::get<Int>(storage_);
        return static_cast<unsigned long>(i.bits);  // a negative value wraps, as the platform's does
    }
    case Kind::Real: return clampToUnsignedLong(std::get<double>(storage_));
    case Kind::String: {
        long v = stringInteger(std::get<std::string>(storage_));
        return static_cast<unsigned long>(v);
    }
    default: return 0;
    }
}

double Value::doubleValue() const {
    switch (kind()) {
    case Kind::Bool: return std::get<bool>(storage_) ? 1.0 : 0.0;
    case Kind::Integer: {
        const Int& i = std::get<Int>(storage_);
        // The cast to uint64_t must come before the conversion, or 2^63 would turn into a negative
        // double.
        return i.isUnsigned ? double(uint64_t(i.bits)) : double(i.bits);
    }
    case Kind::Real: return std::get<double>(storage_);
    case Kind::String: return stringDouble(std::get<std::string>(storage_));
    default: return 0;
    }
}

std::string Value::stringValue() const {
    switch (kind()) {
    case Kind::Bool: return std::get<bool>(storage_) ? "1" : "0";
    case Kind::Integer: {
        const Int& i = std::get<Int>(storage_);
        return i.isUnsigned ? std::to_string(uint64_t(i.bits)) : std::to_string(i.bits);
    }
    case Kind::Real: return shortestDouble(std::get<double>(storage_));
    case Kind::String: return std::get<std::string>(storage_);
    default: return {};
    }
}

// Always throws; asReal() depends on that, as it has no return statement after its call.
void Value::throwTypeMismatch(const char* expected) const {
    throw Exception(Exception::TypeMismatch,
                    std::string("expected ") + expected + ", found " + kindName(kind()));
}

bool Value::asBool() const {
    if (!isBool()) throwTypeMismatch("bool");
    return std::get<bool>(storage_);
}

int64_t Value::asInteger() const {
    if (!isInteger()) throwTypeMismatch("integer");
    const Int& i = std::get<Int>(storage_);
    if (i.isUnsigned) throw Exception(Exception::Range, "integer does not fit into 64 signed bits");
    return i.bits;
}

uint64_t Value::asUnsignedInteger() const {
    if (!isInteger()) throwTypeMismatch("integer");
    const Int& i = std::get<Int>(storage_);
    // Only an unflagged integer can be negative; a flagged one has its top bit set as part of a
    // large magnitude.
    if (!i.isUnsigned && i.bits < 0) throw Exception(Exception::Range, "negative integer where an unsigned one is expected");
    return uint64_t(i.bits);
}

double Value::asReal() const {
    if (isReal()) return std::get<double>(storage_);
    // Integers are accepted as reals, since a whole number may well be stored as one; a bool or a
    // numeric string is still a mismatch.
    if (isInteger()) return doubleValue();
    throwTypeMismatch("real");
}

double Value::asNumber() const {
    if (!isNumber()) throwTypeMismatch("number");
    return doubleValue();
}

// The reference points into this value, as do those of the other accessors returning one, and must
// not be used after the value is assigned to or destroyed.
const std::string& Value::asString() const {
    if (!isString()) throwTypeMismatch("string");
    return std::get<std::string>(storage_);
}

const platform::Data& Value::asData() const {
    if (!isData()) throwTypeMismatch("data");
    return std::get<platform::Data>(storage_);
}

platform::Date Value::asDate() const {
    if (!isDate()) throwTypeMismatch("date");
    return std::get<platform::Date>(storage_);
}

platform::Uid Value::asUid() const {
    if (!isUid()) throwTypeMismatch("uid");
    return std::get<platform::Uid>(storage_);
}

const platform::Array& Value::asArray() const {
    if (!isArray()) throwTypeMismatch("array");
    return std::get<platform::Array>(storage_);
}

platform::Array& Value::asArray() {
    if (!isArray()) throwTypeMismatch("array");
    return std::get<platform::Array>(storage_);
}

const platform::Dictionary& Value::asDictionary() const {
    if (!isDictionary()) throwTypeMismatch("dictionary");
    return std::get<platform::Dictionary>(storage_);
}

platform::Dictionary& Value::asDictionary() {
    if (!isDictionary()) throwTypeMismatch("dictionary");
    return std::get<platform::Dictionary>(storage_);
}

const std::shared_ptr<Object>& Value::asObject() const {
    if (!isObject()) throwTypeMismatch("object");
    return std::get<std::shared_ptr<Object>>(storage_);
}

// A value that is no dictionary answers like one without the key, so calls can be chained:
// get("a").get("b") gives null when either step is missing.
const Value& Value::get(std::string_view key) const {
    const Value* v = find(key);
    return v ? *v : nullValue();
}

const Value* Value::find(std::string_view key) const {
    if (!isDictionary()) return nullptr;
    return asDictionary().find(key);
}

Value& Value::operator[](std::string_view key) {
    // Only null is converted; any other kind that is not a dictionary throws in asDictionary(). On
    // a null value, v["a"]["b"] thus creates two nested dictionaries and a null entry.
    if (isNull()) storage_.emplace<platform::Dictionary>();
    return asDictionary()[key];
}

size_t Value::size() const {
    if (isArray()) return asArray().size();
    if (isDictionary()) return asDictionary().size();
    return 0;
}

const Value& Value::at(size_t index) const {
    // A value that is no array throws TypeMismatch here, before the index is looked at.
    const auto& a = asArray();
    if (index >= a.size())
        throw Exception(Exception::Range, "index " + std::to_string(index) + " beyond bounds of " + std::to_string(a.size()));
    return a[index];
}

// The argument is taken by value, so appending an element of this same array works even when the
// array has to grow.
void Value::push_back(Value v) {
    if (isNull()) storage_.emplace<platform::Array>();
    asArray().push_back(std::move(v));
}

bool Value::operator==(const Value& other) const {
    // There is no coercion in comparisons: integer 1 differs from real 1.0 and from true.
    if (kind() != other.kind()) return false;
    switch (kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return std::get<bool>(storage_) == std::get<bool>(other.storage_);
    case Kind::Integer: {
        const Int& a = std::get<Int>(storage_);
        const Int& b = std::get<Int>(other.storage_);
        // Equal bits are not enough, since INT64_MIN and 2^63 share a pattern and differ only in
        // the flag.
        return a.bits == b.bits && a.isUnsigned == b.isUnsigned;
    }
    // A NaN is unequal even to itself, so UserDefaults::set() never takes it for an unchanged
    // value.
    case Kind::Real: return std::get<double>(storage_) == std::get<double>(other.storage_);
    case Kind::String: return std::get<std::string>(storage_) == std::get<std::string>(other.storage_);
    case Kind::Data: return std::get<platform::Data>(storage_) == std::get<platform::Data>(other.storage_);
    case Kind::Date: return std::get<platform::Date>(storage_) == std::get<platform::Date>(other.storage_);
    case Kind::Array: return asArray() == other.asArray();
    case Kind::Dictionary: return asDictionary() == other.asDictionary();
    case Kind::Uid: return std::get<platform::Uid>(storage_) == std::get<platform::Uid>(other.storage_);
    // Objects are compared by pointer: two distinct objects are unequal whatever they contain.
    case Kind::Object: return asObject() == other.asObject();
    }
    return false;
}

std::string Value::description() const {
    std::string out;
    describe(*this, out, 0);
    return out;
}

// Dictionary

namespace {

// The first eight bytes of a key, zero-padded, read as a big-endian number: two keys whose
// prefixes differ are ordered as the prefixes are (the first byte that differs is in both keys,
// or the shorter key has run out there and comes first). A look-up's binary search compares
// these in registers and compares whole keys only where the prefixes are equal and a key is
// longer than the prefix.
constexpr size_t kPrefixBytes = 8;

// Puts the first byte in memory into the highest position, so that comparing the numbers compares
// the keys' bytes from the front.
[[gnu::always_inline]] inline uint64_t fromNativeOrder(uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(word);
    return word;
}

[[gnu::always_inline]] inline uint64_t keyPrefix(std::string_view key) {
    uint64_t word = 0;
    if (key.size() >= kPrefixBytes) {
        std::memcpy(&word, key.data(), kPrefixBytes);
        return fromNativeOrder(word);
    }
    // Short keys are packed from the top: "ab" gives 0x6162000000000000. The cast to unsigned char
    // keeps bytes from 0x80 up from being sign-extended over the other positions.
    for (size_t i = 0; i < key.size(); ++i) word |= uint64_t(static_cast<unsigned char>(key[i])) << (56 - 8 * i);
    return word;
}

// The same for a stored key. A string's buffer holds at least capacity() + 1 bytes, so one load
// of eight bytes stays inside it whenever capacity() >= 7 (always, with the short-string buffers
// of the standard libraries in use); the bytes past the key are cleared.
[[gnu::always_inline]] inline uint64_t keyPrefix(const std::string& key) {
    // Keys of eight bytes or more must leave here, as the mask below would shift by 64, which is
    // undefined.
    if (key.size() >= kPrefixBytes || key.capacity() < kPrefixBytes - 1) return keyPrefix(std::string_view(key));
    uint64_t word;
    std::memcpy(&word, key.data(), kPrefixBytes);
    // The mask keeps the top size() bytes: for two bytes, the shift by 16 leaves the low 48 bits
    // set and the complement clears them. An empty key gives 0.
    return fromNativeOrder(word) & ~(~uint64_t(0) >> (8 * key.size()));
}

// Whole keys with equal prefixes: when both fit in the prefix, the shorter comes first.
[[gnu::always_inline]] inline int compareKeysWithEqualPrefixes(std::string_view a, std::string_view b) {
    // Such keys can differ only in trailing zero bytes, as "a" and "a" followed by a zero byte do,
    // so their lengths decide.
    if (a.size() <= kPrefixBytes && b.size() <= kPrefixBytes) return a.size() < b.size() ? -1 : a.size() > b.size();
    return a.compare(b);
}

// Byte order of two stored keys, as std::string's operator< gives it.
[[gnu::always_inline]] inline bool keyLess(const std::string& a, const std::string& b) {
    const uint64_t pa = keyPrefix(a), pb = keyPrefix(b);
    return pa != pb ? pa < pb : compareKeysWithEqualPrefixes(a, b) < 0;
}

// The entry holding `key`, or `last`.
template <class Iterator>
Iterator findKey(Iterator first, Iterator last, std::string_view key, Iterator* insertAt = nullptr) {
    // Computed once for the whole search; the entries' prefixes are formed as they are visited.
    const uint64_t prefix = keyPrefix(key);
    const auto it = std::lower_bound(first, last, key, [prefix](const Dictionary::Entry& e, std::string_view k) {
        const uint64_t p = keyPrefix(e.first);
        return p != prefix ? p < prefix : compareKeysWithEqualPrefixes(e.first, k) < 0;
    });
    // Set on a hit and on a miss alike: the first entry not below the key, which is where
    // inserting it keeps the order.
    if (insertAt) *insertAt = it;
    // lower_bound only finds an entry that is not smaller, so equality is still to be checked, the
    // cheap prefix first.
    return it != last && keyPrefix(it->first) == prefix && compareKeysWithEqualPrefixes(it->first, key) == 0 ? it : last;
}

}  // namespace

Dictionary::Dictionary(std::initializer_list<Entry> entries) : Dictionary(fromEntries(std::vector<Entry>(entries))) {}

Dictionary Dictionary::fromEntries(std::vector<Entry> entries) {
    Dictionary d;
    // Readers of sorted input (property lists written with sorted keys) need no sort and no copy.
    auto unsorted = std::adjacent_find(entries.begin(), entries.end(),
                                       [](const Entry& a, const Entry& b) { return !keyLess(a.first, b.first); });
    // The search above looks for neighbours that are not strictly ascending, so equal keys also
    // count as unsorted and reach the merging below.
    if (unsorted == entries.end()) {
        d.entries_ = std::move(entries);
        return d;
    }
    // Stable sort keeps input order among equal keys, so the last one can win.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return keyLess(a.first, b.first); });
    d.entries_.reserve(entries.size());
    for (auto& e : entries) {
        // Equal keys are adjacent after the sort, and a later one overwrites the value: b=1, a=2,
        // b=3 ends as a=2, b=3.
        if (!d.entries_.empty() && d.entries_.back().first == e.first) d.entries_.back().second = std::move(e.second);
        else d.entries_.push_back(std::move(e));
    }
    return d;
}

const Value* Dictionary::find(std::string_view key) const {
    const auto it = findKey(entries_.begin(), entries_.end(), key);
    return it != entries_.end() ? &it->second : nullptr;
}

// The pointer leads into the entry vector, so adding or erasing an entry may invalidate it.
Value* Dictionary::find(std::string_view key) {
    const auto it = findKey(entries_.begin(), entries_.end(), key);
    return it != entries_.end() ? &it->second : nullptr;
}

const Value& Dictionary::get(std::string_view key) const {
    const Value* v = find(key);
    return v ? *v : nullValue();
}

Value& Dictionary::operator[](std::string_view key) {
    iterator at;
    if (const auto it = findKey(entries_.begin(), entries_.end(), key, &at); it != entries_.end()) return it->second;
    // `at` was filled by the failed search, so the new null entry goes in at its sorted place
    // without a second one. Later entries shift, and references obtained earlier may no longer
    // hold.
    return entries_.emplace(at, std::string(key), Value())->second;
}

// The answer tells whether the key was there; UserDefaults::set() uses it to skip saving when
// nothing was removed.
bool Dictionary::erase(std::string_view key) {
    const auto it = findKey(entries_.begin(), entries_.end(), key);
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

// Copies of the keys, in the ascending byte order of the entries, that stay valid when the
// dictionary changes.
std::vector<std::string> Dictionary::keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
}

}  // namespace platform
