/*
 * Judges one input by its round trip: bytes are read into a value, and that value is written as
 * XML and then as binary, each read back and compared with the first value. The answer is text
 * describing the first failure, or empty when the input is refused as malformed or both formats
 * hold. A recursive comparison decides equality, and a second recursive walk decides whether XML
 * was entitled to refuse the value.
 */
#include <fuzz/PropertyListRoundTrip.h>

#include <Platform/foundation/Exception.h>

#include <cmath>

using platform::Exception;
using platform::PropertyList;
using platform::PropertyListFormat;
using platform::Value;

namespace pvfuzz {

namespace {

// Value equality, except that a NaN equals a NaN (XML keeps no payload) and a zero keeps its sign.
bool same(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case Value::Kind::Real: {
        double x = a.asReal(), y = b.asReal();
        return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    case Value::Kind::Array:
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!same(a.asArray()[i], b.asArray()[i])) return false;
        return true;
    case Value::Kind::Dictionary: {
        if (a.size() != b.size()) return false;
        // Both dictionaries are walked in step, which relies on them iterating in the same key
        // order. The size check above keeps j from running past the end.
        auto j = b.asDictionary().begin();
        for (const auto& [key, item] : a.asDictionary()) {
            if (key != j->first || !same(item, j->second)) return false;
            ++j;
        }
        return true;
    }
    default:
        return a == b;
    }
}

// Seconds since 2001 of 0001-01-01 and 10000-01-01.
constexpr double FirstXMLDate = -63113904000.0;
// Both bounds are whole days of 86400 seconds: 730485 days before 2001 and 2921574 days after it.
// This one is exclusive.
constexpr double EndOfXMLDates = 252423993600.0;

bool xmlCannotSpell(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Date: {
        double s = v.asDate().secondsSinceReferenceDate;
        // Written as a negated range so that a NaN, which fails both comparisons, counts as a date
        // XML cannot spell.
        return !(s >= FirstXMLDate && s < EndOfXMLDates);
    }
    case Value::Kind::Array:
        for (const Value& item : v.asArray())
            if (xmlCannotSpell(item)) return true;
        return false;
    case Value::Kind::Dictionary: {
        const auto& d = v.asDictionary();
        // The unsigned test comes first, so asInteger is asked only of signed values. A lone
        // "CF$UID" of -1 is not excused and must round trip.
        if (d.size() == 1 && d.begin()->first == "CF$UID" && d.begin()->second.isInteger() &&
            (d.begin()->second.isUnsignedInteger() || d.begin()->second.asInteger() >= 0))
            return true;
        for (const auto& [key, item] : d)
            if (xmlCannotSpell(item)) return true;
        return false;
    }
    default:
        return false;
    }
}

std::string described(const Value& v) { return v.description().substr(0, 2000); }

}  // namespace

std::string checkPropertyListRoundTrip(const uint8_t* bytes, size_t length) {
    Value value;
    try {
        value = PropertyList::read(bytes, length, nullptr, kRoundTripLimits);
    } catch (const Exception& e) {
        if (e.name() == Exception::Malformed) return {};
        return "read threw " + e.name() + ": " + e.reason();
    }
    for (PropertyListFormat format : {PropertyListFormat::XML, PropertyListFormat::Binary}) {
        const char* name = format == PropertyListFormat::XML ? "XML" : "binary";
        platform::Data written;
        try {
            written = PropertyList::write(value, format);
        } catch (const Exception& e) {
            // Only XML has this excuse; binary must write every value that was read, so the loop
            // goes on to it.
            if (format == PropertyListFormat::XML && e.name() == Exception::InvalidArgument && xmlCannotSpell(value))
                continue;
            return std::string("writing ") + name + " threw " + e.name() + ": " + e.reason() + "\n" + described(value);
        }
        try {
            Value back = PropertyList::read(written, nullptr, kRoundTripLimits);
            if (!same(back, value))
                return std::string(name) + " read back differs:\n" + described(value) + "\nbecame\n" + described(back);
        } catch (const Exception& e) {
            return std::string("reading back ") + name + " threw " + e.name() + ": " + e.reason() + "\n" +
                   described(value);
        }
    }
    return {};
}

}  // namespace pvfuzz
