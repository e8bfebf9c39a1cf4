// The still-picture sources of texture tiles: sizes at a scale, the largest frame, the stored
// orientation, PDF pages in their margin, bitmaps handed over, the text sizes, and hostile files.
#include "StageTestSupport.h"

#include <PVCore/render/PVTextureTilesForExternalBitmapText.h>
#include <PVCore/render/PVTextureTilesForImage.h>
#include <PVCore/render/PVTextBitmap.h>
#include <PVCore/render/PVTextureTilesForPDF.h>

#include <tests/support/ImageFixtures.h>
#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>

using pvtest::Bytes;

namespace {

// Gives each test its own temporary folder for fixture files and a small stage that supplies the
// two contexts. The tests built on it read the bitmap in memory and draw nothing, so 8 by 8 is
// enough whatever the size of the picture.
class TileSourcesTest : public testing::Test {
protected:
    // A fatal failure here skips the test body, so the tests can pass the stage's contexts on
    // without checking them.
    void SetUp() override { ASSERT_TRUE(stage.isReady()); }

    std::string file(const std::string& name, const platform::Data& bytes) {
        pvtest::writeFile(folder / name, bytes);
        return (folder / name).string();
    }
    std::shared_ptr<PVTextureTilesForImage> image(const std::string& path, double scale) {
        return PVTextureTiles::textureTilesWithFile<PVTextureTilesForImage>(path, scale, nullptr, stage.display(), stage.load());
    }
    std::shared_ptr<PVTextureTilesForPDF> pdf(const std::string& path, double scale) {
        return PVTextureTiles::textureTilesWithFile<PVTextureTilesForPDF>(path, scale, nullptr, stage.display(), stage.load());
    }
    // B, G, R, A of the bitmap's pixel (x, y).
    static Bytes pixel(const PVTextureTiles& tiles, uint64_t x, uint64_t y) {
        // The buffer is dereferenced unchecked, so the tiles must already have a bitmap, either
        // handed over or made by a createBitmap that answered 0.
        const auto& buffer = *tiles.bitmapBuffer();
        // The bitmap is stored as vertical strips, each with its own base pointer and row length.
        // The quotient picks the strip and the remainder the column in it: x = kStripWidth + 3
        // reads strip 1 at byte 12 of the row.
        const unsigned long k = (unsigned long)(x / PVLockedBitmapBuffer::kStripWidth);
        const uint8_t* p = buffer.bufferPointerAtIndex(k) + y * buffer.bufferRowBytesAtIndex(k) +
                           (x % PVLockedBitmapBuffer::kStripWidth) * 4;
        return {p[0], p[1], p[2], p[3]};
    }

    pvtest::TemporaryDirectory folder;
    pvtest::Stage stage{8, 8};
};

// Physical sizes are the bitmap's pixels, any margin included. For pictures and PDF pages the
// logical size is the physical one divided by the scale; text tiles differ, as their test shows.
// The comparison allows a few units of rounding, which quotients such as 152 / 3 need.
void expectSizes(const PVTextureTiles& tiles, double physicalWidth, double physicalHeight, double logicalWidth,
                 double logicalHeight) {
    EXPECT_DOUBLE_EQ(tiles.physicalWidth(), physicalWidth);
    EXPECT_DOUBLE_EQ(tiles.physicalHeight(), physicalHeight);
    EXPECT_DOUBLE_EQ(tiles.logicalWidth(), logicalWidth);
    EXPECT_DOUBLE_EQ(tiles.logicalHeight(), logicalHeight);
}

}  // namespace

TEST_F(TileSourcesTest, AnImageIsNeverMadeAboveItsOwnSize) {
    const std::string path = file("photo.jpg", pvtest::encodeJPEG(*pvtest::quadrantImage(3000, 2000), 0.9));
    struct Case {
        double asked, scale, physicalWidth, physicalHeight;
    };
    // Half of 3000 x 2000 is 1500 x 1000, while an asked scale of 2 is cut to 1. The logical size
    // is 3000 x 2000 both times, since 1500 / 0.5 = 3000 / 1.
    for (const Case& c : {Case{0.5, 0.5, 1500, 1000}, Case{2, 1, 3000, 2000}}) {
        SCOPED_TRACE(c.asked);
        auto tiles = image(path, c.asked);
        ASSERT_EQ(tiles->createBitmap(), 0);
        EXPECT_EQ(tiles->scale(), c.scale);
        expectSizes(*tiles, c.physicalWidth, c.physicalHeight, 3000, 2000);
        EXPECT_EQ(tiles->bitmapBuffer()->width(), uint64_t(c.physicalWidth));
        EXPECT_EQ(tiles->uti(), "public.jpeg");
        EXPECT_EQ(tiles->fileData(), nullptr) << "the bytes go once the bitmap is made";
        // Index 2 is red and index 1 green. JPEG is lossy, so the colour is held to thresholds and
        // not to exact bytes.
        EXPECT_EQ(pixel(*tiles, 10, 10)[2] > 200 && pixel(*tiles, 10, 10)[1] < 60, true) << "red top left";
    }
}

TEST_F(TileSourcesTest, TheLargestFrameIsUsedAndTheStoredOrientationIsNot) {
    // The smaller blue frame comes first, so a loader that simply took the first frame would give
    // 16 x 16 and blue.
    auto tiles = image(file("two.tiff", pvtest::encodeTIFF({pvtest::solidImage(16, 16, pvtest::kBlue),
                                                           pvtest::solidImage(40, 30, pvtest::kGreen)})),
                       1);
    ASSERT_EQ(tiles->createBitmap(), 0);
    expectSizes(*tiles, 40, 30, 40, 30);
    EXPECT_EQ(pixel(*tiles, 5, 5), pvtest::bgraOf(pvtest::kGreen));

    pvtest::MetadataFixture turned;
    // Orientation 6 asks a viewer to turn the picture a quarter clockwise. Applying it would swap
    // the sides to 32 x 64, so the 64 x 32 expected below shows that the stored rows are used as
    // they are.
    turned.orientation = 6;
    auto photo = image(file("turned.jpg", pvtest::withMetadata(pvtest::encodeJPEG(*pvtest::quadrantImage(64, 32)), turned)), 1);
    ASSERT_EQ(photo->createBitmap(), 0);
    expectSizes(*photo, 64, 32, 64, 32);
    EXPECT_GT(pixel(*photo, 2, 2)[2], 200) << "the stored top left (red) stays there";
}

TEST_F(TileSourcesTest, APDFPageIsMeasuredAt2Point5PixelsAPointInsideAOnePixelMargin) {
    auto tiles = pdf(file("letter.pdf", pvtest::pdfWithPage(612, 792)), 0.4);
    ASSERT_EQ(tiles->createBitmap(), 0);
    // 612 points are 1530 pixels at scale 1 and 612 at 0.4; a margin pixel on both sides makes
    // 614, and 614 / 0.4 = 1535. The height goes the same way: 792, 794, 1985. The natural size
    // leaves the margin out and stays 1530 x 1980.
    expectSizes(*tiles, 614, 794, 1535, 1985);
    EXPECT_EQ(tiles->margin(), 1);
    EXPECT_EQ(tiles->naturalSize(), (platform::Size{1530, 1980}));
    // The two outer corners lie in the margin and must be transparent. The pixels one step inside
    // them are the first and last of the page and must be fully red, so a page shifted or resized
    // by one pixel fails.
    EXPECT_EQ(pixel(*tiles, 0, 0), Bytes{});
    EXPECT_EQ(pixel(*tiles, 613, 793), Bytes{});
    EXPECT_EQ(pixel(*tiles, 1, 1), (Bytes{0, 0, 255, 255}));
    EXPECT_EQ(pixel(*tiles, 612, 792), (Bytes{0, 0, 255, 255}));
    auto large = pdf(file("small.pdf", pvtest::pdfWithPage(20, 10)), 3);
    ASSERT_EQ(large->createBitmap(), 0);
    EXPECT_EQ(large->scale(), 3) << "PDF pages may be made above 1";
    // 20 points x 2.5 x 3 = 150 and 10 x 2.5 x 3 = 75, each with 2 margin pixels added.
    expectSizes(*large, 152, 77, 152.0 / 3, 77.0 / 3);
}

TEST_F(TileSourcesTest, MissingOrUnreadableFilesAnswer50) {
    pvtest::LogCapture log;
    // The factory still answers an object for a bad path; the failure shows only in the status of
    // createBitmap.
    EXPECT_EQ(image((folder / "none.jpg").string(), 1)->createBitmap(), kPVRenderParameterError);
    EXPECT_EQ(pdf((folder / "none.pdf").string(), 1)->createBitmap(), kPVRenderParameterError);
    EXPECT_EQ(image(file("text.jpg", platform::Data{'h', 'i'}), 1)->createBitmap(), kPVRenderParameterError);
    EXPECT_EQ(pdf(file("text.pdf", platform::Data{'h', 'i'}), 1)->createBitmap(), kPVRenderParameterError);
    // A folder exists at its path, so this case gets past a mere check for existence and must fail
    // when it is read as an image.
    auto folderAsImage = image(folder.path().string(), 1);
    EXPECT_EQ(folderAsImage->createBitmap(), kPVRenderParameterError);
    EXPECT_FALSE(folderAsImage->bitmapIsLoaded());
    // One capture covers all five attempts, so these lines prove that each of the two loaders
    // logged at least once, not that every failure did.
    EXPECT_TRUE(log.contains("_createImageSource"));
    EXPECT_TRUE(log.contains("_createPDFDocument"));
}

TEST_F(TileSourcesTest, HandedOverBitmapsKeepTheirPixelsAndTextLeavesOutItsShadowRoom) {
    auto buffer = pvtest::bufferWith(*pvtest::solidImage(1000, 400, pvtest::kRed));
    auto picture = PVTextureTilesForExternalBitmapImage::textureTilesWithBitmapBuffer(buffer, 2, stage.display(),
                                                                                     stage.load(), nullptr);
    // The pixels are already there, so createBitmap succeeds and the tiles keep the very same
    // buffer object, not a copy. That also lets the text tiles below use this buffer again.
    EXPECT_EQ(picture->createBitmap(), 0);
    EXPECT_EQ(picture->bitmapBuffer(), buffer);
    // The scale says how many pixels make a unit: 1000 / 2 = 500 and 400 / 2 = 200.
    expectSizes(*picture, 1000, 400, 500, 200);
    EXPECT_EQ(picture->naturalSize(), (platform::Size{500, 200}));

    auto text = PVTextureTilesForExternalBitmapImage::textureTilesWithBitmapBuffer<PVTextureTilesForExternalBitmapText>(buffer, 2, stage.display(),
                                                                                 stage.load(), nullptr);
    // Unlike the picture above, text tiles keep their logical size in pixels, undivided by the
    // scale of 2.
    expectSizes(*text, 1000, 400, 1000, 400);
    // The natural size is the pixel size over the scale, less 128 units of shadow room: 1000 / 2 -
    // 128 = 372 and 400 / 2 - 128 = 72.
    EXPECT_EQ(text->naturalSize(), (platform::Size{372, 72}));
    EXPECT_EQ(text->defaultMaskSize(), (platform::Size{372, 72}));
    auto small = PVTextureTilesForExternalBitmapImage::textureTilesWithBitmapBuffer<PVTextureTilesForExternalBitmapText>(
        pvtest::bufferWith(*pvtest::solidImage(100, 300, pvtest::kRed)), 1, stage.display(), stage.load(), nullptr);
    // At scale 1 the width would be 100 - 128 = -28 and is held at 0, while the height is 300 -
    // 128 = 172.
    EXPECT_EQ(small->naturalSize(), (platform::Size{0, 172})) << "never below 0";
    pvtest::LogCapture log;
    // Without a buffer the factory answers null, not tiles that fail later.
    EXPECT_EQ(PVTextureTilesForExternalBitmapImage::textureTilesWithBitmapBuffer<PVTextureTilesForExternalBitmapText>(nullptr, 1, stage.display(),
                                                                               stage.load(), nullptr),
              nullptr);
}

TEST_F(TileSourcesTest, PicturesLargerThanABitmapHoldsAreMadeAtTheLargestScaleThatFits) {
    struct Case {
        double width, height, scale, margin;
    };
    // 36000 x 36000 is far too many pixels. 300000 x 10 is only 3 million, so just the width can
    // limit it. 9000 x 8000 at 0.9 is 58.3 million and the last case 3 million.
    const Case cases[] = {{36000, 36000, 1, 1}, {300000, 10, 1, 0}, {9000, 8000, 0.9, 0}, {4000, 3000, 0.5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.scale);
        // Works out the bitmap's size independently of the function under test: round the scaled
        // sides, then add the margin twice. The limits are on the pixel count and the width;
        // height has none of its own.
        auto fits = [&](double s) {
            const double w = std::round(c.width * s) + 2 * c.margin, h = std::round(c.height * s) + 2 * c.margin;
            return w * h <= double(PVLockedBitmapBuffer::kMaxPixels) && w <= double(PVLockedBitmapBuffer::kMaxWidth);
        };
        const double s = PVTextureTiles::scaleWithinBitmapLimits(c.width, c.height, c.scale, c.margin);
        EXPECT_TRUE(fits(s));
        EXPECT_LE(s, c.scale);
        // Either the asked scale was kept, or one a tenth of a percent larger would break a limit.
        // Without this a needlessly small scale would pass.
        EXPECT_TRUE(s == c.scale || !fits(s * 1.001)) << "the largest that fits";
    }
    // A scale that fits must come back exactly, not merely close to it.
    EXPECT_EQ(PVTextureTiles::scaleWithinBitmapLimits(4000, 3000, 0.5, 0), 0.5);
}

// Hostile files give a status or a capped picture, never a crash or an allocation past the cap.
TEST_F(TileSourcesTest, HostileFilesGiveAStatusOrACappedPicture) {
    pvtest::LogCapture log;
    const platform::Data jpeg = pvtest::encodeJPEG(*pvtest::quadrantImage(512, 512));
    struct Case {
        const char* name;
        std::string path;
        bool pdf;
        int32_t status;  // 1: any status
    };
    // A JPEG cut to a third still gives a picture, but one claiming 65500 x 65500, over 4 billion
    // pixels, is refused and not scaled down. PDF pages are drawn at any scale, so both oversized
    // pages succeed: 14400 points are 36000 pixels and 120000 points are 300000.
    const Case cases[] = {
        {"truncated JPEG", file("cut.jpg", platform::Data(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 3))), false, 0},
        {"empty JPEG", file("empty.jpg", {}), false, kPVRenderParameterError},
        {"65500 x 65500 JPEG", file("huge.jpg", pvtest::withJPEGSize(jpeg, 65500, 65500)), false, kPVRenderParameterError},
        {"PNG with a bad CRC", file("crc.png", pvtest::withBadDataCRC(pvtest::encodePNG(*pvtest::quadrantImage(64, 64)))),
         false, 1},
        {"14400-point PDF page", file("poster.pdf", pvtest::pdfWithPage(14400, 14400)), true, 0},
        {"300000-pixel-wide PDF page", file("strip.pdf", pvtest::pdfWithPage(120000, 4)), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restarts the peak for each case, so that an earlier large bitmap doesn't hide the memory
        // this one takes.
        pvtest::resetPeakResident();
        const size_t before = pvtest::peakResidentBytes();
        std::shared_ptr<PVTextureTiles> tiles;
        if (c.pdf) tiles = pdf(c.path, 1);
        else tiles = image(c.path, 1);
        const int32_t status = tiles->createBitmap();
        if (c.status != 1) EXPECT_EQ(status, c.status);
        // Holds for every case, even the bad CRC whose status is left open: a bitmap is loaded
        // exactly when the status is 0.
        EXPECT_EQ(tiles->bitmapIsLoaded(), status == 0);
        if (status == 0) {
            EXPECT_LE(tiles->physicalWidth() * tiles->physicalHeight(), double(PVLockedBitmapBuffer::kMaxPixels));
            EXPECT_LE(tiles->physicalWidth(), double(PVLockedBitmapBuffer::kMaxWidth));
        }
        if (c.pdf) {
            EXPECT_LT(tiles->scale(), 1);
            // The page is told by the first character of its case name, so a new or renamed PDF
            // case must keep to that. The tolerance covers rounding to whole pixels: 36000 fits at
            // a scale near 0.2275, where half a pixel is about 2.2 units.
            EXPECT_NEAR(tiles->naturalSize().width, c.name[0] == '1' ? 36000 : 300000, 5) << "the logical size is kept";
            // Wider and taller than one render target: drawn in blocks, to the last pixel.
            const uint64_t w = uint64_t(tiles->physicalWidth()), h = uint64_t(tiles->physicalHeight());
            // With a margin of 1 the last page pixel is at w - 2, h - 2; w - 1 would already be
            // margin.
            EXPECT_EQ(pixel(*tiles, w - 2, h - 2), (Bytes{0, 0, 255, 255}));
            EXPECT_EQ(pixel(*tiles, 0, 0), Bytes{});
        }
        // The cap's bitmap is 256 MiB; Poppler and Cairo add their own working memory.
        if (pvtest::kMemoryIsMeasurable) EXPECT_LT(pvtest::peakResidentBytes() - before, size_t(600) << 20);
    }
    EXPECT_TRUE(log.contains("the most a bitmap holds"));
}

// A title's bitmap, as the engine hands it over: rendered into a locked bitmap at its own size
// without antialiasing, cut into text tiles and drawn at its pixel size, pixel for pixel. Its
// natural size is the layout width the title was drawn for.
TEST(TextTiles, ATitleBitmapDrawsPixelForPixel) {
    auto title = PVTextBitmap::textBitmapWithString(std::string("Title"), platform::text::Font("Helvetica", 100),
                                                    platform::Color::rgb(1, 0, 0), 300, 1, 2, 64, {});
    ASSERT_NE(title->image(), nullptr);
    const platform::image::Image& image = *title->image();
    // The comparison below takes the image's raw bytes in the order the stage is read back, so any
    // other format would make it meaningless.
    ASSERT_EQ(image.format(), platform::image::PixelFormat::BGRA);
    const int width = int(image.width()), height = int(image.height());
    // The stage is 40 pixels larger each way, which leaves 20 on every side of the centred title.
    // Its size depends on the title, so this test makes its own stage.
    pvtest::Stage stage(width + 40, height + 40);
    ASSERT_TRUE(stage.isReady());
    auto buffer = PVLockedBitmapBuffer::bitmapBufferWithWidth(image.width(), image.height(), nullptr);
    ASSERT_EQ(buffer->renderImage(image, 0, false), 0);
    auto tiles = PVTextureTilesForExternalBitmapImage::textureTilesWithBitmapBuffer<PVTextureTilesForExternalBitmapText>(buffer, 2, stage.display(),
                                                                                  stage.load(), nullptr);
    // The layout width given above comes back: the bitmap's width / 2 - 128 = 300, which means 856
    // pixels.
    EXPECT_DOUBLE_EQ(tiles->naturalSize().width, 300);
    tiles->lockContext();
    tiles->createTiles();
    ASSERT_TRUE(tiles->loadTilesWithSleep(0));
    tiles->unlockContext();
    // Clearing, drawing and reading back all need the display context current, so the lock is held
    // until the pixels are copied out.
    stage.display()->lockAndMakeCurrent();
    stage.begin();
    tiles->drawWithBaseColor({1, 1, 1, 1}, {}, stage.size(), true, false);
    const std::vector<Bytes> frame = stage.read();
    stage.display()->unlock();
    size_t wrong = 0, inked = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = image.row(size_t(y)) + size_t(x) * 4;  // B, G, R, A
            const Bytes expected{p[0], p[1], p[2], p[3]};
            // Exact equality is fair: over a transparent stage the blending adds nothing to the
            // source, so premultiplied bytes arrive unchanged. The 20s skip the border, and both
            // pictures count rows from the top.
            wrong += stage.at(frame, x + 20, y + 20) != expected;
            inked += expected[3] != 0;
        }
    // A blank title would match a blank frame everywhere, so the count of wrong pixels means
    // something only if there is ink.
    EXPECT_GT(inked, 1000u) << "the title has ink";
    EXPECT_EQ(wrong, 0u);
}
