#pragma once
// HTMLPage: the text of a small HTML page for a PageView, read by libxml2's HTML parser (never from
// the network) into plain UTF-8 text with ranges of emphasis and links. The subset: h1-h3, p, br,
// div, b/strong, i/em, u, a href, ul/ol/li and entities; script and style are dropped, img stands as
// its alt text, other tags as their text. Pages above kMaxBytes are not read, and elements nested
// deeper than kMaxDepth are left out, so a hostile page costs bounded time and memory.
//
// A plain value; reading is thread-safe (the parser keeps no shared state between documents).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::app {

struct HTMLPage {
    static constexpr size_t kMaxBytes = 256 * 1024;
    static constexpr int kMaxDepth = 64;

    enum class Style { Bold, Italic, Underline, Heading1, Heading2, Heading3, Link };
    // Byte ranges of `text`.
    struct Range {
        size_t start = 0;
        size_t end = 0;
        Style style = Style::Bold;
        std::string href;  // links only
        bool operator==(const Range&) const = default;
    };

    std::string text;
    std::vector<Range> ranges;

    // The page, or nothing when it is larger than kMaxBytes.
    static std::optional<HTMLPage> read(std::string_view html);
    // The link at a byte of the text, or nullptr.
    const Range* linkAtIndex(size_t index) const;
};

}  // namespace platform::app
