#include <Platform/foundation/PropertyList.h>

#include <Platform/foundation/Exception.h>

#include <plist/plist.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

namespace platform {

namespace {

// libplist parses, converts and frees recursively; this bounds its stack whatever the caller asks.
constexpr size_t HardDepthLimit = 1024;

// libplist keeps dates as int32 seconds since 2001; its readers saturate other times to INT32_MIN.
constexpr double MinDateSeconds = double(std::numeric_limits<int32_t>::min()) + 1;
constexpr double MaxDateSeconds = double(std::numeric_limits<int32_t>::max()) + 1;  // exclusive

[[noreturn]] void malformed(const std::string& reason) {
    throw Exception(Exception::Malformed, "property list: " + reason);
}

struct NodeFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, NodeFree>;

// ---------------------------------------------------------------------------------------------
// Binary lists: a bounded walk over trailer, offset table and every reachable object, so that
// libplist only ever sees a list whose references, lengths, nesting and size are sound.
class BinaryScanner {
public:
    BinaryScanner(const uint8_t* bytes, size_t length, const PropertyListLimits& limits)
        : p_(bytes), size_(length), limits_(limits) {}

    void scan() {
        if (size_ < 8 + 1 + 32) malformed("binary list too short");
        if (std::memcmp(p_, "bplist00", 8) != 0) malformed("unsupported binary list version");
        const uint8_t* trailer = p_ + size_ - 32;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        numObjects_ = bigEndian(trailer + 8, 8);
        uint64_t top = bigEndian(trailer + 16, 8);
        tableOffset_ = bigEndian(trailer + 24, 8);
        if (!validIntSize(offsetSize_) || !validIntSize(refSize_)) malformed("bad integer sizes in trailer");
        if (numObjects_ == 0) malformed("no objects");
        if (top >= numObjects_) malformed("top object out of range");
        if (tableOffset_ < 9 || tableOffset_ > size_ - 32) malformed("offset table out of range");
        if (numObjects_ > (size_ - 32 - tableOffset_) / offsetSize_) malformed("offset table truncated");
        walk(top);
    }

private:
    static bool validIntSize(uint8_t n) { return n == 1 || n == 2 || n == 4 || n == 8; }

    static uint64_t bigEndian(const uint8_t* at, size_t n) {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v = (v << 8) | at[i];
        return v;
    }

    // Start of object `index`, inside the object area.
    uint64_t offsetOf(uint64_t index) const {
        uint64_t offset = bigEndian(p_ + tableOffset_ + index * offsetSize_, offsetSize_);
        if (offset < 8 || offset >= tableOffset_) malformed("object offset out of range");
        return offset;
    }

    // Checks that `count` items of `itemSize` bytes fit between `at` and the offset table.
    void needBytes(uint64_t at, uint64_t count, uint64_t itemSize) const {
        if (at > tableOffset_ || count > (tableOffset_ - at) / itemSize) malformed("object runs past its area");
    }

    uint64_t ref(uint64_t at) const {
        uint64_t r = bigEndian(p_ + at, refSize_);
        if (r >= numObjects_) malformed("object reference out of range");
        return r;
    }

    // Reads the count of a marker's low nibble, or the integer that follows it for 0xF.
    uint64_t countOf(uint64_t& at) const {
        uint64_t n = p_[at] & 0x0F;
        ++at;
        if (n != 0x0F) return n;
        needBytes(at, 1, 1);
        uint8_t marker = p_[at];
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) malformed("bad length marker");
        size_t bytes = size_t(1) << (marker & 0x0F);
        needBytes(at + 1, bytes, 1);
        n = bigEndian(p_ + at + 1, bytes);
        at += 1 + bytes;
        return n;
    }

    struct Frame {
        uint64_t object;
        uint64_t refs;   // position of the next reference
        uint64_t left;   // references still to visit
        uint64_t keys;   // of those, how many are dictionary keys
    };

    void count() {
        if (++objects_ > limits_.maxObjects) malformed("too many objects");
    }

    // Before the bytes are looked at: a string referred to many times is read once per reference.
    void countBytes(uint64_t n) {
        if (n > limits_.maxStringBytes - stringBytes_) malformed("too many bytes of strings and data");
        stringBytes_ += n;
    }

    // Checks one object; containers are pushed so that their references are walked in turn.
    void visit(uint64_t index, bool mustBeKey) {
        count();
        uint64_t at = offsetOf(index);
        uint8_t marker = p_[at];
        uint8_t type = marker >> 4;
        if (mustBeKey && type != 0x5 && type != 0x6) malformed("dictionary key is not a string");
        switch (type) {
        case 0x0:
            if (marker != 0x08 && marker != 0x09) malformed("unsupported object kind");
            return;
        case 0x1: {
            size_t bytes = size_t(1) << (marker & 0x0F);
            if ((marker & 0x0F) > 4) malformed("integer too wide");
            needBytes(at + 1, bytes, 1);
            // 128-bit integers hold unsigned 64-bit values; anything wider is refused.
            if (bytes == 16 && bigEndian(p_ + at + 1, 8) != 0) malformed("integer beyond 64 bits");
            return;
        }
        case 0x2: {
            if (marker != 0x22 && marker != 0x23) malformed("bad real width");
            needBytes(at + 1, size_t(1) << (marker & 0x0F), 1);
            return;
        }
        case 0x3: {
            if (marker != 0x33) malformed("bad date marker");
            needBytes(at + 1, 8, 1);
            uint64_t bits = bigEndian(p_ + at + 1, 8);
            double seconds;
            std::memcpy(&seconds, &bits, 8);
            if (!(seconds >= MinDateSeconds && seconds < MaxDateSeconds)) malformed("date out of range");
            return;
        }
        case 0x4:
        case 0x5: {
            uint64_t n = countOf(at);
            needBytes(at, n, 1);
            countBytes(n);
            if (mustBeKey && std::memchr(p_ + at, 0, n)) malformed("dictionary key holds a NUL character");
            return;
        }
        case 0x6: {
            uint64_t n = countOf(at);
            needBytes(at, n, 2);
            countBytes(2 * n);
            for (uint64_t i = 0; mustBeKey && i < n; ++i)
                if (p_[at + 2 * i] == 0 && p_[at + 2 * i + 1] == 0) malformed("dictionary key holds a NUL character");
            return;
        }
        case 0x8: {
            size_t bytes = (marker & 0x0F) + 1;
            if (bytes > 4) malformed("UID wider than 32 bits");
            needBytes(at + 1, bytes, 1);
            return;
        }
        case 0xA:
        case 0xD: {
            uint64_t n = countOf(at);
            uint64_t refs = type == 0xD ? n * 2 : n;
            if (type == 0xD && n > std::numeric_limits<uint64_t>::max() / 2) malformed("count too large");
            needBytes(at, refs, refSize_);
            if (onPath_[index]) malformed("reference cycle");
            if (stack_.size() >= depthLimit()) malformed("nested too deeply");
            onPath_[index] = 1;
            stack_.push_back({index, at, refs, type == 0xD ? n : 0});
            return;
        }
        default:
            malformed("unsupported object kind");
        }
    }

    size_t depthLimit() const { return std::min(limits_.maxDepth, HardDepthLimit); }

    void walk(uint64_t top) {
        onPath_.assign(numObjects_, 0);
        visit(top, false);
        while (!stack_.empty()) {
            Frame& f = stack_.back();
            if (f.left == 0) {
                onPath_[f.object] = 0;
                stack_.pop_back();
                continue;
            }
            uint64_t r = ref(f.refs);
            f.refs += refSize_;
            --f.left;
            bool isKey = f.keys > 0;
            if (isKey) --f.keys;
            visit(r, isKey);  // may push and so move `f`
        }
    }

    const uint8_t* p_;
    size_t size_;
    const PropertyListLimits& limits_;
    uint8_t offsetSize_ = 0;
    uint8_t refSize_ = 0;
    uint64_t numObjects_ = 0;
    uint64_t tableOffset_ = 0;
    size_t objects_ = 0;
    uint64_t stringBytes_ = 0;
    std::vector<uint8_t> onPath_;
    std::vector<Frame> stack_;
};

// ---------------------------------------------------------------------------------------------
// XML lists: one pass over the markup that checks tag balance, nesting, the object count and
// integer texts before libplist's recursive parser runs. Internal DTD subsets (and with them
// entity definitions) are refused.
class XmlScanner {
public:
    XmlScanner(std::string_view text, const PropertyListLimits& limits) : s_(text), limits_(limits) {}

    void scan() {
        // libplist aborts on keys with NUL characters; XML allows none anywhere.
        if (s_.find('\0') != std::string_view::npos) malformed("NUL character in XML");
        checkCharacterReferences();
        size_t i = 0;
        while (i < s_.size()) {
            size_t lt = next('<', i);
            if (lt == std::string_view::npos) break;
            char kind = lt + 1 < s_.size() ? s_[lt + 1] : '\0';
            if (kind != '!' && kind != '?') {
                tag(lt, i);
            } else if (startsWith(lt, "<!--")) {
                i = skipPast(lt + 4, "-->", "unterminated comment");
            } else if (startsWith(lt, "<![CDATA[")) {
                i = skipPast(lt + 9, "]]>", "unterminated CDATA section");
            } else if (kind == '!') {
                size_t end = s_.find('>', lt);
                if (end == std::string_view::npos) malformed("unterminated declaration");
                if (s_.substr(lt, end - lt).find('[') != std::string_view::npos)
                    malformed("internal DTD subsets are not supported");
                i = end + 1;
            } else {
                i = skipPast(lt + 2, "?>", "unterminated processing instruction");
            }
        }
        if (!open_.empty()) malformed("<" + std::string(open_.back().name) + "> is not closed");
        if (!sawPlist_ && objects_ == 0) malformed("no property list element");
    }

private:
    // An element tag at `lt`; `i` moves past it.
    void tag(size_t lt, size_t& i) {
        size_t end = next('>', lt);
        if (end == std::string_view::npos) malformed("unterminated tag");
        std::string_view text = s_.substr(lt + 1, end - lt - 1);
        i = end + 1;
        if (!text.empty() && text[0] == '/') {
            close(trim(text.substr(1)));
            return;
        }
        bool empty = !text.empty() && text.back() == '/';
        if (empty) text.remove_suffix(1);
        size_t nameLength = 0;
        while (nameLength < text.size() && !isSpace(text[nameLength])) ++nameLength;
        std::string_view name = text.substr(0, nameLength);
        if (name.empty()) malformed("empty tag");
        if (name == "plist") sawPlist_ = true;
        open(name, empty, i);
    }

    // Markup and text runs are short: a plain loop beats a memchr call here.
    size_t next(char c, size_t from) const {
        const char* p = s_.data();
        for (size_t n = s_.size(); from < n; ++from)
            if (p[from] == c) return from;
        return std::string_view::npos;
    }

    static bool isValueTag(std::string_view name) {
        return name == "array" || name == "dict" || name == "string" || name == "integer" || name == "real" ||
               name == "true" || name == "false" || name == "date" || name == "data";
    }

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    static std::string_view trim(std::string_view v) {
        while (!v.empty() && isSpace(v.front())) v.remove_prefix(1);
        while (!v.empty() && isSpace(v.back())) v.remove_suffix(1);
        return v;
    }

    bool startsWith(size_t at, std::string_view prefix) const { return s_.compare(at, prefix.size(), prefix) == 0; }

    size_t skipPast(size_t from, std::string_view terminator, const char* error) const {
        size_t end = s_.find(terminator, from);
        if (end == std::string_view::npos) malformed(error);
        return end + terminator.size();
    }

    void open(std::string_view name, bool empty, size_t contentStart) {
        bool value = isValueTag(name);
        if (value && ++objects_ > limits_.maxObjects) malformed("too many objects");
        if (name == "integer" && !empty) checkInteger(contentStart);
        // libplist drops a key that has no value; keys and values must alternate.
        if (!open_.empty() && open_.back().name == "dict") {
            bool& pending = open_.back().pendingKey;
            if (name == "key" && pending) malformed("<key> follows a key without value");
            if (value && !pending) malformed("dictionary value without key");
            pending = name == "key";
        }
        // Depth counts arrays and dictionaries, as the binary walk does; other elements add at
        // most two levels (<plist> and a leaf).
        size_t limit = std::min(limits_.maxDepth, HardDepthLimit);
        bool container = name == "array" || name == "dict";
        if (container && containers_ >= limit) malformed("nested too deeply");
        if (empty) return;
        if (open_.size() >= limit + 2) malformed("nested too deeply");
        open_.push_back({name, false});
        containers_ += container;
    }

    void close(std::string_view name) {
        if (open_.empty()) malformed("</" + std::string(name) + "> without an opening tag");
        if (open_.back().name != name)
            malformed("</" + std::string(name) + "> closes <" + std::string(open_.back().name) + ">");
        if (open_.back().pendingKey) malformed("key without value");
        containers_ -= name == "array" || name == "dict";
        open_.pop_back();
    }

    void checkCharacterReferences() const {
        for (size_t at = s_.find("&#"); at != std::string_view::npos; at = s_.find("&#", at + 2)) {
            size_t from = at + 2;
            int base = 10;
            if (from < s_.size() && (s_[from] == 'x' || s_[from] == 'X')) {
                base = 16;
                ++from;
            }
            uint32_t code = 0;
            const char* end = s_.data() + s_.size();
            auto [ptr, ec] = std::from_chars(s_.data() + from, end, code, base);
            if (ec != std::errc() || ptr == end || *ptr != ';' || code == 0 || code > 0x10FFFF ||
                (code >= 0xD800 && code <= 0xDFFF))
                malformed("bad character reference");
        }
    }

    // libplist saturates integers outside 64 bits; refuse them instead.
    void checkInteger(size_t from) const {
        size_t end = s_.find('<', from);
        if (end == std::string_view::npos) malformed("unterminated integer");
        std::string_view text = trim(s_.substr(from, end - from));
        bool negative = !text.empty() && text[0] == '-';
        if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
        uint64_t magnitude = 0;
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
        if (text.empty() || ec != std::errc() || ptr != text.data() + text.size())
            malformed("bad integer \"" + std::string(text.substr(0, 40)) + "\"");
        if (negative && magnitude > uint64_t(std::numeric_limits<int64_t>::max()) + 1)
            malformed("integer below the 64-bit range");
    }

    std::string_view s_;
    const PropertyListLimits& limits_;
    struct Element {
        std::string_view name;
        bool pendingKey;  // a dictionary whose last key still waits for its value
    };
    size_t objects_ = 0;
    size_t containers_ = 0;  // open arrays and dictionaries
    bool sawPlist_ = false;
    std::vector<Element> open_;
};

// ---------------------------------------------------------------------------------------------
// libplist nodes to Values.
class NodeReader {
public:
    explicit NodeReader(PropertyListFormat format) : xml_(format == PropertyListFormat::XML), reference_(plist_new_uint(0)) {}

    Value convert(plist_t node) {
        switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Value(b != 0);
        }
        case PLIST_UINT: {
            uint64_t bits = 0;
            plist_get_uint_val(node, &bits);
            return integer(node, bits);
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return Value(d);
        }
        case PLIST_STRING: {
            uint64_t length = 0;
            const char* s = plist_get_string_ptr(node, &length);
            return Value(std::string(s ? s : "", s ? length : 0));
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            auto* d = reinterpret_cast<const uint8_t*>(plist_get_data_ptr(node, &length));
            return Value(d ? Data(d, d + length) : Data());
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            if (sec == std::numeric_limits<int32_t>::min()) malformed("date out of range");
            return Value(Date{double(sec) + double(usec) / 1e6});
        }
        case PLIST_UID: {
            uint64_t uid = 0;
            plist_get_uid_val(node, &uid);
            return Value(Uid{uid});
        }
        case PLIST_ARRAY: {
            Array items;
            items.reserve(plist_array_get_size(node));
            // The iterator walks the children list; indexing would walk it again for each item.
            plist_array_iter it = nullptr;
            plist_array_new_iter(node, &it);
            std::unique_ptr<void, decltype(&std::free)> iterator(it, &std::free);
            for (plist_t item = nullptr;;) {
                plist_array_next_item(node, it, &item);
                if (!item) break;
                items.push_back(convert(item));
            }
            return Value(std::move(items));
        }
        case PLIST_DICT:
            return dictionary(node);
        default:
            malformed("unsupported node");
        }
    }

private:
    // libplist keeps a signed/unsigned flag it does not expose; a node that differs from a signed
    // node with the same bits is unsigned.
    Value integer(plist_t node, uint64_t bits) {
        if (bits <= uint64_t(std::numeric_limits<int64_t>::max())) return Value(static_cast<int64_t>(bits));
        plist_set_uint_val(reference_.get(), bits);
        if (plist_compare_node_value(node, static_cast<plist_t>(reference_.get())))
            return Value(static_cast<long>(bits));
        return Value(static_cast<unsigned long>(bits));
    }

    Value dictionary(plist_t node) {
        std::vector<Dictionary::Entry> entries;
        entries.reserve(plist_dict_get_size(node));
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        std::unique_ptr<void, decltype(&std::free)> iterator(it, &std::free);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            std::unique_ptr<char, decltype(&std::free)> ownedKey(key, &std::free);
            entries.emplace_back(std::string(key ? key : ""), convert(item));
        }
        // An XML list spells a UID as a one-entry dictionary {"CF$UID": integer}; a binary list has
        // UIDs of its own.
        if (xml_ && entries.size() == 1 && entries[0].first == "CF$UID" && entries[0].second.isInteger() &&
            !entries[0].second.isUnsignedInteger() && entries[0].second.asInteger() >= 0)
            return Value(Uid{static_cast<uint64_t>(entries[0].second.asInteger())});
        return Value(Dictionary::fromEntries(std::move(entries)));
    }

    bool xml_;
    Node reference_;
};

// ---------------------------------------------------------------------------------------------
// Values to libplist nodes.
class NodeWriter {
public:
    Node convert(const Value& value, size_t depth = 0) {
        if (depth > HardDepthLimit) throw Exception(Exception::InvalidArgument, "property list nested too deeply");
        switch (value.kind()) {
        case Value::Kind::Bool:
            return Node(plist_new_bool(value.asBool()));
        case Value::Kind::Integer:
            return value.isUnsignedInteger() ? unsignedInteger(value.asUnsignedInteger())
                                             : Node(plist_new_uint(static_cast<uint64_t>(value.asInteger())));
        case Value::Kind::Real:
            return Node(plist_new_real(value.asReal()));
        case Value::Kind::String:
            return Node(plist_new_string(text(value.asString())));
        case Value::Kind::Data: {
            const Data& d = value.asData();
            return Node(plist_new_data(reinterpret_cast<const char*>(d.data()), d.size()));
        }
        case Value::Kind::Date:
            return date(value.asDate());
        case Value::Kind::Uid:
            // Wider UIDs are legal but libplist's binary reader refuses them.
            if (value.asUid().value > std::numeric_limits<uint32_t>::max())
                throw Exception(Exception::InvalidArgument, "property list UIDs must fit in 32 bits");
            return Node(plist_new_uid(value.asUid().value));
        case Value::Kind::Array: {
            Node array(plist_new_array());
            for (const Value& item : value.asArray())
                plist_array_append_item(array.get(), convert(item, depth + 1).release());
            return array;
        }
        case Value::Kind::Dictionary: {
            Node dict(plist_new_dict());
            for (const auto& [key, item] : value.asDictionary()) {
                const char* k = text(key);  // may throw: before the item node exists
                plist_dict_set_item(dict.get(), k, convert(item, depth + 1).release());
            }
            return dict;
        }
        case Value::Kind::Null:
        case Value::Kind::Object:
            break;
        }
        throw Exception(Exception::InvalidArgument,
                        std::string("a property list cannot hold ") + Value::kindName(value.kind()));
    }

private:
    // libplist takes C strings: a NUL inside would cut the text short.
    static const char* text(const std::string& s) {
        if (s.find('\0') != std::string::npos)
            throw Exception(Exception::InvalidArgument, "property list strings cannot hold NUL characters");
        return s.c_str();
    }

    // plist_new_uint makes a signed node; libplist's XML reader is the public way to an unsigned one.
    static Node unsignedInteger(uint64_t v) {
        char xml[96];
        int n = std::snprintf(xml, sizeof xml, "<plist><integer>%llu</integer></plist>", (unsigned long long)v);
        plist_t node = nullptr;
        plist_from_xml(xml, uint32_t(n), &node);
        if (!node) throw Exception(Exception::InternalInconsistency, "libplist refused an unsigned integer");
        return Node(node);
    }

    static Node date(Date d) {
        double seconds = std::floor(d.secondsSinceReferenceDate);
        if (!(seconds >= MinDateSeconds && seconds < MaxDateSeconds))
            throw Exception(Exception::InvalidArgument,
                            "property list dates must lie between 1932-12-13 and 2069-01-19");
        auto usec = int32_t(std::lround((d.secondsSinceReferenceDate - seconds) * 1e6));
        if (usec >= 1000000) {  // rounding reached the next second
            usec -= 1000000;
            seconds += 1;
        }
        return Node(plist_new_date(int32_t(seconds), usec));
    }
};

bool isBinary(const uint8_t* p, size_t length) { return length >= 6 && std::memcmp(p, "bplist", 6) == 0; }

}  // namespace

Value PropertyList::read(const Data& bytes, PropertyListFormat* format, const PropertyListLimits& limits) {
    return read(bytes.data(), bytes.size(), format, limits);
}

Value PropertyList::read(const void* bytes, size_t length, PropertyListFormat* format,
                         const PropertyListLimits& limits) {
    auto* p = static_cast<const uint8_t*>(bytes);
    if (length == 0) malformed("empty input");
    if (length > limits.maxBytes) malformed("input larger than the limit");
    if (length > std::numeric_limits<uint32_t>::max()) malformed("input larger than 4 GB");
    plist_t root = nullptr;
    PropertyListFormat found;
    if (isBinary(p, length)) {
        BinaryScanner(p, length, limits).scan();
        plist_from_bin(reinterpret_cast<const char*>(p), uint32_t(length), &root);
        found = PropertyListFormat::Binary;
    } else {
        XmlScanner(std::string_view(reinterpret_cast<const char*>(p), length), limits).scan();
        plist_from_xml(reinterpret_cast<const char*>(p), uint32_t(length), &root);
        found = PropertyListFormat::XML;
    }
    if (!root) malformed(found == PropertyListFormat::Binary ? "unreadable binary list" : "unreadable XML list");
    Node owned(root);
    Value value = NodeReader(found).convert(root);
    if (format) *format = found;
    return value;
}

Data PropertyList::write(const Value& value, PropertyListFormat format) {
    Node root = NodeWriter().convert(value);
    char* out = nullptr;
    uint32_t length = 0;
    if (format == PropertyListFormat::XML) plist_to_xml(root.get(), &out, &length);
    else plist_to_bin(root.get(), &out, &length);
    if (!out) throw Exception(Exception::InternalInconsistency, "libplist wrote nothing");
    std::unique_ptr<char, decltype(&std::free)> owned(out, &std::free);
    return Data(reinterpret_cast<uint8_t*>(out), reinterpret_cast<uint8_t*>(out) + length);
}

}  // namespace platform
