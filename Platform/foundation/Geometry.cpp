#include <Platform/foundation/Geometry.h>

#include <Platform/foundation/NumberText.h>

#include <array>
#include <charconv>
#include <cctype>
#include <cmath>

namespace platform {

namespace {

// Reads up to N numbers in order from anywhere in the text: characters that cannot start a number
// are skipped, and a would-be number that does not parse ("-", ".", "+x") is skipped one character
// at a time. Numbers not found stay 0. Out-of-range numbers keep what from_chars leaves (0). "nan"
// and "inf" take their place in the order but read 0: a point read from a document is always finite.
bool startsNonFinite(char c) { return c == 'n' || c == 'N' || c == 'i' || c == 'I'; }

template <size_t N>
std::array<double, N> scanNumbers(std::string_view text) {
    std::array<double, N> numbers{};
    size_t found = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && found < N) {
        const char* start = p;
        if (*start == '+') ++start;  // from_chars takes no leading '+'
        if (start < end && (std::isdigit(static_cast<unsigned char>(*start)) || *start == '.' ||
                            (*start == '-' && start == p) || startsNonFinite(*start))) {
            double value = 0;
            auto [next, ec] = std::from_chars(start, end, value, std::chars_format::general);
            if (next != start) {
                numbers[found++] = ec == std::errc() && std::isfinite(value) ? value : 0;
                p = next;
                continue;
            }
        }
        ++p;
    }
    return numbers;
}

}  // namespace

std::string stringFromPoint(Point p) {
    return "{" + shortestDouble(p.x) + ", " + shortestDouble(p.y) + "}";
}

std::string stringFromSize(Size s) {
    return "{" + shortestDouble(s.width) + ", " + shortestDouble(s.height) + "}";
}

std::string stringFromRect(Rect r) {
    return "{" + stringFromPoint(r.origin) + ", " + stringFromSize(r.size) + "}";
}

Point pointFromString(std::string_view text) {
    auto [x, y] = scanNumbers<2>(text);
    return {x, y};
}

Size sizeFromString(std::string_view text) {
    auto [width, height] = scanNumbers<2>(text);
    return {width, height};
}

Rect rectFromString(std::string_view text) {
    auto [x, y, width, height] = scanNumbers<4>(text);
    return Rect::make(x, y, width, height);
}

}  // namespace platform
