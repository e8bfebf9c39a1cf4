// ImageSource: formats sniffed from bytes, properties and metadata, orientation and thumbnails,
// decoding to a size and order, and hostile files refused cleanly without large allocations.
#include <Platform/image/ImageSource.h>

#include <tests/support/ImageFixtures.h>
#include <tests/support/LogCapture.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace platform;
using namespace platform::image;
using pvtest::Pixel;

namespace {

// Compares sample by sample in the order pixelAt gives: alpha, red, green, blue. A mismatch
// doesn't stop the test, so one run reports each sample that is off, with the case's name and the
// sample's index.
void expectNear(const Pixel& actual, const Pixel& expected, int tolerance, const std::string& where) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[size_t(i)], expected[size_t(i)], tolerance) << where << " sample " << i;
}

// The limits leave room for JPEG error: {255, 250, 10, 5} counts as red, while white fails on its
// green of 255. Alpha, sample 0, is not looked at.
bool isRed(const Pixel& p) { return p[1] > 200 && p[2] < 60 && p[3] < 60; }

}  // namespace

TEST(ImageSource, EveryFormatDecodesItsPicture) {
    auto picture = pvtest::quadrantImage(64, 32);
    struct Case {
        const char* type;
        Data bytes;
        int tolerance;
    };
    // The tolerance is what each encoding may lose per sample. The four flat colours fit a GIF
    // palette, so GIF has to be exact like PNG and TIFF, while JPEG may be off by 12.
    std::vector<Case> cases = {
        {"public.png", pvtest::encodePNG(*picture), 0},
        {"public.jpeg", pvtest::encodeJPEG(*picture, 0.95), 12},
        {"com.compuserve.gif", pvtest::encodeGIF({picture}), 0},
        {"public.tiff", pvtest::encodeTIFF({picture}), 0},
        {"org.webmproject.webp", pvtest::encodeWebP(*picture), 0},
    };
    // An empty result from the HEIF encoder leaves the case out, and the other formats are still
    // tested.
    if (Data heif = pvtest::encodeHEIF(*picture); !heif.empty()) cases.push_back({"public.heic", heif, 40});
    for (const Case& c : cases) {
        auto source = ImageSource::make(c.bytes);
        ASSERT_NE(source, nullptr) << c.type;
        EXPECT_EQ(source->type(), c.type);
        EXPECT_EQ(source->count(), 1u) << c.type;
        EXPECT_EQ(source->pixelSize(0), (Size{64, 32})) << c.type;
        // One source is decoded twice, once in each order. pixelAt's result is compared with the
        // same colours both times, so it must allow for the image's format.
        for (PixelFormat format : {PixelFormat::ARGB, PixelFormat::BGRA}) {
            auto image = source->image(0, format);
            ASSERT_NE(image, nullptr) << c.type;
            EXPECT_EQ(image->format(), format);
            // The points lie 4 pixels in from the corners, well away from the quadrant borders at
            // x = 32 and y = 16, where a lossy codec mixes neighbouring colours.
            expectNear(pvtest::pixelAt(*image, 4, 4), pvtest::kRed, c.tolerance, c.type);
            expectNear(pvtest::pixelAt(*image, 60, 4), pvtest::kGreen, c.tolerance, c.type);
            expectNear(pvtest::pixelAt(*image, 4, 28), pvtest::kBlue, c.tolerance, c.type);
            expectNear(pvtest::pixelAt(*image, 60, 28), pvtest::kWhite, c.tolerance, c.type);
        }
    }
    // Bytes of no known format and empty data both give no source at all, not a source with zero
    // pictures.
    EXPECT_EQ(ImageSource::make(Data{'h', 'e', 'l', 'l', 'o'}), nullptr);
    EXPECT_EQ(ImageSource::make(Data{}), nullptr);
}

TEST(ImageSource, PropertiesOfAPlainFile) {
    // The fixture colour is premultiplied: alpha 128, red 128. PNG stores straight alpha, so the
    // file holds red 255 at alpha 128, and decoding has to multiply it back to 255 * 128 / 255 =
    // 128.
    Data png = pvtest::encodePNG(*pvtest::solidImage(20, 10, {128, 128, 0, 0}));
    auto source = ImageSource::make(png);
    ASSERT_NE(source, nullptr);
    Value p = source->properties(0);
    EXPECT_EQ(p.get("PixelWidth").integerValue(), 20);
    EXPECT_EQ(p.get("PixelHeight").integerValue(), 10);
    EXPECT_EQ(p.get("FileSize").integerValue(), long(png.size()));
    EXPECT_EQ(p.get("DPIWidth").doubleValue(), 72);
    EXPECT_EQ(p.get("DPIHeight").doubleValue(), 72);
    EXPECT_EQ(p.get("ColorModel").stringValue(), "RGB");
    EXPECT_EQ(p.get("Depth").integerValue(), 8);
    EXPECT_TRUE(p.get("HasAlpha").boolValue());
    // Without an orientation in the file the key is left out, not reported as 1, so callers must
    // allow for its absence.
    EXPECT_FALSE(p.contains("Orientation"));
    // Index 1 is past the only picture and gives a null value.
    EXPECT_TRUE(source->properties(1).isNull());
    // Straight half-transparent red comes back premultiplied in the encoded values.
    expectNear(pvtest::pixelAt(*source->image(0), 3, 3), {128, 128, 0, 0}, 1, "premultiplied");
}

TEST(ImageSource, OrientationsAndThumbnails) {
    // The sides differ so that a quarter turn shows in the thumbnail's size as well as in its
    // colours.
    auto picture = pvtest::quadrantImage(64, 32);
    // Where the stored top-left (red) lands once turned upright, for orientations 1 to 8.
    enum Corner { TL, TR, BR, BL };
    // Indexed by orientation - 1, with corners named clockwise. Orientation 6 reads entry 5, TR: a
    // quarter turn clockwise takes the top left to the top right. Orientations 2 and 6 share that
    // corner, and only the size check tells them apart.
    const Corner expected[] = {TL, TR, BR, BL, TL, TR, BR, BL};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        auto source = ImageSource::make(pvtest::withMetadata(pvtest::encodeJPEG(*picture), {.orientation = orientation}));
        ASSERT_NE(source, nullptr);
        Value p = source->properties(0);
        // The properties give the size as stored, 64 x 32, even for orientations that turn the
        // picture; only the thumbnail swaps the sides.
        EXPECT_EQ(p.get("PixelWidth").integerValue(), 64);
        EXPECT_EQ(p.get("PixelHeight").integerValue(), 32);
        EXPECT_EQ(p.get("Orientation").integerValue(), orientation);
        // The limit equals the long side, so nothing is scaled and only the turning is tested.
        auto thumb = source->thumbnail(0, {.maxPixelSize = 64, .fromImageAlways = true, .applyOrientation = true});
        ASSERT_NE(thumb, nullptr);
        const bool turned = orientation >= 5;
        EXPECT_EQ(thumb->width(), turned ? 32u : 64u);
        EXPECT_EQ(thumb->height(), turned ? 64u : 32u);
        const size_t w = thumb->width(), h = thumb->height();
        // Same order as the enum, since corner indexes this array. Each point is the third pixel
        // from its two edges: with w = 64, x is 2 or 61.
        const std::pair<size_t, size_t> corners[] = {{2, 2}, {w - 3, 2}, {w - 3, h - 3}, {2, h - 3}};
        for (int corner = TL; corner <= BL; ++corner) {
            auto [x, y] = corners[corner];
            // Comparing the two truth values checks that red is at the expected corner and also
            // that it is at none of the other three.
            EXPECT_EQ(isRed(pvtest::pixelAt(*thumb, x, y)), corner == expected[orientation - 1]) << "corner " << corner;
        }
    }
}

TEST(ImageSource, ThumbnailSizesAndTheStoredThumbnail) {
    // The stored thumbnail is blue and the picture red, so the colour of a result shows which of
    // them it came from.
    Data stored = pvtest::encodeJPEG(*pvtest::solidImage(16, 8, pvtest::kBlue));
    Data jpeg = pvtest::withMetadata(pvtest::encodeJPEG(*pvtest::solidImage(400, 200, pvtest::kRed)),
                                     {.exifThumbnail = stored});
    auto source = ImageSource::make(jpeg);
    ASSERT_NE(source, nullptr);

    // The limit applies to the long side: 400 becomes 100, and 200 shrinks by the same factor of
    // four to 50.
    auto exact = source->thumbnail(0, {.maxPixelSize = 100, .fromImageAlways = true});
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(exact->width(), 100u);
    EXPECT_EQ(exact->height(), 50u);
    EXPECT_TRUE(isRed(pvtest::pixelAt(*exact, 50, 25)));

    // Without fromImageAlways the stored thumbnail is preferred, even though its 16 pixels fall
    // well short of the 100 allowed.
    auto quick = source->thumbnail(0, {.maxPixelSize = 100});
    ASSERT_NE(quick, nullptr);
    EXPECT_EQ(quick->width(), 16u);  // the stored one, never enlarged
    EXPECT_GT(pvtest::pixelAt(*quick, 8, 4)[3], 200);

    auto whole = source->thumbnail(0, {.maxPixelSize = 1000, .fromImageAlways = true});
    EXPECT_EQ(whole->width(), 400u);  // never enlarged

    // Without a stored thumbnail and without leave to decode: nothing.
    auto plain = ImageSource::make(pvtest::encodeJPEG(*pvtest::solidImage(40, 20, pvtest::kRed)));
    EXPECT_EQ(plain->thumbnail(0, {.maxPixelSize = 10, .fromImageIfAbsent = false}), nullptr);
}

TEST(ImageSource, MetadataDictionaries) {
    Data jpeg = pvtest::withMetadata(pvtest::encodeJPEG(*pvtest::solidImage(32, 16, pvtest::kRed)),
                                     {.orientation = 1,
                                      .exposureOneOver125 = true,
                                      .keywords = {"sea", "sky"},
                                      .exifTags = {{"Exif.Photo.FocalLengthIn35mmFilm", "50"},
                                                   {"Exif.Photo.ISOSpeedRatings", "400"},
                                                   {"Exif.Photo.FNumber", "28/10"}},
                                      .iptcTags = {{"Iptc.Application2.Caption", "Low tide"}}});
    // The source is destroyed at the end of this statement, so the properties must stay valid
    // without it.
    Value p = ImageSource::make(jpeg)->properties(0);
    // Under the image properties' names; one ISO rating is still a list; rationals are doubles.
    EXPECT_EQ(p.get("{Exif}").get("FocalLenIn35mmFilm").integerValue(), 50);
    ASSERT_TRUE(p.get("{Exif}").get("ISOSpeedRatings").isArray());
    EXPECT_EQ(p.get("{Exif}").get("ISOSpeedRatings").at(0).integerValue(), 400);
    EXPECT_DOUBLE_EQ(p.get("{Exif}").get("FNumber").doubleValue(), 2.8);
    EXPECT_EQ(p.get("{IPTC}").get("Caption/Abstract").stringValue(), "Low tide");
    // The fixture's exposure of 1/125 second is 0.008 as a double.
    EXPECT_DOUBLE_EQ(p.get("{Exif}").get("ExposureTime").doubleValue(), 0.008);
    // The test sets no maker; withMetadata writes this one itself.
    EXPECT_EQ(p.get("{TIFF}").get("Make").stringValue(), "Fixture Camera");
    EXPECT_EQ(p.get("{TIFF}").get("Orientation").integerValue(), 1);
    const Value& keywords = p.get("{IPTC}").get("Keywords");
    ASSERT_TRUE(keywords.isArray());
    ASSERT_EQ(keywords.size(), 2u);
    EXPECT_EQ(keywords.at(0).stringValue(), "sea");
    EXPECT_EQ(keywords.at(1).stringValue(), "sky");
}

TEST(ImageSource, DecodesToASizeAndOrder) {
    // 400 x 200 goes into 50 x 30 below, so the two axes scale by different factors and the
    // proportions are not kept.
    auto picture = pvtest::quadrantImage(400, 200);
    for (const Data& bytes : {pvtest::encodeJPEG(*picture, 0.95), pvtest::encodePNG(*picture)}) {
        auto source = ImageSource::make(bytes);
        // Each row takes 240 bytes, of which the picture fills 50 * 4 = 200. The 0xEE filling
        // makes a write into the remaining 40 visible.
        std::vector<uint8_t> memory(60 * 4 * 30 + 16, 0xEE);
        ASSERT_TRUE(source->decode(0, 50, 30, PixelFormat::BGRA, memory.data(), 60 * 4));
        // B, G, R, A bytes: the top-left is red, the bottom-right white; padding untouched.
        EXPECT_NEAR(memory[2], 255, 12);
        EXPECT_NEAR(memory[0], 0, 12);
        EXPECT_EQ(memory[3], 255);
        // The last pixel, row 29 and column 49, starts at 29 * 240 + 49 * 4 = 7156.
        const uint8_t* last = &memory[29 * 240 + 49 * 4];
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(last[i], 255, 12);
        EXPECT_EQ(memory[50 * 4], 0xEE);
        // A row needs 200 bytes, so a stride of 199 is refused.
        EXPECT_FALSE(source->decode(0, 50, 30, PixelFormat::BGRA, memory.data(), 50 * 4 - 1));
        EXPECT_FALSE(source->decode(1, 50, 30, PixelFormat::BGRA, memory.data(), 60 * 4));
    }
}

TEST(ImageSource, GIFFramesAreCountedAndPlayed) {
    Data gif = pvtest::encodeGIF({pvtest::solidImage(8, 8, pvtest::kRed), pvtest::solidImage(8, 8, pvtest::kBlue),
                                  pvtest::solidImage(8, 8, pvtest::kGreen)});
    auto source = ImageSource::make(gif);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->count(), 3u);
    // Frame 1 is requested before any other, so callers need not step through a GIF in order.
    EXPECT_EQ(pvtest::pixelAt(*source->image(1), 4, 4), pvtest::kBlue);
    EXPECT_EQ(pvtest::pixelAt(*source->image(2), 4, 4), pvtest::kGreen);
    EXPECT_EQ(source->image(3), nullptr);
}

// Each hostile file gives a clean result; refusals come before the pixel memory.
TEST(ImageSource, HostileFiles) {
    Data jpeg = pvtest::encodeJPEG(*pvtest::quadrantImage(256, 256));
    Data png = pvtest::encodePNG(*pvtest::quadrantImage(64, 64));
    // Must exist before the decodes below, whose messages it collects.
    pvtest::LogCapture log;

    // The first half keeps the header and the upper rows, enough for a picture whose top left is
    // still right.
    Data truncated(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2));
    auto partial = ImageSource::make(truncated);
    ASSERT_NE(partial, nullptr);
    auto image = partial->image(0);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(isRed(pvtest::pixelAt(*image, 2, 2)));
    EXPECT_TRUE(log.contains("JPEG warning"));

    EXPECT_EQ(ImageSource::make(Data(jpeg.begin(), jpeg.begin() + 3)), nullptr);

    struct Case {
        const char* name;
        Data bytes;
        const char* refusal;  // logged; null when the file may decode
    };
    // At four bytes a pixel the stated sizes would need about 17 GB and 40 GB, though the files
    // themselves are small.
    const Case cases[] = {
        {"65500 x 65500 JPEG", pvtest::withJPEGSize(jpeg, 65500, 65500), "refused"},
        {"10,000 scans", pvtest::jpegWithScans(10000), "more than 500 scans"},
        {"100000 x 100000 PNG", pvtest::withPNGSize(png, 100000, 100000), "refused"},
        {"bad CRC", pvtest::withBadDataCRC(png), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The peak has to be reset before the baseline is read, or an earlier, higher peak would
        // hide what this case allocates.
        pvtest::resetPeakResident();
        const size_t before = pvtest::peakResidentBytes();
        auto source = ImageSource::make(c.bytes);
        // Even a file that will be refused gives a source; the refusal comes when its pixels are
        // asked for.
        ASSERT_NE(source, nullptr);
        (void)source->properties(0);
        auto decoded = source->image(0);
        std::vector<uint8_t> small(64 * 64 * 4);
        // A small destination must not get round the refusal, so decoding to a size is tried as
        // well as the full image.
        const bool decodedToSize = source->decode(0, 64, 64, PixelFormat::ARGB, small.data(), 256);
        if (c.refusal) {
            EXPECT_EQ(decoded, nullptr);
            EXPECT_FALSE(decodedToSize);
            EXPECT_TRUE(log.contains(c.refusal));
        }
        // Applies to the file with the bad CRC too, whether or not it decodes: the peak may rise
        // by less than 64 MiB.
        EXPECT_LT(pvtest::peakResidentBytes() - before, size_t(64) << 20);
    }
}

// A 680-byte HEIF stating 64 x 64 whose coded picture is 8929 x 20574 (found by the image fuzzer):
// libheif decodes it, but the frame is not taken into a picture of ours.
TEST(ImageSource, AHEIFFrameCodedBeyondItsStatedSizeIsRefused) {
    const Data heif = pvtest::readFile(pvtest::sourceDir() / "fuzz/corpus/image-header/heif-coded-beyond-stated-size.heic");
    pvtest::LogCapture log;
    auto source = ImageSource::make(heif);
    ASSERT_NE(source, nullptr);
    // The size reported is the stated one, so the mismatch shows only on decoding. The coded frame
    // would take about 735 MB at four bytes a pixel, against 16 KB for 64 x 64.
    EXPECT_EQ(source->pixelSize(0), (Size{64, 64}));
    EXPECT_EQ(source->image(0), nullptr);
    EXPECT_TRUE(log.contains("beyond its stated 64 x 64"));
}
