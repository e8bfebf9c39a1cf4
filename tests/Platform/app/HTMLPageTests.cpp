// The page reader: text, emphasis and link ranges, and that hostile pages stay bounded.
#include <Platform/app/HTMLPage.h>

#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

using platform::app::HTMLPage;
using Style = HTMLPage::Style;

TEST(HTMLPage, TextEmphasisAndLinksOfTheSubset) {
    struct Case {
        std::string html;
        std::string text;
        // Start is inclusive and end exclusive: "Title" fills offsets 0 to 4 and has the range {0,
        // 5}.
        std::vector<HTMLPage::Range> ranges;
    };
    // Paragraphs, headings and lists stand apart by a blank line, while a br, the next list item
    // or a heading after loose text brings one line break. Runs of blanks and tabs shrink to one
    // space, but a no-break space stays. Tags without a style of their own, such as span and
    // blink, leave their text, and an image leaves its alt text.
    const Case cases[] = {
        {"<h1>Title</h1><p>One &amp; <b>two</b><br>three <a href=\"http://x.org/\">link</a></p>",
         "Title\n\nOne & two\nthree link",
         {{0, 5, Style::Heading1, {}}, {13, 16, Style::Bold, {}}, {23, 27, Style::Link, "http://x.org/"}}},
        {"<i>i</i><em>e</em><u>u</u><strong>s</strong><h2>h</h2><h3>k</h3>",
         "ieus\nh\n\nk",
         {{0, 1, Style::Italic, {}}, {1, 2, Style::Italic, {}}, {2, 3, Style::Underline, {}}, {3, 4, Style::Bold, {}},
          {5, 6, Style::Heading2, {}}, {8, 9, Style::Heading3, {}}}},
        {"<ul><li>a</li><li>b</li></ul><ol><li>x</li><li>y</li></ol>", "\u2022 a\n\u2022 b\n\n1. x\n2. y", {}},
        {"<p>  a \n\t b  </p><div>c</div>", "a b\n\nc", {}},
        {"<p>x<script>alert(1)</script><style>p{}</style>y</p>", "xy", {}},
        {"<p>see <img alt=\"a cat\" src=\"c.png\"> here <span>in</span><blink>b</blink></p>", "see a cat here inb", {}},
        {"<p>&eacute;&lt;&#x263A;&nbsp;|</p>", "\u00e9<\u263a\u00a0|", {}},
        // A link without an address is only text; an empty element leaves no range.
        {"<a>plain</a><b></b>", "plain", {}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        std::optional<HTMLPage> page = HTMLPage::read(c.html);
        ASSERT_TRUE(page) << c.html;
        EXPECT_EQ(page->text, c.text) << c.html;
        EXPECT_EQ(page->ranges, c.ranges) << c.html;
    }
    // The loop has already asserted that this page can be read, so the optional is dereferenced
    // without a check.
    HTMLPage page = *HTMLPage::read(cases[0].html);
    ASSERT_NE(page.linkAtIndex(23), nullptr);
    EXPECT_EQ(page.linkAtIndex(26)->href, "http://x.org/");
    // The link covers 23 to 26; 27 is its exclusive end and already lies outside.
    EXPECT_EQ(page.linkAtIndex(27), nullptr);
    EXPECT_EQ(page.linkAtIndex(13), nullptr) << "bold is no link";
}

TEST(HTMLPage, HostilePagesAreRefusedOrBounded) {
    EXPECT_FALSE(HTMLPage::read(std::string(10 * 1024 * 1024, 'x')));
    // The limit itself is allowed: kMaxBytes + 1 bytes are refused, kMaxBytes are read.
    EXPECT_FALSE(HTMLPage::read(std::string(HTMLPage::kMaxBytes + 1, 'x')));
    EXPECT_TRUE(HTMLPage::read(std::string(HTMLPage::kMaxBytes, 'x')));

    // As deep a nest as fits the size limit (80,000 unclosed tags of three bytes each).
    std::string nest = "<p>before</p>";
    for (int i = 0; i < 80000; ++i) nest += "<b>";
    nest += "deep";
    std::optional<HTMLPage> deep = HTMLPage::read(nest);
    ASSERT_TRUE(deep);
    EXPECT_TRUE(deep->text.starts_with("before"));
    // Each open tag could give a range of its own over the same four letters, so the number of
    // ranges shows that the depth is capped. What becomes of "deep" itself is left open.
    EXPECT_LE(deep->ranges.size(), size_t(HTMLPage::kMaxDepth));

    std::string script = "<p>shown</p><script>" + std::string(200000, 'a') + "</script>";
    std::optional<HTMLPage> scripted = HTMLPage::read(script);
    ASSERT_TRUE(scripted);
    EXPECT_EQ(scripted->text, "shown");
}

TEST(HTMLPage, TheShippedPageStaysInsideTheSubset) {
    std::ifstream in(pvtest::sourceDir() / "Player" / "Resources" / "html" / "about.html");
    ASSERT_TRUE(in);
    std::stringstream html;
    html << in.rdbuf();
    ASSERT_LE(html.str().size(), HTMLPage::kMaxBytes);
    const std::set<std::string> subset = {"html", "head", "meta", "title", "body", "h1", "h2", "h3", "p",  "br",
                                          "div",  "b",    "strong", "i",   "em",   "u",  "a",  "ul", "ol", "li"};
    // A named string, because the regex iterators point into it and would dangle on the temporary
    // that str() returns.
    std::string text = html.str();
    // Finds the names of opening and closing tags alike: "</ H2" gives "H2", which is lowered to
    // "h2" below. A doctype or a comment does not match, as a letter has to follow the optional
    // slash.
    std::regex tag("<\\s*/?\\s*([A-Za-z][A-Za-z0-9]*)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), tag); it != std::sregex_iterator(); ++it) {
        std::string name = (*it)[1];
        // The cast matters for bytes above 127: std::tolower is undefined for a negative value
        // other than EOF.
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(subset.count(name)) << name;
    }
    std::optional<HTMLPage> page = HTMLPage::read(text);
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->text.empty());
    EXPECT_EQ(page->text.find("About this slideshow"), std::string::npos) << "the head's title is not shown";
    bool hasLink = false;
    for (const auto& range : page->ranges)
        if (range.style == Style::Link) hasLink = range.href.starts_with("https://");
    EXPECT_TRUE(hasLink);
}

}  // namespace
