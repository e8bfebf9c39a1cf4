/*
 * Flattens an HTML page into one text string plus byte ranges for styles and links. libxml2 builds
 * a tree, and the reader walks it depth first, with element() and tag() calling each other and
 * appending to the same text. Line breaks and blanks are decided by looking at the end of that
 * text, so the order of appends matters. A final pass trims the end and fits the ranges to it.
 */
#include <Platform/app/HTMLPage.h>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace platform::app {

namespace {

bool named(const xmlNode* node, const char* name) {
    return node->name && xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// libxml2 returns a copy that must be freed here. A missing attribute and an empty one both give
// an empty string.
std::string attribute(const xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    if (value) xmlFree(value);
    return text;
}

class Reader {
public:
    HTMLPage page;

    void element(const xmlNode* node, int depth) {
        // The document counts as depth 0, html as 1, body as 2. The check ends the recursion, so
        // the tree's nesting cannot exhaust the stack.
        if (depth > HTMLPage::kMaxDepth) return;
        for (const xmlNode* child = node->children; child; child = child->next) {
            if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
                if (child->content) appendText(reinterpret_cast<const char*>(child->content));
            } else if (child->type == XML_ELEMENT_NODE) {
                tag(child, depth + 1);
            }
        }
    }

    // Trimming can leave ranges beyond the text. In "<p>Hi <b> </b></p>" the bold range is 3 to 3
    // while the text ends as "Hi"; it is clamped to 2 to 2 and then erased as empty. The end is
    // clamped before the start, which keeps start <= end.
    void finish() {
        while (!page.text.empty() && (page.text.back() == '\n' || page.text.back() == ' ')) page.text.pop_back();
        for (auto& range : page.ranges) {
            range.end = std::min(range.end, page.text.size());
            range.start = std::min(range.start, range.end);
        }
        std::erase_if(page.ranges, [](const HTMLPage::Range& r) { return r.start == r.end; });
    }

private:
    void tag(const xmlNode* node, int depth) {
        if (named(node, "script") || named(node, "style") || named(node, "head")) return;
        if (named(node, "br")) {
            // Added unconditionally, unlike breakLine(), so two br in a row make an empty line.
            page.text += '\n';
            return;
        }
        if (named(node, "img")) {
            appendText(attribute(node, "alt"));
            return;
        }
        std::optional<HTMLPage::Style> style;
        if (named(node, "b") || named(node, "strong")) style = HTMLPage::Style::Bold;
        else if (named(node, "i") || named(node, "em")) style = HTMLPage::Style::Italic;
        else if (named(node, "u")) style = HTMLPage::Style::Underline;
        else if (named(node, "h1")) style = HTMLPage::Style::Heading1;
        else if (named(node, "h2")) style = HTMLPage::Style::Heading2;
        else if (named(node, "h3")) style = HTMLPage::Style::Heading3;
        std::string href = named(node, "a") ? attribute(node, "href") : "";
        bool paragraph = named(node, "p") || named(node, "h1") || named(node, "h2") || named(node, "h3");
        bool block = paragraph || named(node, "div") || named(node, "ul") || named(node, "ol") || named(node, "li");

        // Must come before the start is taken, so that a heading's range begins on its own line.
        if (block) breakLine();
        // The stack lets an outer numbered list go on counting after an inner list has closed.
        if (named(node, "ul") || named(node, "ol")) lists_.push_back(named(node, "ol") ? 1 : 0);
        if (named(node, "li")) {
            // An li outside any list gets a bullet too.
            if (lists_.empty() || lists_.back() == 0) page.text += "\u2022 ";
            else page.text += std::to_string(lists_.back()++) + ". ";
        }
        size_t start = page.text.size();
        element(node, depth);
        // Taken before the closing line break, which therefore stays outside the range. For
        // "a<b>bc</b>" the range is 1 to 3.
        size_t end = page.text.size();
        // Children have been read by now, so an inner element's range stands before that of the
        // element around it.
        if (style) page.ranges.push_back({start, end, *style, {}});
        if (!href.empty()) page.ranges.push_back({start, end, HTMLPage::Style::Link, href});
        if (named(node, "ul") || named(node, "ol")) lists_.pop_back();
        if (block) breakLine();
        // A paragraph or a list ends with an empty line.
        if ((paragraph || named(node, "ul") || named(node, "ol")) && !page.text.empty() && !endsWith("\n\n"))
            page.text += '\n';
    }

    // Text with its white space collapsed to single blanks, none at the start of a line.
    void appendText(const std::string& text) {
        // Going byte by byte keeps UTF-8 whole, since the blanks tested are ASCII and never part
        // of a longer sequence. Blanks also collapse across calls, because the test looks at the
        // text so far: "a " followed by " b" gives "a b".
        for (char c : text) {
            bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
            if (blank) {
                if (!page.text.empty() && page.text.back() != ' ' && page.text.back() != '\n') page.text += ' ';
            } else {
                page.text += c;
            }
        }
    }

    // Ends the current line, if one is open, and drops its trailing blank. Repeated calls add
    // nothing more, so nested blocks share one break.
    void breakLine() {
        if (!page.text.empty() && page.text.back() == ' ') page.text.pop_back();
        if (!page.text.empty() && page.text.back() != '\n') page.text += '\n';
    }

    bool endsWith(const char* suffix) const {
        size_t n = std::strlen(suffix);
        return page.text.size() >= n && page.text.compare(page.text.size() - n, n, suffix) == 0;
    }

    // The open lists: 0 for a bulleted one, else the next number.
    std::vector<int> lists_;
};

}  // namespace

std::optional<HTMLPage> HTMLPage::read(std::string_view html) {
    // The limit also keeps the size within the int that the parser takes.
    if (html.size() > kMaxBytes) return std::nullopt;
    Reader reader;
    htmlDocPtr document = htmlReadMemory(html.data(), int(html.size()), nullptr, "UTF-8",
                                         HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                             HTML_PARSE_RECOVER);
    // A failed parse gives an empty page, not nullopt; that is kept for oversized input.
    if (document) {
        // The root element is read like any other, as the document's child.
        reader.element(reinterpret_cast<xmlNode*>(document), 0);
        xmlFreeDoc(document);
    }
    reader.finish();
    return std::move(reader.page);
}

// The end is exclusive. The pointer refers into the ranges and is valid until they change.
const HTMLPage::Range* HTMLPage::linkAtIndex(size_t index) const {
    for (const Range& range : ranges)
        if (range.style == Style::Link && index >= range.start && index < range.end) return &range;
    return nullptr;
}

}  // namespace platform::app
