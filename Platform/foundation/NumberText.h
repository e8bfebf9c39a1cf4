#pragma once
// Number text shared by the text forms of the platform layer: the shortest decimal text of a
// double (property-list descriptions, point and size strings), reading decimal numbers (string
// values, property lists) and hexadecimal digits (percent escapes, \U escapes, UUIDs).
#include <string>
#include <string_view>

namespace platform {

// The shortest decimal text that reads back to the same double: "1" for 1.0, "0.1", "-2.5e-07";
// "nan", "inf" and "-inf" for the non-finite values.
std::string shortestDouble(double d);

// Reads the decimal number at the start of `text`: digits with an optional point and exponent, no
// sign, no "inf" or "nan". A number beyond the range of doubles gives infinity, one below it zero.
// Answers the length read, 0 (and `out` untouched) when `text` does not start with a number.
size_t readDecimalDouble(std::string_view text, double& out);

// The value of a hexadecimal digit of either case, or -1.
int hexDigitValue(char c);

// The upper-case hexadecimal digit of the low four bits of `value`.
char upperHexDigit(unsigned value);

}  // namespace platform
