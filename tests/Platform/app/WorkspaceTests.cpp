// Handing addresses to the desktop: what is refused, how text is escaped, and a real launch of the
// default application (a recorder) through GIO.
#include <Platform/app/Workspace.h>

#include <tests/support/LogCapture.h>
#include <tests/support/URLRecorder.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using platform::app::Workspace;

// The refused rows cover other schemes, a missing scheme, a missing "//", nothing after the
// scheme, and blanks or control characters, including the two-byte ones. The scheme is matched
// without regard to case.
TEST(Workspace, OnlyWebAndMailAddressesWithoutControlsOrBlanksAreOpenable) {
    // The last literal is split before the e because a hex escape takes every hex digit that
    // follows: \x9fe would be read as one escape.
    const std::pair<const char*, bool> cases[] = {
        {"http://example.org/show", true},
        {"HTTPS://example.org", true},
        {"mailto:a@b.c?subject=x", true},
        {"file:///etc/passwd", false},
        {"javascript:x", false},
        {"example.org", false},
        {"http:example.org", false},
        {"http://", false},
        {"mailto:", false},
        {"", false},
        {"http://example.org/a b", false},
        {"http://example.org/\n--option", false},
        {"http://example.org/\t", false},
        {"http://example.org/\x7f", false},
        {"http://example.org/\xc2\x85", false},  // NEXT LINE
        {"http://example.org/\xc2\xa0", false},  // no-break space
        {"http://example.org/Gr\xc3\xb6\xc3\x9f" "e", true},
    };
    for (auto [url, openable] : cases) EXPECT_EQ(Workspace::isOpenableURL(url), openable) << url;
}

TEST(Workspace, EscapingKeepsOnlyLettersDigitsAndTheGivenCharacters) {
    struct Case {
        const char* text;
        const char* keep;
        const char* escaped;
    };
    // Escaping works on bytes, with capital hex digits: ö is the two bytes C3 B6 and becomes
    // %C3%B6. The @ stays in the third row because that row lists it as kept.
    const Case cases[] = {
        {"Tom & Jerry Gr\xc3\xb6\xc3\x9f" "e", "-._~", "Tom%20%26%20Jerry%20Gr%C3%B6%C3%9Fe"},
        {"a?b#c%d", "-._~", "a%3Fb%23c%25d"},
        {"a@b.c?cc=x@y", "-._~@", "a@b.c%3Fcc%3Dx@y"},
        {"x-y_z.w~", "-._~", "x-y_z.w~"},
        {"", "-._~", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Workspace::percentEscaped(c.text, c.keep), c.escaped) << c.text;
    // The length of 3 is given because a plain C string would end at the zero byte and leave just
    // "a".
    EXPECT_EQ(Workspace::percentEscaped(std::string_view("a\0b", 3), "-"), "a%00b");
}

// The recorder stands in for the default application, so it has to exist before the first address
// is opened.
TEST(Workspace, OpenableAddressesReachTheDefaultApplicationAndOthersAreRefusedAndLogged) {
    pvtest::URLRecorder recorder;
    pvtest::LogCapture log;
    EXPECT_FALSE(Workspace::openURL("file:///etc/passwd"));
    EXPECT_FALSE(Workspace::openURL("javascript:x"));
    EXPECT_EQ(log.count("refused to open"), 2u);
    EXPECT_TRUE(Workspace::openURL("http://example.org/show"));
    EXPECT_TRUE(Workspace::openURL("mailto:author@example.org?subject=Tom%20%26%20Jerry"));
    // The launched applications report in their own time, so this waits for two addresses. A
    // refused address that got through would show up among them.
    std::vector<std::string> opened = recorder.waitForAddresses(2);
    ASSERT_EQ(opened.size(), 2u);
    // The launcher runs each application on its own; the order of the two is not fixed.
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened[0], "http://example.org/show");
    EXPECT_EQ(opened[1], "mailto:author@example.org?subject=Tom%20%26%20Jerry");
}

}  // namespace
