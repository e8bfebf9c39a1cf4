// XML property lists: read with pugixml into Values, with our own checks and leaf parsing, and
// written by our own writer in the layout the platform writes (tabs, <array/> and <dict/> for empty
// containers, base64 lines at the element's indentation).
#include <Platform/foundation/PropertyList.h>

#include <Platform/foundation/NumberText.h>
#include <Platform/foundation/UTF8.h>
#include <Platform/foundation/detail/PropertyListCodec.h>

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace platform::detail {

namespace {

// ---------------------------------------------------------------------------------------------
// Dates: "YYYY-MM-DDTHH:MM:SSZ" in UTC, with decimal fractions of a second where a date has them.

// Days from 1970-01-01 to 2001-01-01, the reference date.
constexpr int64_t ReferenceDay = 11323;
constexpr int64_t SecondsPerDay = 86400;

constexpr int64_t dayNumber(const std::chrono::year_month_day& date) {
    return std::chrono::sys_days(date).time_since_epoch().count() - ReferenceDay;
}

// The four-digit years bound what the XML form can hold.
constexpr double FirstXMLDate = double(dayNumber(std::chrono::year(1) / 1 / 1) * SecondsPerDay);
constexpr double EndOfXMLDates = double(dayNumber(std::chrono::year(10000) / 1 / 1) * SecondsPerDay);

// 1 - 0.F as the digits after the point: "25" gives "75", "1" gives "9". `fraction` has no trailing
// zeros and is not empty.
std::string complement(std::string_view fraction) {
    std::string out(fraction);
    for (size_t i = 0; i + 1 < out.size(); ++i) out[i] = char('9' - (out[i] - '0'));
    out.back() = char('0' + 10 - (out.back() - '0'));
    return out;
}

std::string_view withoutTrailingZeros(std::string_view digits) {
    while (!digits.empty() && digits.back() == '0') digits.remove_suffix(1);
    return digits;
}

// A date is whole seconds S since the reference date plus the decimal fraction 0.F. Both sides
// work on the decimal digits, so that S + 0.F is rounded to a double only once: the writer splits
// the shortest text of the double that reads back to it, and the reader joins S and F into one
// number again.
double secondsFromParts(int64_t whole, std::string_view fraction) {
    fraction = withoutTrailingZeros(fraction);
    if (fraction.empty()) return double(whole);
    std::string text = whole >= 0 ? std::to_string(whole) + "." + std::string(fraction)
                                  : "-" + std::to_string(-(whole + 1)) + "." + complement(fraction);
    double seconds = 0;
    bool negative = text[0] == '-';
    readDecimalDouble(std::string_view(text).substr(negative), seconds);
    return negative ? -seconds : seconds;
}

// "YYYY-MM-DDTHH:MM:SS" with an optional fraction and then "Z". As plistlib reads them, the parts
// of the time may be left off from the end ("2001-02-03Z", "2001-02-03T04Z").
bool parseDate(std::string_view text, double& seconds) {
    size_t at = 0;
    auto number = [&](size_t digits, int& out) {
        if (text.size() - at < digits) return false;
        out = 0;
        for (size_t i = 0; i < digits; ++i, ++at) {
            if (text[at] < '0' || text[at] > '9') return false;
            out = out * 10 + (text[at] - '0');
        }
        return true;
    };
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    if (!number(4, year)) return false;
    int* fields[] = {&month, &day, &hour, &minute, &second};
    const char separators[] = "--T::";
    size_t read = 0;
    for (; read < 5 && at < text.size() && text[at] == separators[read]; ++read) {
        ++at;
        if (!number(2, *fields[read])) return false;
    }
    std::string_view fraction;
    if (read == 5 && at < text.size() && text[at] == '.') {
        size_t start = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == start) return false;
        fraction = text.substr(start, at - start);
    }
    if (read < 2 || at + 1 != text.size() || text[at] != 'Z') return false;
    std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(unsigned(month)),
                                     std::chrono::day(unsigned(day))};
    if (year < 1 || !date.ok() || hour > 23 || minute > 59 || second > 59) return false;
    seconds = secondsFromParts(dayNumber(date) * SecondsPerDay + hour * 3600 + minute * 60 + second, fraction);
    return true;
}

void appendDate(std::string& out, double seconds) {
    if (!(seconds >= FirstXMLDate && seconds < EndOfXMLDates))
        unwritablePropertyList(std::isfinite(seconds) ? "XML dates must lie in the years 1 to 9999"
                                                      : "dates must be finite");
    // The shortest fixed text of the double, split at its point ("-0.1": S = -1, F = "9").
    char text[512];
    auto [end, ec] = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed);
    std::string_view fixed(text, size_t(end - text));
    bool negative = fixed[0] == '-';
    if (negative) fixed.remove_prefix(1);
    size_t point = fixed.find('.');
    std::string_view integer = fixed.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : withoutTrailingZeros(fixed.substr(point + 1));
    int64_t whole = 0;
    std::from_chars(integer.data(), integer.data() + integer.size(), whole);
    std::string fractionDigits(fraction);
    if (negative) {
        whole = -whole;
        if (!fraction.empty()) {
            whole -= 1;
            fractionDigits = complement(fraction);
        }
    }
    int64_t days = whole / SecondsPerDay;
    int64_t secondOfDay = whole % SecondsPerDay;
    if (secondOfDay < 0) {
        secondOfDay += SecondsPerDay;
        days -= 1;
    }
    std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(days + ReferenceDay))};
    char calendar[32];
    int n = std::snprintf(calendar, sizeof calendar, "%04d-%02u-%02uT%02d:%02d:%02d", int(date.year()),
                          unsigned(date.month()), unsigned(date.day()), int(secondOfDay / 3600),
                          int(secondOfDay / 60 % 60), int(secondOfDay % 60));
    out.append(calendar, size_t(n));
    if (!fractionDigits.empty()) out += "." + fractionDigits;
    out += 'Z';
}

// ---------------------------------------------------------------------------------------------
// Base64, in lines on writing; whitespace anywhere on reading.

constexpr char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool equalsIgnoringCase(std::string_view text, std::string_view lowerCase) {
    return text.size() == lowerCase.size() && std::equal(text.begin(), text.end(), lowerCase.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
           });
}

// Padding is optional; what follows it may only be more padding or whitespace.
Data decodeBase64(std::string_view text) {
    Data out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t bits = 0;
    size_t digits = 0, padding = 0;
    for (char c : text) {
        if (isXMLSpace(c)) continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        int v = base64Value(c);
        if (v < 0 || padding > 0) malformedPropertyList("bad base64 data");
        bits = (bits << 6) | uint32_t(v);
        if (++digits % 4 == 0) {
            out.push_back(uint8_t(bits >> 16));
            out.push_back(uint8_t(bits >> 8));
            out.push_back(uint8_t(bits));
        }
    }
    size_t tail = digits % 4;
    if (tail == 1 || padding > 2 || (padding > 0 && (digits + padding) % 4 != 0))
        malformedPropertyList("bad base64 data");
    if (tail == 2) out.push_back(uint8_t(bits >> 4));
    if (tail == 3) {
        out.push_back(uint8_t(bits >> 10));
        out.push_back(uint8_t(bits >> 2));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// UIDs are spelled as a dictionary of one entry, {"CF$UID": n}; the UID that `d` spells, if any.
std::optional<Uid> spelledUid(const Dictionary& d) {
    if (d.size() != 1 || d.begin()->first != "CF$UID" || !d.begin()->second.isInteger()) return std::nullopt;
    const Value& n = d.begin()->second;
    if (!n.isUnsignedInteger() && n.asInteger() < 0) return std::nullopt;
    return Uid{n.asUnsignedInteger()};
}

// ---------------------------------------------------------------------------------------------
// Reading.

// An element's first text is kept in the element itself (one node less per leaf). pugixml drops
// a run of only whitespace unless it is all an element holds; within a leaf that loses text only
// next to a CDATA section, a comment or a processing instruction, and a document that has one of
// those is parsed keeping every run.
constexpr unsigned ParseOptions = pugi::parse_cdata | pugi::parse_eol | pugi::parse_declaration |
                                  pugi::parse_doctype | pugi::parse_embed_pcdata;
constexpr unsigned KeepSpace = pugi::parse_ws_pcdata;
constexpr unsigned DropSpace = pugi::parse_ws_pcdata_single;

// Inlined in place of strcmp: element names are short and most are told apart at the first byte.
inline bool is(const char* name, const char* expected) {
    while (*expected && *name == *expected) {
        ++name;
        ++expected;
    }
    return *name == *expected;
}

std::string_view trimmed(std::string_view v) {
    while (!v.empty() && isXMLSpace(v.front())) v.remove_prefix(1);
    while (!v.empty() && isXMLSpace(v.back())) v.remove_suffix(1);
    return v;
}

std::string quotedStart(std::string_view text) {
    return "\"" + std::string(text.substr(0, 40)) + (text.size() > 40 ? "...\"" : "\"");
}

// Whether `text` holds "<!" or "<?": a comment, CDATA section or processing instruction. '!' and
// '?' are rare in a list, so looking for them first is quick.
bool hasMarkupDeclaration(std::string_view text) {
    for (char mark : {'!', '?'}) {
        for (size_t at = text.find(mark, 1); at != std::string_view::npos; at = text.find(mark, at + 1))
            if (text[at - 1] == '<') return true;
    }
    return false;
}

class XMLReader {
public:
    XMLReader(const uint8_t* bytes, size_t length, const PropertyListLimits& limits)
        : text_(reinterpret_cast<const char*>(bytes), length), limits_(limits), budget_(limits) {}

    Value read() {
        bool keepSpace = checkInput();
        pugi::xml_document document;
        pugi::xml_parse_result parsed = document.load_buffer(
            text_.data(), text_.size(), ParseOptions | (keepSpace ? KeepSpace : DropSpace), pugi::encoding_utf8);
        if (!parsed)
            malformedPropertyList("XML error at byte " + std::to_string(parsed.offset + bomLength_) + ": " +
                                  parsed.description());
        Value result;
        pugi::xml_node root = rootValue(document);
        value(root, root.name(), 0, [&result](auto&& v) { result = Value(std::forward<decltype(v)>(v)); });
        return result;
    }

private:
    // What pugixml does not check, or would let through changed. Answers whether whitespace-only
    // text has to be kept in the tree.
    bool checkInput() {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
            text_.remove_prefix(3);
            bomLength_ = 3;
        }
        std::string_view content = trimmed(text_);
        if (content.empty()) malformedPropertyList("no property list element");
        if (content.front() != '<' || content.back() != '>') malformedPropertyList("text outside the XML elements");
        // The prolog (declaration, document type, comments) ends where the root element starts.
        size_t root = 0;
        while ((root = text_.find('<', root)) != std::string_view::npos && root + 1 < text_.size() &&
               (text_[root + 1] == '!' || text_[root + 1] == '?'))
            ++root;
        root = std::min(root, text_.size());
        if (std::memchr(text_.data(), 0, text_.size())) malformedPropertyList("NUL character in XML");
        if (!isValidUTF8(text_)) malformedPropertyList("XML is not UTF-8");
        // Each value takes at most four '<' with its key: this bounds the document tree pugixml
        // builds. A text too short to hold that many needs no count.
        size_t tagLimit = 4 * (limits_.maxObjects + 16);
        if (text_.size() / 4 > tagLimit && size_t(std::count(text_.begin(), text_.end(), '<')) > tagLimit)
            malformedPropertyList("too many objects");
        return hasMarkupDeclaration(text_.substr(root));
    }

    pugi::xml_node rootValue(const pugi::xml_document& document) const {
        pugi::xml_node root;
        for (pugi::xml_node n = document.first_child(); n; n = n.next_sibling()) {
            if (n.type() == pugi::node_declaration) {
                pugi::xml_attribute encoding = n.attribute("encoding");
                if (encoding && !equalsIgnoringCase(encoding.value(), "utf-8"))
                    malformedPropertyList("unsupported encoding " + quotedStart(encoding.value()));
            } else if (n.type() == pugi::node_doctype) {
                if (std::strchr(n.value(), '[')) malformedPropertyList("internal DTD subsets are not supported");
            } else if (n.type() == pugi::node_element) {
                if (root) malformedPropertyList("more than one root element");
                root = n;
            }
        }
        if (!root) malformedPropertyList("no property list element");
        if (!is(root.name(), "plist")) return root;
        pugi::xml_node only;
        requireSpace(root.value(), root);
        for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
            if (n.type() != pugi::node_element) {
                requireSpace(n.value(), root);
            } else {
                if (only) malformedPropertyList("<plist> holds more than one value");
                only = n;
            }
        }
        if (!only) malformedPropertyList("empty <plist>");
        return only;
    }

    // Between the elements of a container only whitespace may stand.
    static void requireSpace(const char* text, pugi::xml_node parent) {
        if (!*text) return;
        std::string_view content = trimmed(text);
        if (!content.empty()) malformedPropertyList("text " + quotedStart(content) + " inside <" + parent.name() + ">");
    }

    // Reads the value element `node` named `name` and hands what it holds to `emit`, which makes
    // the Value where it belongs (in an array, a dictionary entry, the result): no Value is made
    // and then moved.
    template <class Emit>
    void value(pugi::xml_node node, const char* name, size_t depth, Emit&& emit) {
        budget_.values(1);
        switch (name[0]) {
        case 'a':
            if (is(name, "array")) return emit(array(node, depth));
            break;
        case 'd':
            if (is(name, "dict")) {
                Dictionary d = dictionary(node, depth);
                if (std::optional<Uid> uid = spelledUid(d)) return emit(*uid);
                budget_.nest(depth);
                return emit(std::move(d));
            }
            if (is(name, "data")) {
                Data data = decodeBase64(leafText(node));
                budget_.bytes(data.size());
                return emit(std::move(data));
            }
            if (is(name, "date")) {
                double seconds = 0;
                std::string_view text = trimmed(leafText(node));
                if (!parseDate(text, seconds)) malformedPropertyList("bad date " + quotedStart(text));
                return emit(Date{seconds});
            }
            break;
        case 'f':
        case 't':
            if (is(name, "true") || is(name, "false")) {
                if (!trimmed(leafText(node)).empty()) malformedPropertyList(std::string("text inside <") + name + ">");
                return emit(name[0] == 't');
            }
            break;
        case 'i':
            if (is(name, "integer")) return integer(trimmed(leafText(node)), emit);
            break;
        case 'r':
            if (is(name, "real")) return emit(real(trimmed(leafText(node))));
            break;
        case 's':
            if (is(name, "string")) {
                std::string s;
                appendText(node, s);
                budget_.bytes(s.size());
                return emit(std::move(s));
            }
            break;
        }
        malformedPropertyList("unknown element <" + std::string(name).substr(0, 40) + ">");
    }

    // Inside an element, only elements have names (text and CDATA do not): one call into pugixml
    // where type() would be a second.
    static size_t elementCount(pugi::xml_node node) {
        size_t n = 0;
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) n += *child.name() != 0;
        return n;
    }

    Array array(pugi::xml_node node, size_t depth) {
        budget_.nest(depth);
        requireSpace(node.value(), node);
        Array items;
        items.reserve(elementCount(node));
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            const char* name = child.name();
            if (*name)
                value(child, name, depth + 1, [&items](auto&& v) { items.emplace_back(std::forward<decltype(v)>(v)); });
            else
                requireSpace(child.value(), node);
        }
        return items;
    }

    // A dictionary that spells a UID is no level of nesting: value() checks the depth once the
    // entries are known, and one level beyond the limit is let in meanwhile.
    Dictionary dictionary(pugi::xml_node node, size_t depth) {
        if (depth > 0) budget_.nest(depth - 1);
        requireSpace(node.value(), node);
        std::vector<Dictionary::Entry> entries;
        entries.reserve(elementCount(node) / 2);
        pugi::xml_node key;
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            const char* name = child.name();
            if (!*name) {
                requireSpace(child.value(), node);
                continue;
            }
            bool isKey = is(name, "key");
            if (isKey && key) malformedPropertyList("<key> follows a key without value");
            if (!isKey && !key) malformedPropertyList("dictionary value without key");
            if (isKey) {
                key = child;
                continue;
            }
            std::string k;
            appendText(key, k);
            budget_.bytes(k.size());
            value(child, name, depth + 1, [&entries, &k](auto&& v) {
                entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(k)),
                                     std::forward_as_tuple(std::forward<decltype(v)>(v)));
            });
            key = pugi::xml_node();
        }
        if (key) malformedPropertyList("key without value");
        return Dictionary::fromEntries(std::move(entries));
    }

    // The text of a leaf element, in a buffer reused from leaf to leaf.
    std::string_view leafText(pugi::xml_node leaf) {
        scratch_.clear();
        appendText(leaf, scratch_);
        return scratch_;
    }

    // The leaf's own text, then its character data and CDATA sections (a comment splits the data
    // in two); no elements.
    static void appendText(pugi::xml_node leaf, std::string& out) {
        appendUnescaped(leaf.value(), out);
        for (pugi::xml_node child = leaf.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_pcdata) appendUnescaped(child.value(), out);
            else if (child.type() == pugi::node_cdata) out += child.value();
            else malformedPropertyList(std::string("<") + child.name() + "> inside <" + leaf.name() + ">");
        }
    }

    // pugixml leaves references alone (it would keep an unknown one as text): they are ours.
    static void appendUnescaped(const char* s, std::string& out) {
        for (;;) {
            const char* amp = std::strchr(s, '&');
            if (!amp) {
                out.append(s);
                return;
            }
            out.append(s, size_t(amp - s));
            s = appendReference(amp + 1, out);
        }
    }

    // The reference after an '&'; answers what follows its ';'.
    static const char* appendReference(const char* name, std::string& out) {
        const char* semicolon = name;
        while (*semicolon && *semicolon != ';' && semicolon - name < 32) ++semicolon;
        if (*semicolon != ';') malformedPropertyList("unterminated entity reference");
        std::string_view ref(name, size_t(semicolon - name));
        if (ref == "lt") out += '<';
        else if (ref == "gt") out += '>';
        else if (ref == "amp") out += '&';
        else if (ref == "apos") out += '\'';
        else if (ref == "quot") out += '"';
        else if (!ref.empty() && ref[0] == '#') appendCharacter(ref.substr(1), out);
        else malformedPropertyList("unknown entity &" + std::string(ref) + ";");
        return semicolon + 1;
    }

    // The character of a reference's "65" or "x41".
    static void appendCharacter(std::string_view digits, std::string& out) {
        int base = 10;
        if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
            base = 16;
            digits.remove_prefix(1);
        }
        uint32_t code = 0;
        const char* end = digits.data() + digits.size();
        auto [ptr, ec] = std::from_chars(digits.data(), end, code, base);
        if (digits.empty() || ec != std::errc() || ptr != end || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            malformedPropertyList("bad character reference &#" + std::string(digits) + ";");
        if (code == 0) malformedPropertyList("string holds a NUL character");
        appendUTF8(out, char32_t(code));
    }

    // Decimal with an optional sign, or "0x" and hexadecimal digits, as plistlib reads them;
    // -2^63 to 2^64-1.
    template <class Emit>
    static void integer(std::string_view text, Emit& emit) {
        std::string_view digits = text;
        bool negative = false;
        int base = 10;
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            base = 16;
            digits.remove_prefix(2);
        } else if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
            negative = digits[0] == '-';
            digits.remove_prefix(1);
        }
        uint64_t magnitude = 0;
        const char* end = digits.data() + digits.size();
        auto [ptr, ec] = std::from_chars(digits.data(), end, magnitude, base);
        if (ec == std::errc::result_out_of_range) malformedPropertyList("integer beyond 64 bits " + quotedStart(text));
        if (digits.empty() || ec != std::errc() || ptr != end) malformedPropertyList("bad integer " + quotedStart(text));
        if (!negative) return emit(magnitude);
        if (magnitude > uint64_t(1) << 63) malformedPropertyList("integer below the 64-bit range " + quotedStart(text));
        emit(static_cast<int64_t>(~magnitude + 1));
    }

    // A decimal number with an optional sign, or "nan", "inf", "infinity" in any case.
    static double real(std::string_view text) {
        std::string_view number = text;
        bool negative = false;
        if (!number.empty() && (number[0] == '-' || number[0] == '+')) {
            negative = number[0] == '-';
            number.remove_prefix(1);
        }
        double d = 0;
        if (equalsIgnoringCase(number, "nan")) d = std::nan("");
        else if (equalsIgnoringCase(number, "inf") || equalsIgnoringCase(number, "infinity")) d = HUGE_VAL;
        else if (number.empty() || readDecimalDouble(number, d) != number.size())
            malformedPropertyList("bad real " + quotedStart(text));
        return negative ? -d : d;
    }

    std::string_view text_;
    const PropertyListLimits& limits_;
    PropertyListBudget budget_;
    size_t bomLength_ = 0;
    std::string scratch_;
};

// ---------------------------------------------------------------------------------------------
// Writing.

constexpr std::string_view Header =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

class XMLWriter {
public:
    Data write(const Value& root) {
        out_.reserve(4096);
        out_ += Header;
        element(root, 0);
        out_ += "</plist>\n";
        return Data(out_.begin(), out_.end());
    }

private:
    void element(const Value& v, size_t depth) {
        indent(depth);
        switch (v.kind()) {
        case Value::Kind::Bool:
            out_ += v.asBool() ? "<true/>\n" : "<false/>\n";
            return;
        case Value::Kind::Integer: {
            char digits[24];
            auto [end, ec] = v.isUnsignedInteger() ? std::to_chars(digits, digits + sizeof digits, v.asUnsignedInteger())
                                                   : std::to_chars(digits, digits + sizeof digits, v.asInteger());
            leaf("integer", std::string_view(digits, size_t(end - digits)));
            return;
        }
        case Value::Kind::Real:
            leaf("real", shortestDouble(v.asReal()));
            return;
        case Value::Kind::String:
            out_ += "<string>";
            escaped(v.asString());
            out_ += "</string>\n";
            return;
        case Value::Kind::Data:
            data(v.asData(), depth);
            return;
        case Value::Kind::Date:
            out_ += "<date>";
            appendDate(out_, v.asDate().secondsSinceReferenceDate);
            out_ += "</date>\n";
            return;
        case Value::Kind::Uid: {
            out_ += "<dict>\n";
            indent(depth + 1);
            out_ += "<key>CF$UID</key>\n";
            element(Value(v.asUid().value), depth + 1);
            indent(depth);
            out_ += "</dict>\n";
            return;
        }
        case Value::Kind::Array:
            if (!container("array", depth, v.size() == 0)) return;
            for (const Value& item : v.asArray()) element(item, depth + 1);
            indent(depth);
            out_ += "</array>\n";
            return;
        case Value::Kind::Dictionary:
            dictionary(v.asDictionary(), depth);
            return;
        case Value::Kind::Null:
        case Value::Kind::Object:
            break;
        }
        unwritablePropertyList(std::string("a property list cannot hold ") + Value::kindName(v.kind()));
    }

    // The opening tag of a container at `depth`, or "<name/>" for an empty one; answers whether
    // contents and a closing tag follow.
    bool container(const char* name, size_t depth, bool empty) {
        if (depth >= PropertyListHardDepthLimit) unwritablePropertyList("nested too deeply");
        (out_ += '<') += name;
        out_ += empty ? "/>\n" : ">\n";
        return !empty;
    }

    void dictionary(const Dictionary& d, size_t depth) {
        if (spelledUid(d)) unwritablePropertyList("XML cannot hold a dictionary of only a \"CF$UID\" integer");
        if (!container("dict", depth, d.empty())) return;
        for (const auto& [key, item] : d) {
            indent(depth + 1);
            out_ += "<key>";
            escaped(key);
            out_ += "</key>\n";
            element(item, depth + 1);
        }
        indent(depth);
        out_ += "</dict>\n";
    }

    void leaf(const char* name, std::string_view text) {
        ((out_ += '<') += name) += '>';
        out_ += text;
        ((out_ += "</") += name) += ">\n";
    }

    void indent(size_t depth) { out_.append(depth, '\t'); }

    // Markup characters as entities; carriage returns and the control characters XML 1.0 has no
    // character for as numeric references, so that reading gives back exactly this string.
    void escaped(std::string_view s) {
        if (const char* fault = propertyListStringFault(s)) unwritablePropertyList(fault);
        size_t run = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            unsigned char c = uint8_t(s[i]);
            bool plain = c >= 0x20 ? c != '&' && c != '<' && c != '>' : c == '\t' || c == '\n';
            if (plain) continue;
            out_.append(s.data() + run, i - run);
            run = i + 1;
            if (c == '&') out_ += "&amp;";
            else if (c == '<') out_ += "&lt;";
            else if (c == '>') out_ += "&gt;";
            else (out_ += "&#") += std::to_string(c) + ";";
        }
        out_.append(s.data() + run, s.size() - run);
    }

    // Base64 in lines of at most 76 columns counting a tab as 8, at the element's indentation.
    void data(const Data& bytes, size_t depth) {
        out_ += "<data>\n";
        size_t columns = 76 - std::min<size_t>(depth * 8, 60);
        size_t perLine = columns / 4 * 3;
        for (size_t start = 0; start < bytes.size(); start += perLine) {
            indent(depth);
            size_t end = std::min(bytes.size(), start + perLine);
            for (size_t i = start; i < end; i += 3) {
                uint32_t group = uint32_t(bytes[i]) << 16;
                if (i + 1 < end) group |= uint32_t(bytes[i + 1]) << 8;
                if (i + 2 < end) group |= bytes[i + 2];
                out_ += Base64Digits[group >> 18];
                out_ += Base64Digits[(group >> 12) & 63];
                out_ += i + 1 < end ? Base64Digits[(group >> 6) & 63] : '=';
                out_ += i + 2 < end ? Base64Digits[group & 63] : '=';
            }
            out_ += '\n';
        }
        indent(depth);
        out_ += "</data>\n";
    }

    std::string out_;
};

}  // namespace

Value readXMLPropertyList(const uint8_t* bytes, size_t length, const PropertyListLimits& limits) {
    return XMLReader(bytes, length, limits).read();
}

Data writeXMLPropertyList(const Value& value) { return XMLWriter().write(value); }

}  // namespace platform::detail
