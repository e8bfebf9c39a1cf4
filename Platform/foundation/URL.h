#pragma once
// URL: an immutable absolute URL, made for file URLs (where documents, media and resources live)
// and able to hold other absolute URLs (http, https, mailto) as a scheme and the rest, so links
// can be checked by scheme before they are handed on.
//
// A file URL holds an absolute, percent-decoded path without a trailing "/" (except the root);
// its absolute string is "file://" followed by the percent-encoded path. Path operations work on
// file URLs only; on any other URL they answer "" or an invalid URL. A URL that could not be
// made (a malformed string, an empty path) is invalid: `isValid()` is false and it answers "" and
// invalid URLs everywhere.
#include <string>
#include <string_view>

namespace platform {

class URL {
public:
    URL() = default;  // an invalid URL

    // A file URL for a path; a relative path is resolved against the current directory. The
    // path is kept as given otherwise ("." and ".." stay; see URLByStandardizingPath).
    static URL fileURLWithPath(std::string_view path);

    // Parses an absolute URL string. "file:///a%20b", "file://localhost/a" and "file:/a" give
    // file URLs (path "/a b" and "/a"); other schemes are kept as they are written. A string
    // without a scheme, with characters that must be encoded, with a broken "%" escape, or a file
    // URL with another host, a query or a fragment gives an invalid URL.
    static URL URLWithString(std::string_view string);

    bool isValid() const { return !scheme_.empty(); }
    bool isFileURL() const { return scheme_ == "file"; }
    const std::string& scheme() const { return scheme_; }  // lower-case; "" when invalid

    // File URLs: the decoded path. Other URLs: "".
    const std::string& path() const;
    // The whole URL as text; for a file URL the path percent-encoded (everything except
    // unreserved characters and "/").
    std::string absoluteString() const;
    // The part after "scheme:" as written ("//host/x" for "http://host/x").
    std::string resourceSpecifier() const;

    std::string lastPathComponent() const;  // "" for "/"
    std::string pathExtension() const;      // "jpg" for "/a/b.jpg"; "" for "/a/.hidden"

    // "/a" + "b" gives "/a/b"; leading and trailing "/" of the component are dropped, so a stored
    // name "/x.jpg" stays inside the folder.
    URL URLByAppendingPathComponent(std::string_view component) const;
    // "/a/b" + "jpg" gives "/a/b.jpg"; an empty extension changes nothing.
    URL URLByAppendingPathExtension(std::string_view extension) const;
    // "/a/b" gives "/a"; "/a" and "/" give "/".
    URL URLByDeletingLastPathComponent() const;
    // "." and ".." resolved and repeated "/" collapsed, without looking at the file system;
    // ".." at the root stays at the root.
    URL URLByStandardizingPath() const;
    // The standardised path with symbolic links of its existing part resolved.
    URL URLByResolvingSymlinksInPath() const;

    std::string description() const { return absoluteString(); }

    bool operator==(const URL& other) const = default;

private:
    static URL fileURLWithAbsolutePath(std::string path);

    std::string scheme_;
    std::string rest_;  // file URLs: the decoded path; other URLs: the text after "scheme:"
};

}  // namespace platform
