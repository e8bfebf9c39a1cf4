#pragma once
// Number text shared by the text forms of the platform layer: the shortest decimal text of a
// double (property-list descriptions, point and size strings) and hexadecimal digits (percent
// escapes, \U escapes, UUIDs).
#include <string>

namespace platform {

// The shortest decimal text that reads back to the same double: "1" for 1.0, "0.1", "-2.5e-07";
// "nan", "inf" and "-inf" for the non-finite values.
std::string shortestDouble(double d);

// The value of a hexadecimal digit of either case, or -1.
int hexDigitValue(char c);

// The upper-case hexadecimal digit of the low four bits of `value`.
char upperHexDigit(unsigned value);

}  // namespace platform
