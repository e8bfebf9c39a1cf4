#pragma once
// Case mapping of UTF-8 text by the Unicode rules (German ß becomes SS, accents are kept), as menu
// headers and labels show text in capitals. Any thread.
#include <string>
#include <string_view>

namespace platform::text {

// The text in upper case; invalid UTF-8 comes back as it was given.
std::string uppercaseString(std::string_view text);

}  // namespace platform::text
