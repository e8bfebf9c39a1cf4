/*
 * Checks a web or mail address against a short list of schemes, then launches the desktop's
 * default application for it through GIO. openURL asks isOpenableURL first, which needs both a
 * fitting scheme with something after it and an address free of blanks and controls. No state is
 * kept between calls.
 */
#include <Platform/app/Workspace.h>

#include <Platform/foundation/Log.h>

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace platform::app {

namespace {

bool hasOpenableScheme(std::string_view url) {
    size_t colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme(url.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme == "mailto") return colon + 1 < url.size();
    // A web address names a host.
    return (scheme == "http" || scheme == "https") && url.substr(colon + 1).starts_with("//") && colon + 3 < url.size();
}

// ASCII controls, DEL and the blank; in UTF-8 also the C1 controls and the no-break space (U+0080
// to U+00A0, encoded C2 80 to C2 A0).
bool hasControlOrBlank(std::string_view url) {
    for (size_t i = 0; i < url.size(); ++i) {
        auto c = static_cast<unsigned char>(url[i]);
        if (c <= 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < url.size() && static_cast<unsigned char>(url[i + 1]) <= 0xA0) return true;
    }
    return false;
}

}  // namespace

bool Workspace::isOpenableURL(std::string_view url) {
    return hasOpenableScheme(url) && !hasControlOrBlank(url);
}

bool Workspace::openURL(const std::string& url) {
    if (!isOpenableURL(url)) {
        // The refused text may hold line breaks; escaped, a newline reaches the log as %0A and
        // cannot start a line of its own.
        logFormat("app::Workspace: refused to open \"%s\" (only http, https and mailto addresses without blanks)",
                  percentEscaped(url, ":/?#[]@!$&'()*+,;=-._~%").c_str());
        return false;
    }
    GError* error = nullptr;
    // c_str() passes the whole address: an embedded NUL counts as a control and was refused above.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        logFormat("app::Workspace: no application opened %s: %s", url.c_str(), error ? error->message : "unknown error");
        if (error) g_error_free(error);
        return false;
    }
    return true;
}

std::string Workspace::percentEscaped(std::string_view text, std::string_view keep) {
    static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                  '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    std::string escaped;
    escaped.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // isalnum depends on the locale, so bytes from 0x80 up do not count as letters: "é" (C3
        // A9) becomes %C3%A9. NUL is escaped even if `keep` holds it.
        if ((c < 0x80 && std::isalnum(c)) || (c != 0 && keep.find(ch) != std::string_view::npos)) {
            escaped += ch;
        } else {
            escaped += '%';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 0xF];
        }
    }
    return escaped;
}

}  // namespace platform::app
