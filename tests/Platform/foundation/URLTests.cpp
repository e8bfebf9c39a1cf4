/*
 * Checks how URLs are built from plain paths or parsed from strings, and what can be read and
 * derived from them. The two ways in are opposites: fileURLWithPath takes an unencoded path that
 * absoluteString percent-encodes, while URLWithString takes encoded text and decodes it for
 * path(), so the round-trip tests send a path through both. File URLs can be edited by path
 * component, whereas other schemes keep their text and have no path. Input that cannot be used
 * gives an invalid URL, which the caller detects with isValid().
 */
#include <Platform/foundation/URL.h>

#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

using namespace platform;

namespace {

TEST(URL, FileURLFromAnAbsolutePath) {
    URL url = URL::fileURLWithPath("/Users/a/Show.pvs/Files/");
    ASSERT_TRUE(url.isValid());
    EXPECT_TRUE(url.isFileURL());
    EXPECT_EQ(url.scheme(), "file");
    EXPECT_EQ(url.path(), "/Users/a/Show.pvs/Files");
    EXPECT_EQ(url.absoluteString(), "file:///Users/a/Show.pvs/Files");
    // The root keeps its slash, although a trailing slash is dropped from longer paths.
    EXPECT_EQ(URL::fileURLWithPath("/").absoluteString(), "file:///");
}

TEST(URL, RelativePathResolvesAgainstTheCurrentFolder) {
    URL url = URL::fileURLWithPath("media/a.jpg");
    EXPECT_EQ(url.path(), (std::filesystem::current_path() / "media/a.jpg").string());
}

struct Encoding {
    const char* path;
    const char* absolute;
};

class URLEncoding : public testing::TestWithParam<Encoding> {};

// Equality alone could hide a mistake made the same way on both sides, so the encoded text and the
// decoded path are also compared with literals.
TEST_P(URLEncoding, PathsEncodeAndDecodeBack) {
    URL url = URL::fileURLWithPath(GetParam().path);
    EXPECT_EQ(url.absoluteString(), GetParam().absolute);
    URL back = URL::URLWithString(url.absoluteString());
    EXPECT_EQ(back, url);
    EXPECT_EQ(back.path(), GetParam().path);
}

// Each byte of a non-ASCII character is encoded on its own: Ü is C3 9C in UTF-8 and becomes
// %C3%9C. A literal percent sign must become %25, or decoding would take it for the start of an
// escape, and ? and # must be escaped because the parser refuses a query or fragment in a file
// URL.
INSTANTIATE_TEST_SUITE_P(
    URL, URLEncoding,
    testing::Values(Encoding{"/My Show.pvs/Files/a b.jpg", "file:///My%20Show.pvs/Files/a%20b.jpg"},
                    Encoding{"/100%/x", "file:///100%25/x"},
                    Encoding{"/Bilder/Übersicht – café.png", "file:///Bilder/%C3%9Cbersicht%20%E2%80%93%20caf%C3%A9.png"},
                    Encoding{"/a?b#c&d=e;f", "file:///a%3Fb%23c%26d%3De%3Bf"},
                    Encoding{"/x/~user/a-b_c.d", "file:///x/~user/a-b_c.d"},
                    Encoding{"/音乐/🎵.mp3", "file:///%E9%9F%B3%E4%B9%90/%F0%9F%8E%B5.mp3"}));

TEST(URL, RandomBytePathsRoundTrip) {
    std::mt19937 random(7);
    // Zero is left out because a path with a NUL byte gives an invalid URL. The other values
    // include bytes that are not UTF-8, which must survive the trip too.
    std::uniform_int_distribution<int> byte(1, 255);
    for (int i = 0; i < 500; ++i) {
        std::string path = "/";
        for (int k = 0; k < 12; ++k) path += char(byte(random));
        URL url = URL::fileURLWithPath(path);
        ASSERT_TRUE(url.isValid());
        ASSERT_EQ(URL::URLWithString(url.absoluteString()), url) << url.absoluteString();
    }
}

TEST(URL, ParsesTheFileURLSpellings) {
    // The host may be empty, "localhost" or absent together with its slashes. The scheme and the
    // hexadecimal digits of escapes are read in either case.
    EXPECT_EQ(URL::URLWithString("file:///tmp/a%20b").path(), "/tmp/a b");
    EXPECT_EQ(URL::URLWithString("file://localhost/tmp/a").path(), "/tmp/a");
    EXPECT_EQ(URL::URLWithString("file:/tmp/a").path(), "/tmp/a");
    EXPECT_EQ(URL::URLWithString("FILE:///tmp/a%c3%a9").path(), "/tmp/a\xC3\xA9");
    EXPECT_EQ(URL::URLWithString("file:///tmp/a/").path(), "/tmp/a");
}

TEST(URL, KeepsOtherSchemesAsWritten) {
    URL web = URL::URLWithString("https://www.example.com/a/b?x=1#top");
    ASSERT_TRUE(web.isValid());
    EXPECT_FALSE(web.isFileURL());
    EXPECT_EQ(web.scheme(), "https");
    EXPECT_EQ(web.resourceSpecifier(), "//www.example.com/a/b?x=1#top");
    EXPECT_EQ(web.absoluteString(), "https://www.example.com/a/b?x=1#top");
    EXPECT_EQ(web.path(), "");
    // Without a file path there is nothing to append to, so the result is invalid rather than an
    // edited web address.
    EXPECT_FALSE(web.URLByAppendingPathComponent("x").isValid());

    // Only the scheme is put in lower case; the %20 after it stays encoded, unlike in the path of
    // a file URL.
    URL mail = URL::URLWithString("MailTo:someone@example.com?subject=Hello%20there");
    EXPECT_EQ(mail.scheme(), "mailto");
    EXPECT_EQ(mail.absoluteString(), "mailto:someone@example.com?subject=Hello%20there");
}

TEST(URL, MalformedStringsGiveInvalidURLs) {
    // The rows cover a missing or malformed scheme, nothing after the scheme, raw characters that
    // need escaping, cut-off or non-hexadecimal escapes, an encoded NUL, and file URLs with a
    // foreign host, a relative path, a query or a fragment.
    for (const char* bad : {"", "/tmp/a", "no scheme here", ":nothing", "1http://x", "http:", "http://a b",
                            "http://x/%", "http://x/%4", "http://x/%zz", "https://x/\"quoted\"", "file:///a%00b",
                            "file:///a%2", "file://otherhost/a", "file://", "file:relative", "file:///a?q=1",
                            "file:///a#frag", "file:///\xC3\xA9", "mailto:a\nb"}) {
        URL url = URL::URLWithString(bad);
        EXPECT_FALSE(url.isValid()) << bad;
        EXPECT_EQ(url.absoluteString(), "") << bad;
        EXPECT_EQ(url.path(), "") << bad;
        EXPECT_FALSE(url.URLByDeletingLastPathComponent().isValid()) << bad;
    }
    EXPECT_FALSE(URL::fileURLWithPath("").isValid());
    // The explicit length of 4 keeps the NUL inside the view; built from the bare literal, it
    // would end at "/a" and be valid.
    EXPECT_FALSE(URL::fileURLWithPath(std::string_view("/a\0b", 4)).isValid());
    EXPECT_FALSE(URL().isFileURL());
}

TEST(URL, PathComponentsAndExtensions) {
    URL file = URL::fileURLWithPath("/Shows/Demo.pvs/Files/photo.final.JPG");
    EXPECT_EQ(file.lastPathComponent(), "photo.final.JPG");
    EXPECT_EQ(file.pathExtension(), "JPG");
    // A dot that begins the name marks a hidden file, not an extension.
    EXPECT_EQ(URL::fileURLWithPath("/a/.hidden").pathExtension(), "");
    EXPECT_EQ(URL::fileURLWithPath("/a/noext").pathExtension(), "");
    EXPECT_EQ(URL::fileURLWithPath("/").lastPathComponent(), "");

    URL folder = file.URLByDeletingLastPathComponent();
    EXPECT_EQ(folder.path(), "/Shows/Demo.pvs/Files");
    EXPECT_EQ(URL::fileURLWithPath("/a").URLByDeletingLastPathComponent().path(), "/");
    // The root is its own parent, so a loop that climbs folders must stop when the path no longer
    // changes, not wait for an empty one.
    EXPECT_EQ(URL::fileURLWithPath("/").URLByDeletingLastPathComponent().path(), "/");

    EXPECT_EQ(folder.URLByAppendingPathComponent("x.png").path(), "/Shows/Demo.pvs/Files/x.png");
    // A leading slash in the component neither doubles the separator nor restarts at the root, as
    // it would with the / operator of std::filesystem::path.
    EXPECT_EQ(folder.URLByAppendingPathComponent("/PVSlide-preview-1.jpg").path(),
              "/Shows/Demo.pvs/Files/PVSlide-preview-1.jpg");
    EXPECT_EQ(folder.URLByAppendingPathComponent("sub/").path(), "/Shows/Demo.pvs/Files/sub");
    EXPECT_EQ(folder.URLByAppendingPathComponent(""), folder);
    EXPECT_EQ(URL::fileURLWithPath("/").URLByAppendingPathComponent("tmp").path(), "/tmp");

    EXPECT_EQ(URL::fileURLWithPath("/a/title").URLByAppendingPathExtension("png").path(), "/a/title.png");
    EXPECT_EQ(URL::fileURLWithPath("/a/title").URLByAppendingPathExtension(""), URL::fileURLWithPath("/a/title"));
}

TEST(URL, StandardizedPathResolvesDotsLexically) {
    struct Case {
        const char* path;
        const char* standardized;
    };
    // Dots are resolved on the text alone, without asking the disk. In "/a/b/../../.." the first
    // two steps up remove b and a, and the third stays at the root. The name "..b" only begins
    // with dots and is kept.
    for (Case c : {Case{"/a/./b/../c", "/a/c"}, Case{"/a//b///c/", "/a/b/c"}, Case{"/../..", "/"},
                   Case{"/a/b/../../..", "/"}, Case{"/a/..b/c", "/a/..b/c"}, Case{"/.", "/"}}) {
        EXPECT_EQ(URL::fileURLWithPath(c.path).URLByStandardizingPath().path(), c.standardized) << c.path;
    }
}

TEST(URL, ResolvingSymlinksFollowsExistingLinks) {
    pvtest::TemporaryDirectory dir;
    // The temporary folder may itself be reached through a symlink, so the expected path has to
    // start from its resolved form.
    std::filesystem::path real = std::filesystem::canonical(dir.path());
    std::filesystem::create_directory(real / "target");
    std::filesystem::create_directory_symlink(real / "target", real / "link");
    // The last component does not exist: the link before it is still followed, and the missing
    // name is kept behind the result.
    URL through = URL::fileURLWithPath((real / "link" / "missing.jpg").string());
    EXPECT_EQ(through.URLByResolvingSymlinksInPath().path(), (real / "target" / "missing.jpg").string());
}

TEST(URL, EqualityComparesSchemeAndPath) {
    EXPECT_EQ(URL::fileURLWithPath("/a/b"), URL::URLWithString("file:///a/b"));
    EXPECT_NE(URL::fileURLWithPath("/a/b"), URL::fileURLWithPath("/a/c"));
    // Equality does not standardize, so two spellings of the same place differ until
    // URLByStandardizingPath is applied.
    EXPECT_NE(URL::fileURLWithPath("/a/./b"), URL::fileURLWithPath("/a/b"));
    EXPECT_EQ(URL(), URL::URLWithString("garbage"));
}

}  // namespace
