#pragma once
// Comparison of strings for sorting lists people read: optionally ignoring case, and optionally
// comparing runs of digits by their value ("9" before "10"). Bytes outside ASCII compare by code
// point (UTF-8 keeps that order); case is folded for ASCII letters. Pure, safe on any thread.
#include <string_view>

namespace platform {

// The option bits, with the platform's values (both together: 65).
inline constexpr unsigned CaseInsensitiveSearch = 1;
inline constexpr unsigned NumericSearch = 64;

// -1 when `a` sorts before `b`, 0 when they are the same under the options, 1 otherwise.
int compareStrings(std::string_view a, std::string_view b, unsigned options);

}  // namespace platform
