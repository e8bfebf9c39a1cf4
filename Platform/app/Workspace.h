#pragma once
// Workspace: hands a web or mail address to the user's default application (the desktop's handler
// for its scheme, through GIO; no shell is involved). Only http, https and mailto addresses are
// handed on, and none holding control characters or blanks; everything else is refused and logged,
// so that text from a document or a page can never start a program or open a local file.
//
// Main thread (the launch may read the desktop's application database, which GIO caches).
#include <string>
#include <string_view>

namespace platform::app {

class Workspace {
public:
    // Whether openURL would hand the address on.
    static bool isOpenableURL(std::string_view url);
    // Hands the address to the default application of its scheme; false (logged) when it is
    // refused or no application takes it.
    static bool openURL(const std::string& url);
    // The text with every UTF-8 byte but ASCII letters, digits and the characters of `keep`
    // written as %XX (upper-case hex).
    static std::string percentEscaped(std::string_view text, std::string_view keep);
};

}  // namespace platform::app
