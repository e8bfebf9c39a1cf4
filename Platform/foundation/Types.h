#pragma once
// Small shared types of the platform layer.
#include <cstdint>
#include <limits>
#include <vector>

namespace platform {

// Bytes: file contents, encoded images, the data of property lists.
using Data = std::vector<uint8_t>;

// The index answered when something is not found (the largest signed 64-bit integer).
inline constexpr long NotFound = std::numeric_limits<long>::max();

}  // namespace platform
