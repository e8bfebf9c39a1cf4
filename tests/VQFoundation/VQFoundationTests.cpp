// VQFoundation's small functions: md5 digests, type identifiers for extensions, the revision bound.
#include <VQFoundation/VQFoundation.h>

#include <gtest/gtest.h>

namespace {

TEST(VQFoundationTest, Md5KnownVectors) {
    // The 80-digit text runs past MD5's 64-byte block, and the text with a zero byte is built with
    // an explicit length so that the digest covers all three bytes.
    const std::pair<std::string, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {"1234", "81dc9bdb52d04dc20036dbd8313ed055"},
        {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
    };
    for (const auto& [text, digest] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(md5(text), digest);
    }
}

// The upper-case "JPG" must match like a lower-case one, and an unknown or empty extension falls
// back to the generic public.data.
TEST(VQFoundationTest, UtiForExtension) {
    EXPECT_EQ(VQUtiForExtension("JPG"), "public.jpeg");
    EXPECT_EQ(VQUtiForExtension("mov"), "com.apple.quicktime-movie");
    EXPECT_EQ(VQUtiForExtension("pvs"), "com.velqo.pictorello.file.pvs");
    EXPECT_EQ(VQUtiForExtension("unknownext"), "public.data");
    EXPECT_EQ(VQUtiForExtension(""), "public.data");
}

// Checked when the test is compiled, so lowering the bound to 20500 or less breaks the build.
static_assert(kMaxRevisionNumber > 20500, "documents of revision 20500 and later must be understood");

}  // namespace
