#pragma once
// Decimal text of doubles shared by every text form of the platform layer (property-list
// descriptions, point and size strings): the shortest text that reads back to the same double.
#include <string>

namespace platform {

// "1" for 1.0, "0.1" for 0.1, "-2.5e-07"; "nan", "inf" and "-inf" for the non-finite values.
std::string shortestDouble(double d);

}  // namespace platform
