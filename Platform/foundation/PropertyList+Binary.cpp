// Binary property lists ("bplist00"): an 8-byte header, the objects, a table of their offsets and
// a 32-byte trailer (offset size, reference size, object count, top object, table offset).
// Containers refer to other objects by index, so one object may be referred to many times; the
// reader makes a Value for each reference and charges each to the limits.
//
// A long array of containers (the slides of a show) is read in runs of items at once, on the
// calling thread and workers of the global queue; the result, and any error, are those of reading
// it in order (see BinaryReader::arrayInRuns).
#include <Platform/foundation/PropertyList.h>

#include <Platform/foundation/DispatchApply.h>
#include <Platform/foundation/DispatchQueue.h>
#include <Platform/foundation/UTF8.h>
#include <Platform/foundation/detail/PropertyListCodec.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace platform::detail {

namespace {

constexpr size_t HeaderSize = 8;
constexpr size_t TrailerSize = 32;

// Markers: the high nibble says the kind of object, the low one a size or a count (0xF: the count
// follows as an integer object).
constexpr uint8_t MarkerFalse = 0x08;
constexpr uint8_t MarkerTrue = 0x09;
constexpr uint8_t MarkerInteger = 0x10;
constexpr uint8_t MarkerReal64 = 0x23;
constexpr uint8_t MarkerReal32 = 0x22;
constexpr uint8_t MarkerDate = 0x33;
constexpr uint8_t MarkerData = 0x40;
constexpr uint8_t MarkerASCII = 0x50;
constexpr uint8_t MarkerUTF16 = 0x60;
constexpr uint8_t MarkerUid = 0x80;
constexpr uint8_t MarkerArray = 0xA0;
constexpr uint8_t MarkerDictionary = 0xD0;

// Inlined: the readers call it with a constant width, or the reference or offset size, per object.
[[gnu::always_inline]] inline uint64_t readBigEndian(const uint8_t* at, size_t width) {
    switch (width) {
    case 1: return at[0];
    case 2: return uint64_t(at[0]) << 8 | at[1];
    case 4: {
        uint32_t v;
        std::memcpy(&v, at, 4);
        return __builtin_bswap32(v);
    }
    case 8: {
        uint64_t v;
        std::memcpy(&v, at, 8);
        return __builtin_bswap64(v);
    }
    }
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v = (v << 8) | at[i];
    return v;
}

// Bytes 0x01 to 0x7F only, tested a word at a time: subtracting 1 from each byte sets the high bit
// of a NUL byte, and of no other byte below 0x80. Words may overlap: most strings are short keys.
template <class Word>
Word asciiFault(const uint8_t* at) {
    Word w;
    std::memcpy(&w, at, sizeof w);
    return (w - Word(0x0101010101010101u)) | w;
}

bool isASCIIWithoutNUL(const uint8_t* s, size_t n) {
    if (n >= 8) {
        uint64_t fault = asciiFault<uint64_t>(s + n - 8);
        for (size_t i = 0; i + 8 < n; i += 8) fault |= asciiFault<uint64_t>(s + i);
        return (fault & 0x8080808080808080u) == 0;
    }
    if (n >= 4) return ((asciiFault<uint32_t>(s) | asciiFault<uint32_t>(s + n - 4)) & 0x80808080u) == 0;
    uint8_t fault = 0;
    for (size_t i = 0; i < n; ++i) fault |= uint8_t(s[i] - 1) | s[i];
    return (fault & 0x80) == 0;
}

bool isIntegerSize(uint8_t n) { return n == 1 || n == 2 || n == 4 || n == 8; }

// The smallest of 1, 2, 4 and 8 bytes that holds `v`.
uint8_t integerSize(uint64_t v) { return v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFFFF ? 4 : 8; }

// ---------------------------------------------------------------------------------------------
// Reading: one walk from the top object that checks each object as it makes its Value.
class BinaryReader {
public:
    BinaryReader(const uint8_t* bytes, size_t length, const PropertyListLimits& limits)
        : p_(bytes), size_(length), budget_(limits) {}

    Value read() {
        if (size_ < HeaderSize + 1 + TrailerSize) malformedPropertyList("binary list too short");
        if (std::memcmp(p_, "bplist00", HeaderSize) != 0) malformedPropertyList("unsupported binary list version");
        const uint8_t* trailer = p_ + size_ - TrailerSize;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        objectCount_ = readBigEndian(trailer + 8, 8);
        uint64_t top = readBigEndian(trailer + 16, 8);
        tableOffset_ = readBigEndian(trailer + 24, 8);
        if (!isIntegerSize(offsetSize_) || !isIntegerSize(refSize_)) malformedPropertyList("bad integer sizes in trailer");
        if (objectCount_ == 0) malformedPropertyList("no objects");
        if (top >= objectCount_) malformedPropertyList("top object out of range");
        if (tableOffset_ < HeaderSize + 1 || tableOffset_ > size_ - TrailerSize)
            malformedPropertyList("offset table out of range");
        if (objectCount_ > (size_ - TrailerSize - tableOffset_) / offsetSize_)
            malformedPropertyList("offset table truncated");
        open_.assign(objectCount_, 0);
        canReadInRuns_ = DispatchQueue::global()->width() > 1;
        budget_.values(1);
        Value result;
        object(top, [&result](auto&& v) { result = Value(std::forward<decltype(v)>(v)); });
        return result;
    }

private:
    // Start of object `index` (already checked against the count), inside the object area.
    uint64_t offsetOf(uint64_t index) const {
        uint64_t offset = readBigEndian(p_ + tableOffset_ + index * offsetSize_, offsetSize_);
        if (offset < HeaderSize || offset >= tableOffset_) malformedPropertyList("object offset out of range");
        return offset;
    }

    // Checks that `count` items of `itemSize` bytes fit between `at` and the offset table.
    void need(uint64_t at, uint64_t count, uint64_t itemSize) const {
        uint64_t bytes;
        if (at > tableOffset_ || __builtin_mul_overflow(count, itemSize, &bytes) || bytes > tableOffset_ - at)
            malformedPropertyList("object runs past its area");
    }

    // The reference at `at`, inside a container whose references were checked with need().
    uint64_t ref(uint64_t at) const {
        uint64_t r = readBigEndian(p_ + at, refSize_);
        if (r >= objectCount_) malformedPropertyList("object reference out of range");
        return r;
    }

    // The count in the marker at `at`, or the integer that follows it for 0xF; `at` moves past both.
    uint64_t countAfter(uint64_t& at) const {
        uint64_t n = p_[at] & 0x0F;
        ++at;
        if (n != 0x0F) return n;
        need(at, 1, 1);
        uint8_t marker = p_[at];
        if ((marker & 0xF0) != MarkerInteger || (marker & 0x0F) > 3) malformedPropertyList("bad length marker");
        size_t width = size_t(1) << (marker & 0x0F);
        need(at + 1, width, 1);
        n = readBigEndian(p_ + at + 1, width);
        at += 1 + width;
        return n;
    }

    // Reads object `index` and hands what it holds to `emit`, which makes the Value where it
    // belongs (in an array, a dictionary entry, the result): no Value is made and then moved.
    template <class Emit>
    void object(uint64_t index, Emit&& emit) {
        uint64_t at = offsetOf(index);
        uint8_t marker = p_[at];
        switch (marker >> 4) {
        case 0x0:
            if (marker == MarkerFalse) return emit(false);
            if (marker == MarkerTrue) return emit(true);
            break;
        case 0x1:
            return integer(at, emit);
        case 0x2:
            if (marker == MarkerReal64) return emit(std::bit_cast<double>(fixed(at, 8)));
            if (marker == MarkerReal32) return emit(double(std::bit_cast<float>(uint32_t(fixed(at, 4)))));
            malformedPropertyList("real neither 4 nor 8 bytes wide");
        case 0x3: {
            if (marker != MarkerDate) malformedPropertyList("bad date marker");
            double seconds = std::bit_cast<double>(fixed(at, 8));
            if (!std::isfinite(seconds)) malformedPropertyList("date is not a finite number");
            return emit(Date{seconds});
        }
        case 0x4: {
            uint64_t n = countAfter(at);
            need(at, n, 1);
            budget_.bytes(n);
            return emit(Data(p_ + at, p_ + at + n));
        }
        case 0x5:
        case 0x6:
            return emit(string(at));
        case 0x8:
            return emit(uid(at));
        case 0xA:
            return emit(array(index, at));
        case 0xD:
            return emit(dictionary(index, at));
        }
        malformedPropertyList("unsupported object kind");
    }

    // The `width` bytes after the marker at `at`.
    uint64_t fixed(uint64_t at, size_t width) const {
        need(at + 1, width, 1);
        return readBigEndian(p_ + at + 1, width);
    }

    // 1, 2 and 4 bytes are unsigned, 8 bytes signed, 16 bytes a signed 128-bit integer of which a
    // Value holds -2^63 to 2^64-1.
    template <class Emit>
    void integer(uint64_t at, Emit& emit) const {
        unsigned power = p_[at] & 0x0F;
        if (power > 4) malformedPropertyList("integer wider than 16 bytes");
        size_t width = size_t(1) << power;
        if (width <= 8) return emit(static_cast<int64_t>(fixed(at, width)));
        need(at + 1, 16, 1);
        uint64_t high = readBigEndian(p_ + at + 1, 8);
        uint64_t low = readBigEndian(p_ + at + 9, 8);
        if (high == 0) return emit(static_cast<uint64_t>(low));
        if (high == ~uint64_t(0) && (low >> 63) != 0) return emit(static_cast<int64_t>(low));
        malformedPropertyList("integer beyond 64 bits");
    }

    // 1 to 16 bytes; any above the low 8 must be zero.
    Uid uid(uint64_t at) const {
        size_t width = (p_[at] & 0x0F) + 1;
        need(at + 1, width, 1);
        const uint8_t* bytes = p_ + at + 1;
        for (size_t i = 8; i < width; ++i)
            if (*bytes++ != 0) malformedPropertyList("UID beyond 64 bits");
        return Uid{readBigEndian(bytes, width < 8 ? width : 8)};
    }

    // An ASCII (0x5) or UTF-16 (0x6) string object at `at`.
    std::string string(uint64_t at) {
        bool ascii = (p_[at] >> 4) == 0x5;
        uint64_t n = countAfter(at);
        need(at, n, ascii ? 1 : 2);
        budget_.bytes(ascii ? n : 2 * n);
        const uint8_t* s = p_ + at;
        if (!ascii) return utf16(s, n);
        if (!isASCIIWithoutNUL(s, n))
            malformedPropertyList(std::memchr(s, 0, n) ? "string holds a NUL character"
                                                       : "ASCII string holds a byte above 0x7F");
        return std::string(reinterpret_cast<const char*>(s), n);
    }

    static std::string utf16(const uint8_t* s, uint64_t units) {
        std::string out;
        out.resize(units * 3);  // a unit gives at most 3 bytes, a pair of them 4
        char* o = out.data();
        for (uint64_t i = 0; i < units; ++i) {
            char32_t code = char32_t(s[2 * i]) << 8 | s[2 * i + 1];
            if (code >= 0xD800 && code <= 0xDFFF) {
                char32_t low = i + 1 < units ? char32_t(s[2 * i + 2]) << 8 | s[2 * i + 3] : 0;
                if (code >= 0xDC00 || low < 0xDC00 || low > 0xDFFF)
                    malformedPropertyList("UTF-16 string holds an unpaired surrogate");
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else if (code == 0) {
                malformedPropertyList("string holds a NUL character");
            }
            o += encodeUTF8(code, o);
        }
        out.resize(size_t(o - out.data()));
        return out;
    }

    // Marks a container as open while its contents are read: meeting it again inside is a cycle.
    void enter(uint64_t index) {
        if (open_[index]) malformedPropertyList("reference cycle");
        budget_.nest(depth_);
        open_[index] = 1;
        ++depth_;
    }
    void leave(uint64_t index) {
        open_[index] = 0;
        --depth_;
    }

    Array array(uint64_t index, uint64_t at) {
        uint64_t n = countAfter(at);
        need(at, n, refSize_);
        enter(index);
        budget_.values(n);  // before the items take memory
        Array items;
        if (!canReadInRuns_ || n < MinItemsInRuns || !isContainer(ref(at)) || !arrayInRuns(at, n, items)) {
            items.reserve(n);
            readItems(at, 0, n, items);
        }
        leave(index);
        return items;
    }

    void readItems(uint64_t at, uint64_t first, uint64_t end, Array& items) {
        for (uint64_t i = first; i < end; ++i)
            object(ref(at + i * refSize_), [&items](auto&& v) { items.emplace_back(std::forward<decltype(v)>(v)); });
    }

    // Arrays of at least this many containers are read in runs; a run holds at least MinItemsInRun.
    static constexpr uint64_t MinItemsInRuns = 128;
    static constexpr uint64_t MinItemsInRun = 32;

    bool isContainer(uint64_t index) const {
        const uint8_t kind = p_[offsetOf(index)] >> 4;
        return kind == (MarkerArray >> 4) || kind == (MarkerDictionary >> 4);
    }

    // Reads the `n` items of the array at `at` (open, its count charged) in runs at once. Each run
    // has a reader of its own: a copy of this one, with the open containers, the depth and what is
    // left of the limits, so within a run every check is the one of a reading in order. What the
    // runs spent together is charged after; together they may have gone past the limits that each
    // checked alone, and any run may have failed. In either case this answers false and the caller
    // reads the array again in order, which then fails where and as a reading in order fails (the
    // runs read the same objects), while a reading in order that succeeds spends what the runs spent.
    bool arrayInRuns(uint64_t at, uint64_t n, Array& items) {
        const uint64_t width = DispatchQueue::global()->width();
        const uint64_t runs = std::min((n + MinItemsInRun - 1) / MinItemsInRun, 4 * width);
        struct Run {
            Array items;
            uint64_t values = 0, bytes = 0;  // spent
            bool failed = false;
        };
        std::vector<Run> results(runs);
        dispatchApply(DispatchQueue::global(), runs, width - 1, [&](size_t r) {
            Run& run = results[r];
            try {
                BinaryReader reader(*this);
                reader.canReadInRuns_ = false;
                const uint64_t first = n * r / runs, end = n * (r + 1) / runs;
                run.items.reserve(end - first);
                reader.readItems(at, first, end, run.items);
                run.values = budget_.valuesLeft() - reader.budget_.valuesLeft();
                run.bytes = budget_.bytesLeft() - reader.budget_.bytesLeft();
            } catch (...) {
                run.failed = true;  // read again in order, which fails the same way
            }
        });
        uint64_t values = 0, bytes = 0;
        for (const Run& run : results) {
            if (run.failed) return false;
            values += run.values;
            bytes += run.bytes;
        }
        if (values > budget_.valuesLeft() || bytes > budget_.bytesLeft()) return false;
        budget_.values(values);
        budget_.bytes(bytes);
        items.reserve(n);
        for (Run& run : results) std::move(run.items.begin(), run.items.end(), std::back_inserter(items));
        return true;
    }

    // The keys' references come first, then the values'.
    Dictionary dictionary(uint64_t index, uint64_t at) {
        uint64_t n = countAfter(at);
        if (n > std::numeric_limits<uint64_t>::max() / 2) malformedPropertyList("count too large");
        need(at, 2 * n, refSize_);
        enter(index);
        budget_.values(n);
        std::vector<Dictionary::Entry> entries;
        entries.reserve(n);
        for (uint64_t i = 0; i < n; ++i) {
            std::string key = this->key(ref(at + i * refSize_));
            object(ref(at + (n + i) * refSize_), [&entries, &key](auto&& v) {
                entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                                     std::forward_as_tuple(std::forward<decltype(v)>(v)));
            });
        }
        leave(index);
        return Dictionary::fromEntries(std::move(entries));
    }

    std::string key(uint64_t index) {
        uint64_t at = offsetOf(index);
        uint8_t kind = p_[at] >> 4;
        if (kind != 0x5 && kind != 0x6) malformedPropertyList("dictionary key is not a string");
        return string(at);
    }

    const uint8_t* p_;
    size_t size_;
    PropertyListBudget budget_;
    uint8_t offsetSize_ = 0;
    uint8_t refSize_ = 0;
    uint64_t objectCount_ = 0;
    uint64_t tableOffset_ = 0;
    std::vector<uint8_t> open_;  // per object: a container being read
    size_t depth_ = 0;           // containers being read
    bool canReadInRuns_ = false;  // only the reader of the whole list, on a machine of several cores
};

// ---------------------------------------------------------------------------------------------
// Writing: the values are first listed as objects (equal scalars stored once, which also fixes
// the reference size), then written in that order.
class BinaryWriter {
public:
    Data write(const Value& root) {
        list(root, 0);
        refSize_ = integerSize(objects_.size() - 1);
        // At most a marker, a count or number of 16 bytes and an offset of 8 for each object.
        Data out(HeaderSize + payload_ + refs_.size() * refSize_ + objects_.size() * (1 + 17 + 8) + TrailerSize);
        o_ = out.data();
        put("bplist00", HeaderSize);
        std::vector<uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const Object& object : objects_) {
            offsets.push_back(uint64_t(o_ - out.data()));
            encode(object);
        }
        uint64_t table = uint64_t(o_ - out.data());
        uint8_t offsetSize = integerSize(offsets.back());
        for (uint64_t offset : offsets) putBigEndian(offset, offsetSize);
        put("\0\0\0\0\0\0", 6);  // unused, then the sort version
        *o_++ = offsetSize;
        *o_++ = refSize_;
        putBigEndian(objects_.size(), 8);
        putBigEndian(0, 8);  // the top object is listed first
        putBigEndian(table, 8);
        out.resize(size_t(o_ - out.data()));
        return out;
    }

private:
    enum class Kind : uint8_t { False, True, Integer, Unsigned, Real, Date, Uid, String, Data, Array, Dictionary };

    // What is written for an object; for scalars also what makes two of them one object.
    struct Object {
        Kind kind;
        bool ascii = false;      // a string of ASCII characters only
        uint64_t bits = 0;       // integers, the IEEE bits of reals and dates; a container's count
        std::string_view bytes;  // UTF-8 of strings, contents of data
        uint64_t hash = 0;       // a scalar's
        size_t firstRef = 0;     // a container's references in refs_

        static Object number(Kind kind, uint64_t bits) { return {kind, false, bits, {}, 0, 0}; }
        static Object bytesOf(Kind kind, std::string_view bytes) { return {kind, false, 0, bytes, 0, 0}; }
        bool sameScalar(const Object& o) const { return kind == o.kind && bits == o.bits && bytes == o.bytes; }
    };

    // Lists `value` and what it holds; answers its object index.
    size_t list(const Value& value, size_t depth) {
        switch (value.kind()) {
        case Value::Kind::Bool: return scalar(Object::number(value.asBool() ? Kind::True : Kind::False, 0));
        case Value::Kind::Integer:
            if (value.isUnsignedInteger()) return scalar(Object::number(Kind::Unsigned, value.asUnsignedInteger()));
            return scalar(Object::number(Kind::Integer, static_cast<uint64_t>(value.asInteger())));
        case Value::Kind::Real: return scalar(Object::number(Kind::Real, std::bit_cast<uint64_t>(value.asReal())));
        case Value::Kind::Date:
            return scalar(Object::number(Kind::Date, std::bit_cast<uint64_t>(value.asDate().secondsSinceReferenceDate)));
        case Value::Kind::Uid: return scalar(Object::number(Kind::Uid, value.asUid().value));
        case Value::Kind::String: return scalar(Object::bytesOf(Kind::String, value.asString()));
        case Value::Kind::Data: {
            const Data& d = value.asData();
            return scalar(Object::bytesOf(Kind::Data, {reinterpret_cast<const char*>(d.data()), d.size()}));
        }
        case Value::Kind::Array: {
            const Array& a = value.asArray();
            size_t index = container(Kind::Array, depth, a.size());
            size_t first = objects_[index].firstRef;
            for (size_t i = 0; i < a.size(); ++i) {
                size_t r = list(a[i], depth + 1);
                refs_[first + i] = r;
            }
            return index;
        }
        case Value::Kind::Dictionary: {
            const Dictionary& d = value.asDictionary();
            size_t index = container(Kind::Dictionary, depth, d.size());
            size_t first = objects_[index].firstRef;
            size_t i = 0;
            for (const auto& [key, item] : d) {
                refs_[first + i] = scalar(Object::bytesOf(Kind::String, key));
                size_t r = list(item, depth + 1);
                refs_[first + d.size() + i++] = r;
            }
            return index;
        }
        case Value::Kind::Null:
        case Value::Kind::Object:
            break;
        }
        unwritablePropertyList(std::string("a property list cannot hold ") + Value::kindName(value.kind()));
    }

    size_t container(Kind kind, size_t depth, size_t count) {
        if (depth >= PropertyListHardDepthLimit) unwritablePropertyList("nested too deeply");
        Object object = Object::number(kind, count);
        object.firstRef = refs_.size();
        objects_.push_back(object);
        refs_.resize(refs_.size() + (kind == Kind::Array ? count : 2 * count));
        return objects_.size() - 1;
    }

    // Mixed to the last bit: reals and dates that differ only in their high bits must not collide.
    static uint64_t hashOf(const Object& s) {
        uint64_t h = s.bits * 0x9E3779B97F4A7C15u + uint64_t(s.kind);
        if (!s.bytes.empty()) h ^= std::hash<std::string_view>{}(s.bytes);
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDu;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53u;
        return h ^ (h >> 33);
    }

    // The index of the object equal to the scalar `s`, listed now if it is the first.
    size_t scalar(Object s) {
        s.hash = hashOf(s);
        if ((stored_ + 1) * 2 > slots_.size()) grow();
        size_t mask = slots_.size() - 1;
        auto tag = uint32_t(s.hash >> 32);
        for (size_t i = s.hash & mask;; i = (i + 1) & mask) {
            Slot slot = slots_[i];
            if (slot.index == 0) {
                size_t index = add(s);
                slots_[i] = {uint32_t(index + 1), tag};
                ++stored_;
                return index;
            }
            if (slot.tag == tag && objects_[slot.index - 1].sameScalar(s)) return slot.index - 1;
        }
    }

    size_t add(Object s) {
        if (objects_.size() >= std::numeric_limits<uint32_t>::max() - 1) unwritablePropertyList("too many objects");
        if (s.kind == Kind::String) {
            if (const char* fault = propertyListStringFault(s.bytes)) unwritablePropertyList(fault);
            s.ascii = std::all_of(s.bytes.begin(), s.bytes.end(), [](char c) { return uint8_t(c) < 0x80; });
        } else if (s.kind == Kind::Date && !std::isfinite(std::bit_cast<double>(s.bits))) {
            unwritablePropertyList("dates must be finite");
        }
        payload_ += s.ascii || s.kind == Kind::Data ? s.bytes.size() : 2 * s.bytes.size();
        objects_.push_back(s);
        return objects_.size() - 1;
    }

    void grow() {
        slots_.assign(slots_.empty() ? 1024 : slots_.size() * 2, Slot{});
        size_t mask = slots_.size() - 1;
        for (size_t index = 0; index < objects_.size(); ++index) {
            const Object& o = objects_[index];
            if (o.kind == Kind::Array || o.kind == Kind::Dictionary) continue;
            size_t i = o.hash & mask;
            while (slots_[i].index != 0) i = (i + 1) & mask;
            slots_[i] = {uint32_t(index + 1), uint32_t(o.hash >> 32)};
        }
    }

    void put(const void* bytes, size_t n) {
        if (n == 0) return;  // empty data has no bytes to point at
        std::memcpy(o_, bytes, n);
        o_ += n;
    }

    void putBigEndian(uint64_t v, size_t width) {
        for (size_t i = 0; i < width; ++i) o_[i] = uint8_t(v >> (8 * (width - 1 - i)));
        o_ += width;
    }

    // A marker with its count: in the low nibble below 15, else as an integer object after it.
    void putMarker(uint8_t marker, uint64_t count) {
        if (count < 0x0F) {
            *o_++ = uint8_t(marker | count);
            return;
        }
        *o_++ = uint8_t(marker | 0x0F);
        uint8_t width = integerSize(count);
        *o_++ = uint8_t(MarkerInteger | std::countr_zero(width));
        putBigEndian(count, width);
    }

    void encode(const Object& object) {
        switch (object.kind) {
        case Kind::False: *o_++ = MarkerFalse; return;
        case Kind::True: *o_++ = MarkerTrue; return;
        case Kind::Integer: {
            // Non-negative values in the fewest of 1, 2, 4 and 8 bytes; negative ones in 8.
            uint8_t width = int64_t(object.bits) < 0 ? 8 : integerSize(object.bits);
            *o_++ = uint8_t(MarkerInteger | std::countr_zero(width));
            putBigEndian(object.bits, width);
            return;
        }
        case Kind::Unsigned:  // above the signed range: 16 bytes
            *o_++ = MarkerInteger | 4;
            putBigEndian(0, 8);
            putBigEndian(object.bits, 8);
            return;
        case Kind::Real:
        case Kind::Date:
            *o_++ = object.kind == Kind::Real ? MarkerReal64 : MarkerDate;
            putBigEndian(object.bits, 8);
            return;
        case Kind::Uid: {
            uint8_t width = integerSize(object.bits);
            *o_++ = uint8_t(MarkerUid | (width - 1));
            putBigEndian(object.bits, width);
            return;
        }
        case Kind::Data:
            putMarker(MarkerData, object.bytes.size());
            put(object.bytes.data(), object.bytes.size());
            return;
        case Kind::String:
            if (object.ascii) {
                putMarker(MarkerASCII, object.bytes.size());
                put(object.bytes.data(), object.bytes.size());
            } else {
                utf16(object.bytes);
            }
            return;
        case Kind::Array:
        case Kind::Dictionary: {
            size_t refs = object.kind == Kind::Array ? object.bits : 2 * object.bits;
            putMarker(object.kind == Kind::Array ? MarkerArray : MarkerDictionary, object.bits);
            for (size_t i = 0; i < refs; ++i) putBigEndian(refs_[object.firstRef + i], refSize_);
            return;
        }
        }
    }

    // `text` is valid UTF-8 (checked when it was listed).
    void utf16(std::string_view text) {
        size_t units = 0;
        for (char c : text) {
            uint8_t b = uint8_t(c);
            units += (b & 0xC0) != 0x80;  // each sequence starts one unit
            units += b >= 0xF0;           // and a 4-byte one a second
        }
        putMarker(MarkerUTF16, units);
        auto unit = [this](char32_t u) {
            *o_++ = uint8_t(u >> 8);
            *o_++ = uint8_t(u);
        };
        const auto* p = reinterpret_cast<const uint8_t*>(text.data());
        const auto* end = p + text.size();
        while (p < end) {
            char32_t code = *p;
            size_t length = code < 0x80 ? 1 : code < 0xE0 ? 2 : code < 0xF0 ? 3 : 4;
            if (length > 1) code &= 0x7F >> length;
            for (size_t k = 1; k < length; ++k) code = (code << 6) | (p[k] & 0x3F);
            p += length;
            if (code < 0x10000) {
                unit(code);
            } else {
                unit(0xD800 + ((code - 0x10000) >> 10));
                unit(0xDC00 + ((code - 0x10000) & 0x3FF));
            }
        }
    }

    // An entry of the open-addressing table of scalars.
    struct Slot {
        uint32_t index = 0;  // object index + 1, or 0 for none
        uint32_t tag = 0;    // high half of the object's hash
    };

    std::vector<Object> objects_;
    std::vector<size_t> refs_;  // containers' references, keys before values
    std::vector<Slot> slots_;
    size_t stored_ = 0;         // scalars in slots_
    size_t payload_ = 0;        // bytes of the strings (as UTF-16 at most) and data
    uint8_t refSize_ = 1;
    uint8_t* o_ = nullptr;      // where the next byte goes
};

}  // namespace

Value readBinaryPropertyList(const uint8_t* bytes, size_t length, const PropertyListLimits& limits) {
    return BinaryReader(bytes, length, limits).read();
}

Data writeBinaryPropertyList(const Value& value) { return BinaryWriter().write(value); }

}  // namespace platform::detail
