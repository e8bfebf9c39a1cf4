#pragma once
// Binary property lists assembled by hand from encoded objects, for inputs no writer makes
// (corrupt tables, odd widths, strings a writer refuses).
#include <Platform/foundation/Types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace pvtest {

inline void appendBigEndian(platform::Data& out, uint64_t v, size_t n) {
    for (size_t i = n; i-- > 0;) out.push_back(uint8_t(v >> (8 * i)));
}

struct BinaryPropertyList {
    std::vector<platform::Data> objects;
    uint64_t top = 0;
    uint8_t refSize = 2;
    uint8_t offsetSize = 4;

    platform::Data bytes() const {
        platform::Data out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<uint64_t> offsets;
        for (const platform::Data& o : objects) {
            offsets.push_back(out.size());
            out.insert(out.end(), o.begin(), o.end());
        }
        uint64_t table = out.size();
        for (uint64_t o : offsets) appendBigEndian(out, o, offsetSize);
        out.insert(out.end(), 6, 0);
        out.push_back(offsetSize);
        out.push_back(refSize);
        appendBigEndian(out, objects.size(), 8);
        appendBigEndian(out, top, 8);
        appendBigEndian(out, table, 8);
        return out;
    }
};

// An array (marker 0xA) or dictionary (0xD: keys, then values) object referring to `refs` with
// 2-byte references.
inline platform::Data containerObject(uint8_t marker, std::initializer_list<uint64_t> refs, size_t count) {
    platform::Data o{uint8_t(marker | count)};
    for (uint64_t r : refs) appendBigEndian(o, r, 2);
    return o;
}
inline platform::Data arrayObject(std::initializer_list<uint64_t> refs) { return containerObject(0xA0, refs, refs.size()); }
inline platform::Data dictionaryObject(std::initializer_list<uint64_t> refs) {
    return containerObject(0xD0, refs, refs.size() / 2);
}

// A marker whose low nibble holds `count`, or 0xF and then the count as a 2-byte integer object.
inline platform::Data markerWithCount(uint8_t marker, size_t count) {
    if (count < 15) return {uint8_t(marker | count)};
    platform::Data o{uint8_t(marker | 0x0F), 0x11};
    appendBigEndian(o, count, 2);
    return o;
}

// A string object: ASCII (0x5) bytes as they are, or UTF-16 (0x6) code units.
inline platform::Data asciiObject(const std::string& bytes) {
    platform::Data o = markerWithCount(0x50, bytes.size());
    size_t at = o.size();
    o.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), o.begin() + std::ptrdiff_t(at));
    return o;
}
inline platform::Data utf16Object(std::initializer_list<uint16_t> units) {
    platform::Data o = markerWithCount(0x60, units.size());
    for (uint16_t u : units) appendBigEndian(o, u, 2);
    return o;
}

}  // namespace pvtest
