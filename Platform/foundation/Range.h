#pragma once
// Range: a span of positions (location and length), as attributed text and strings count them in
// UTF-16 code units; its text form "{location, length}" appears in logs.
#include <algorithm>
#include <string>

namespace platform {

struct Range {
    unsigned long location = 0;
    unsigned long length = 0;

    unsigned long end() const { return location + length; }
    bool contains(unsigned long index) const { return index >= location && index - location < length; }
    // The range cut to [0, limit): a location past the limit becomes the limit, the length what fits.
    Range clampedTo(unsigned long limit) const {
        unsigned long start = std::min(location, limit);
        return {start, std::min(length, limit - start)};
    }
    bool operator==(const Range&) const = default;
};

inline std::string stringFromRange(Range range) {
    return "{" + std::to_string(range.location) + ", " + std::to_string(range.length) + "}";
}

}  // namespace platform
