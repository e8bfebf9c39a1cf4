/*
 * Makes, parses, edits and prints URLs held as a scheme and the text after it. File URLs all pass
 * through fileURLWithAbsolutePath, which refuses a path that is not absolute and trims trailing
 * slashes, so the path methods can rely on a rest_ that starts with "/" and ends with one only at
 * the root. Escapes are decoded once, when URLWithString reads a file URL, and written again by
 * absoluteString and resourceSpecifier. Refused input gives a default, invalid URL.
 */
#include <Platform/foundation/URL.h>

#include <Platform/foundation/NumberText.h>

#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

namespace platform {

namespace {

// ASCII only, whatever the C locale says about bytes above 127.
bool isAsciiAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiAlnum(unsigned char c) { return isAsciiAlpha(c) || (c >= '0' && c <= '9'); }

bool isUnreserved(unsigned char c) {
    return isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Characters that may stand unencoded in a URL string (RFC 3986 unreserved, reserved and "%").
bool isURLCharacter(unsigned char c) {
    static constexpr std::string_view kReserved = ":/?#[]@!$&'()*+,;=%";
    return isUnreserved(c) || kReserved.find(char(c)) != std::string_view::npos;
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes. "?" and "#" are
// encoded too, or a file name holding them would read back as a query or fragment: "/a b?" gives
// "/a%20b%3F".
std::string percentEncodePath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        if (isUnreserved(c) || c == '/') {
            out += char(c);
        } else {
            out += '%';
            out += upperHexDigit(c >> 4);
            out += upperHexDigit(c);
        }
    }
    return out;
}

// Decodes "%XX" escapes; false for a broken escape or one that gives a NUL byte.
bool percentDecode(std::string_view text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must exist: in "%4" at the end, i + 2 equals the size and the escape is
        // refused.
        if (i + 2 >= text.size()) return false;
        int high = hexDigitValue(text[i + 1]), low = hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
        out += char(high * 16 + low);
        i += 2;
    }
    return true;
}

// The first character must be a letter; this also turns away text whose first ":" comes later,
// such as "/a:b".
bool isValidScheme(std::string_view scheme) {
    if (scheme.empty() || !isAsciiAlpha(scheme[0])) return false;
    for (unsigned char c : scheme) {
        if (!isAsciiAlnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// The components of an absolute path, with "." dropped, ".." applied and empty ones collapsed.
std::string standardizedPath(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = path.substr(start, slash - start);
        if (part == "..") {
            // With nothing left to remove, ".." is ignored, which keeps the result at or below the
            // root. "/a/./b//../c" collects a and b, drops b, adds c and gives "/a/c".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string out;
    for (std::string_view part : parts) {
        out += '/';
        out += part;
    }
    return out.empty() ? "/" : out;
}

// path() answers a reference, so the empty answer needs a string that outlives the call.
const std::string kEmpty;

}  // namespace

URL URL::fileURLWithAbsolutePath(std::string path) {
    URL url;
    // A NUL would cut the path short in system calls that take C strings, so it makes the URL
    // invalid.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return url;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    url.scheme_ = "file";
    url.rest_ = std::move(path);
    return url;
}

URL URL::fileURLWithPath(std::string_view path) {
    if (path.empty()) return {};
    if (path[0] == '/') return fileURLWithAbsolutePath(std::string(path));
    std::error_code error;
    std::filesystem::path current = std::filesystem::current_path(error);
    if (error) return {};
    return fileURLWithAbsolutePath((current / path).string());
}

URL URL::URLWithString(std::string_view string) {
    size_t colon = string.find(':');
    if (colon == std::string_view::npos || !isValidScheme(string.substr(0, colon))) return {};
    std::string scheme(string.substr(0, colon));
    for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string_view rest = string.substr(colon + 1);
    if (rest.empty()) return {};
    for (size_t i = 0; i < rest.size(); ++i) {
        unsigned char c = rest[i];
        if (!isURLCharacter(c)) return {};
        // Checks only the form of the escape, for any scheme, because URLs other than file URLs
        // keep their text encoded and never reach percentDecode.
        if (c == '%' && (i + 2 >= rest.size() || hexDigitValue(rest[i + 1]) < 0 || hexDigitValue(rest[i + 2]) < 0)) return {};
    }
    if (scheme != "file") {
        URL url;
        url.scheme_ = std::move(scheme);
        url.rest_ = std::string(rest);
        return url;
    }
    // Tested before decoding, so an encoded "%23" is still allowed and becomes a "#" in the file
    // name.
    if (rest.find_first_of("?#") != std::string_view::npos) return {};
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        // The host ends at the first "/", which stays as the start of the path: "//localhost/a"
        // leaves "/a", and "///a" has an empty host. Splitting before decoding keeps an encoded
        // "%2F" from ending the host.
        size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return {};
        std::string_view host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost") return {};
        rest.remove_prefix(slash);
    }
    std::string path;
    if (!percentDecode(rest, path)) return {};
    // A rest without a leading "/", as in "file:a", is refused here.
    return fileURLWithAbsolutePath(std::move(path));
}

const std::string& URL::path() const {
    return isFileURL() ? rest_ : kEmpty;
}

std::string URL::absoluteString() const {
    if (!isValid()) return {};
    if (isFileURL()) return "file://" + percentEncodePath(rest_);
    return scheme_ + ":" + rest_;
}

std::string URL::resourceSpecifier() const {
    return isFileURL() ? "//" + percentEncodePath(rest_) : rest_;
}

std::string URL::lastPathComponent() const {
    if (!isFileURL()) return {};
    return rest_.substr(rest_.rfind('/') + 1);
}

std::string URL::pathExtension() const {
    std::string name = lastPathComponent();
    size_t dot = name.rfind('.');
    // A dot in first place marks a hidden name, not an extension. The last dot counts, so
    // "a.tar.gz" gives "gz" and "a." gives "".
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

URL URL::URLByAppendingPathComponent(std::string_view component) const {
    if (!isFileURL()) return {};
    while (!component.empty() && component.front() == '/') component.remove_prefix(1);
    while (!component.empty() && component.back() == '/') component.remove_suffix(1);
    if (component.empty()) return *this;
    // The root already ends in "/", and joining it like other folders would give "//b".
    return fileURLWithAbsolutePath(rest_ == "/" ? "/" + std::string(component) : rest_ + "/" + std::string(component));
}

URL URL::URLByAppendingPathExtension(std::string_view extension) const {
    if (!isFileURL()) return {};
    // The root has no name that an extension could be added to.
    if (extension.empty() || rest_ == "/") return *this;
    return fileURLWithAbsolutePath(rest_ + "." + std::string(extension));
}

URL URL::URLByDeletingLastPathComponent() const {
    if (!isFileURL()) return {};
    size_t slash = rest_.rfind('/');
    // rest_ starts with "/", so rfind finds one. For "/a" it is at 0, where the cut would leave an
    // empty, refused path; hence the explicit "/".
    return fileURLWithAbsolutePath(slash == 0 ? "/" : rest_.substr(0, slash));
}

URL URL::URLByStandardizingPath() const {
    if (!isFileURL()) return {};
    return fileURLWithAbsolutePath(standardizedPath(rest_));
}

URL URL::URLByResolvingSymlinksInPath() const {
    if (!isFileURL()) return {};
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(standardizedPath(rest_), error);
    // When the file system cannot be asked, or links form a loop, the purely textual form is the
    // answer.
    if (error) return URLByStandardizingPath();
    return fileURLWithAbsolutePath(standardizedPath(resolved.string()));
}

}  // namespace platform
