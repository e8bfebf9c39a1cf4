/*
 * Turns doubles into text and back with the locale-independent charconv calls, so the decimal
 * separator is a point whatever the locale, and maps single hexadecimal digits to and from their
 * values.
 */
#include <Platform/foundation/NumberText.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace platform {

std::string shortestDouble(double d) {
    // Taken first so that a NaN of either sign gives the same text.
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    // 32 bytes are enough: the longest shortest forms, such as -2.2250738585072014e-308, have 24
    // characters.
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    return std::string(buffer, ec == std::errc() ? end : buffer);
}

size_t readDecimalDouble(std::string_view text, double& out) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // from_chars would also take "inf" and "nan".
    if (text.empty() || !(isDigit(text[0]) || (text[0] == '.' && text.size() > 1 && isDigit(text[1])))) return 0;
    const char* first = text.data();
    auto [end, ec] = std::from_chars(first, first + text.size(), out, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone on overflow and underflow: tell them apart by the exponent.
        const char* e = std::find_if(first, end, [](char c) { return c == 'e' || c == 'E'; });
        out = (e != end && e + 1 != end && e[1] == '-') ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc()) {
        return 0;
    }
    return size_t(end - first);
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char upperHexDigit(unsigned value) {
    // The mask keeps the index inside the literal: 0xAB gives 'B', and 0xAB >> 4 gives 'A'.
    return "0123456789ABCDEF"[value & 0x0F];
}

}  // namespace platform
