// Colour spaces: built-in and named spaces, ICC profiles read through lcms2, conversions to sRGB
// with and without a profile, and pixel-order rewrites.
#include <Platform/image/ColorSpace.h>
#include <Platform/image/PixelFormat.h>

#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>

using namespace platform::image;

namespace {

// Takes ownership of the profile and closes it, so callers can pass a freshly created one
// directly. The first save has no buffer and only reports the length; the second fills a buffer of
// that size.
platform::Data profileBytes(cmsHPROFILE profile) {
    cmsUInt32Number length = 0;
    cmsSaveProfileToMem(profile, nullptr, &length);
    platform::Data bytes(length);
    cmsSaveProfileToMem(profile, bytes.data(), &length);
    cmsCloseProfile(profile);
    return bytes;
}

}  // namespace

TEST(ColorSpace, BuiltInAndNamedSpaces) {
    EXPECT_TRUE(ColorSpace::sRGB()->isSRGB());
    // These compare pointers: the generic, device and calibrated names lead to the very same
    // object as sRGB.
    EXPECT_EQ(ColorSpace::genericRGB(), ColorSpace::sRGB());
    EXPECT_EQ(ColorSpace::deviceRGB(), ColorSpace::sRGB());
    EXPECT_EQ(ColorSpace::gray()->model(), ColorSpace::Model::Gray);
    EXPECT_EQ(ColorSpace::named("NSCalibratedRGBColorSpace"), ColorSpace::sRGB());
    EXPECT_EQ(ColorSpace::named("NSDeviceWhiteColorSpace"), ColorSpace::gray());
    // An unknown name gives null, not a default space.
    EXPECT_EQ(ColorSpace::named("Pantone"), nullptr);
}

TEST(ColorSpace, ProfilesAreReadAndGarbageIsRefused) {
    platform::Data srgb = profileBytes(cmsCreate_sRGBProfile());
    auto space = ColorSpace::withICCProfile(srgb.data(), srgb.size());
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->model(), ColorSpace::Model::RGB);
    EXPECT_FALSE(space->isSRGB());  // converted through its profile
    EXPECT_EQ(space->iccProfile(), srgb);

    pvtest::LogCapture log;
    // 200 bytes are more than the 128-byte header of an ICC profile, so the data is refused for
    // its content and not merely for being short.
    platform::Data garbage(200, 0x5a);
    EXPECT_EQ(ColorSpace::withICCProfile(garbage.data(), garbage.size()), nullptr);
    EXPECT_TRUE(log.contains("unreadable ICC profile"));
    EXPECT_EQ(ColorSpace::withICCProfile(nullptr, 0), nullptr);
}

TEST(ColorSpace, ConversionsToSRGB) {
    // An sRGB profile converts (nearly) to itself; alpha is carried.
    platform::Data srgb = profileBytes(cmsCreate_sRGBProfile());
    auto profiled = ColorSpace::withICCProfile(srgb.data(), srgb.size());
    auto converter = ColorConverter::toSRGB(*profiled, ColorConverter::Input::RGBA);
    ASSERT_NE(converter, nullptr);
    const std::array<uint8_t, 8> in{200, 100, 50, 128, 0, 255, 0, 7};
    std::array<uint8_t, 8> out{};
    converter->convert(in.data(), out.data(), 2);
    // Checks all eight bytes, so the alphas 128 and 7 are covered as well. The tolerance of 1
    // allows for rounding on the way through the profile.
    for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], in[i], 1) << i;

    // Without a profile: grey spreads, device CMYK by the formula, inverted CMYK alike.
    struct Case {
        ColorConverter::Input input;
        std::array<uint8_t, 4> sample;
        std::array<uint8_t, 4> expected;
    };
    // Samples shorter than four bytes are padded with zeros that the converter does not need.
    // Inputs without alpha come out with 255. With K at 128 and no other ink, each channel is 255
    // - 128 = 127. The inverted sample {0, 255, 255, 255} is the complement of {255, 0, 0, 0}, so
    // both give the same cyan.
    const Case cases[] = {
        {ColorConverter::Input::Gray, {90}, {90, 90, 90, 255}},
        {ColorConverter::Input::GrayAlpha, {90, 10}, {90, 90, 90, 10}},
        {ColorConverter::Input::RGB, {1, 2, 3}, {1, 2, 3, 255}},
        {ColorConverter::Input::CMYK, {255, 0, 0, 0}, {0, 255, 255, 255}},
        {ColorConverter::Input::CMYK, {0, 0, 0, 255}, {0, 0, 0, 255}},
        {ColorConverter::Input::InvertedCMYK, {0, 255, 255, 255}, {0, 255, 255, 255}},
        {ColorConverter::Input::CMYK, {0, 0, 0, 128}, {127, 127, 127, 255}},
    };
    for (const Case& c : cases) {
        // Grey input is paired with the grey space; the RGB and CMYK cases all use sRGB, so there
        // the input kind alone makes the difference.
        auto plain = ColorConverter::toSRGB(c.input == ColorConverter::Input::Gray ||
                                                    c.input == ColorConverter::Input::GrayAlpha
                                                ? *ColorSpace::gray()
                                                : *ColorSpace::sRGB(),
                                            c.input);
        ASSERT_NE(plain, nullptr);
        std::array<uint8_t, 4> result{};
        plain->convert(c.sample.data(), result.data(), 1);
        EXPECT_EQ(result, c.expected) << int(c.input);
    }
}

TEST(PixelFormat, ConvertsBetweenOrders) {
    const uint8_t argb[4] = {128, 10, 20, 30};
    uint8_t out[4];
    // The names give the byte order in memory: {128, 10, 20, 30} is alpha 128, red 10, green 20,
    // blue 30, and becomes {30, 20, 10, 128}.
    convertPixels(argb, PixelFormat::ARGB, out, PixelFormat::BGRA, 1);
    EXPECT_EQ((std::array<uint8_t, 4>{out[0], out[1], out[2], out[3]}), (std::array<uint8_t, 4>{30, 20, 10, 128}));
    convertPixels(argb, PixelFormat::ARGB, out, PixelFormat::RGBA, 1);
    EXPECT_EQ((std::array<uint8_t, 4>{out[0], out[1], out[2], out[3]}), (std::array<uint8_t, 4>{10, 20, 30, 128}));
    // With XRGB the first byte is padding, so its 128 is dropped and the pixel becomes opaque.
    convertPixels(argb, PixelFormat::XRGB, out, PixelFormat::BGRA, 1);
    EXPECT_EQ(out[3], 255);
    uint8_t inPlace[4] = {128, 10, 20, 30};
    // Source and destination are the same buffer, so a pixel must be read whole before it is
    // written: storing blue in byte 0 first would lose the alpha that belongs in byte 3.
    convertPixels(inPlace, PixelFormat::ARGB, inPlace, PixelFormat::BGRA, 1);
    EXPECT_EQ(inPlace[0], 30);
    EXPECT_EQ(inPlace[3], 128);
}
