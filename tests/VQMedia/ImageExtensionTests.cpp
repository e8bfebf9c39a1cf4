// The image extensions: rectangle fitting, orientation transforms, representation choice and
// aspect, 32-bit conversion and permutation, high-quality scaling, scaling with a centred crop,
// placed-image loading with its info, and colour brightness.
#include <VQMedia/CIImage+VQImage.h>
#include <VQMedia/NSBitmapImageRep+vImageSupport.h>
#include <VQMedia/NSColor+VQAdditions.h>
#include <VQMedia/NSImage+CGImageRef.h>
#include <VQMedia/NSImage+vImageSupport.h>
#include <VQMedia/VQRectFitting.h>

#include <Platform/foundation/Exception.h>
#include <Platform/image/PDFImageRep.h>

#include <tests/support/ImageFixtures.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace platform;
using namespace platform::image;

TEST(VQRectFitting, FitAndCover) {
    // Fitting takes the smaller scale: min(200/400, 200/300) = 0.5 gives 200 x 150, and centring
    // leaves (200 - 150) / 2 = 25 above and below.
    EXPECT_EQ(VQNSRectBySizeFittingSize(true, {400, 300}, {200, 200}), Rect::make(0, 25, 200, 150));
    EXPECT_EQ(VQNSRectBySizeFittingSize(false, {400, 300}, {200, 200}), Rect::make(0, 0, 200, 150));
    // Covering takes the larger scale, 2/3, and 266.67 is cut to 266. The origin 33 = (266 - 200)
    // / 2 is positive: it is where the visible window starts inside the scaled picture, not where
    // the picture lies in the target.
    EXPECT_EQ(VQNSRectBySizeCoveringSize(true, {400, 300}, {200, 200}), Rect::make(33, 0, 266, 200));
    EXPECT_EQ(VQNSRectBySizeCoveringSize(false, {400, 300}, {200, 200}), Rect::make(0, 0, 266, 200));
    // The width 100 * 2/3 = 66.67 becomes 67 in both variants. The non-integral one keeps the
    // centred origin 76.5, while the integral one below moves it to 76.
    EXPECT_EQ(VQNSRectByRectFittingNonIntegralInRect(true, Rect::make(0, 0, 100, 300), Rect::make(10, 10, 200, 200)),
              Rect::make(10 + 100 - 33.5, 10, 67, 200));
    EXPECT_EQ(VQNSRectByRectFittingInRect(true, Rect::make(0, 0, 100, 300), Rect::make(10, 10, 200, 200)),
              Rect::make(76, 10, 67, 200));
    // A zero side must give an empty rectangle at the origin instead of a division by zero.
    EXPECT_EQ(VQNSRectBySizeFittingSize(true, {0, 300}, {200, 200}), Rect::make(0, 0, 0, 0));
    EXPECT_EQ(VQNSRectBySizeCoveringSize(true, {400, 0}, {200, 200}), Rect::make(0, 0, 0, 0));
}

TEST(PlacedImageExtensions, OrientationTransformsAndInfo) {
    auto placed = PlacedImage::make(pvtest::solidImage(300, 200, pvtest::kRed));
    // The matrix maps (x, y) to (y, 300 - x), so the 300 x 200 picture lands in 200 x 300 with its
    // corner at the origin. The 300 shifts it back out of negative coordinates.
    EXPECT_EQ(transformForOrientation(*placed, 6), (AffineTransform{0, -1, 1, 0, 0, 300}));
    // Orientations run from 1 to 8; 9 gives the default transform.
    EXPECT_EQ(transformForOrientation(*placed, 9), AffineTransform{});
    auto turned = vq_imageByApplyingOrientation(placed, 6);
    EXPECT_EQ(size(turned.get()), (Size{200, 300}));
    EXPECT_EQ(size(nullptr), Size{});

    // Loaded from a file: oriented, with its info; the aspect comes from the resolutions.
    pvtest::TemporaryDirectory folder;
    auto picture = pvtest::quadrantImage(64, 32);
    pvtest::writeFile(folder / "a.jpg", pvtest::withMetadata(pvtest::encodeJPEG(*picture), {.orientation = 6}));
    auto loaded = imageWithContentsOfURL(URL::fileURLWithPath((folder / "a.jpg").string()));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(size(loaded.get()), (Size{32, 64}));
    ASSERT_NE(info(*loaded), nullptr);
    EXPECT_EQ(info(*loaded)->orientation(), 6);
    // The info describes the stored picture, so its width is 64 although the loaded image is 32
    // wide after the turn.
    EXPECT_EQ(info(*loaded)->pixelWidth(), 64);
    EXPECT_EQ(info(*loaded)->colorModel(), "RGB");
    EXPECT_EQ(pixelAspectRatio(*loaded), 1);
    // The aspect is vertical over horizontal resolution, 144 / 72 = 2. With a zero resolution, as
    // in the next case, it falls back to 1.
    setInfo(*loaded, VQCIImageInfo::initWithImageProperties(Value(Dictionary{{"DPIWidth", 72.0}, {"DPIHeight", 144.0}})));
    EXPECT_EQ(pixelAspectRatio(*loaded), 2);
    setInfo(*loaded, VQCIImageInfo::initWithImageProperties(Value(Dictionary{{"DPIWidth", 0.0}, {"DPIHeight", 144.0}})));
    EXPECT_EQ(pixelAspectRatio(*loaded), 1);
    // Upright: the stored top left (red) is at the top right.
    auto rendered = loaded->render();
    // Channel 1 is red here. The limits are loose because JPEG is lossy, and the two points lie
    // near the right and left edges of the 32-pixel width.
    EXPECT_GT(pvtest::pixelAt(*rendered, 30, 2)[1], 200);
    EXPECT_LT(pvtest::pixelAt(*rendered, 1, 2)[1], 60);

    EXPECT_EQ(imageWithContentsOfURL(URL::fileURLWithPath((folder / "none.jpg").string())), nullptr);
    EXPECT_EQ(imageWithData(nullptr), nullptr);
}

TEST(MultiImageExtensions, RepresentationsAndAspect) {
    auto image = MultiImage::make({100, 50});
    auto vector = PDFImageRep::make(pdf::PDFDocument::make(pvtest::pdfWithPage(400, 400)));
    image->addRepresentation(vector);
    // With just a PDF page in the image, a search limited to bitmaps finds nothing.
    EXPECT_EQ(biggestImageRepConsideringBitmapRepsOnly(*image, true), nullptr);
    EXPECT_EQ(biggestImageRepConsideringBitmapRepsOnly(*image, false), vector);

    auto small = BitmapImageRep::withImage(*pvtest::solidImage(200, 100, pvtest::kRed));
    auto equal = BitmapImageRep::withImage(*pvtest::solidImage(100, 200, pvtest::kRed));
    image->addRepresentation(small);
    image->addRepresentation(equal);
    EXPECT_EQ(biggestBitmapImageRep(*image), small);  // the first of equal areas
    // The 400 x 400 page outdoes both bitmaps, which have 20000 pixels apiece.
    EXPECT_EQ(pixelSize(*image), (Size{400, 400}));
    // 200 x 100 pixels shown at 100 x 100 points make a pixel 0.5 point wide and 1 point high,
    // hence the aspect 0.5 below.
    small->setSize({100, 100});
    auto onlyBitmap = MultiImage::make({100, 100});
    onlyBitmap->addRepresentation(small);
    EXPECT_DOUBLE_EQ(pixelAspectRatio(*onlyBitmap), 0.5);
}

TEST(BitmapRepExtensions, CompatibilityPermutationAndConversion) {
    BitmapImageRep::Layout planar;
    planar.width = planar.height = 2;
    planar.isPlanar = true;
    BitmapImageRep::Layout rgb;
    rgb.width = rgb.height = 2;
    rgb.samplesPerPixel = 3;
    rgb.hasAlpha = false;
    struct Case {
        BitmapImageRep::Layout layout;
        const char* condition;
    };
    // Each layout breaks one condition, and the exception's reason must name that condition
    // literally.
    for (const Case& c : {Case{planar, "[self isPlanar] == NO"}, Case{rgb, "[self hasAlpha] == YES"}}) {
        auto rep = BitmapImageRep::make(c.layout);
        try {
            isVImageCompatible(*rep);
            ADD_FAILURE() << c.condition;
        } catch (const Exception& e) {
            EXPECT_EQ(e.name(), Exception::InternalInconsistency);
            EXPECT_EQ(e.reason(), std::string("Invalid parameter not satisfying: ") + c.condition);
        }
        EXPECT_THROW(vImageBuffer(*rep), Exception);
    }

    // Fractions are cut off: 2.9 x 1.2 becomes 2 x 1 pixels. The row must be 8 bytes without
    // padding, since the copies below treat the bitmap as one 8-byte block. A side below 1 becomes
    // 0 and gives null.
    auto rep = imageRepForVImageOperationsWithSize({2.9, 1.2}, "sRGB");
    ASSERT_NE(rep, nullptr);
    EXPECT_EQ(rep->pixelsWide(), 2u);
    EXPECT_EQ(rep->bytesPerRow(), 8u);
    EXPECT_EQ(imageRepForVImageOperationsWithSize({0.5, 10}, "sRGB"), nullptr);
    const uint8_t pixels[8] = {10, 20, 30, 40, 200, 100, 50, 100};  // R, G, B, A
    std::memcpy(rep->bitmapData(), pixels, 8);
    // True moves alpha to the front and false moves it back, so the pair must restore the original
    // bytes exactly.
    permuteInPlaceRGBAtoARGB(*rep, true);
    EXPECT_EQ(rep->bitmapData()[0], 40);
    EXPECT_EQ(rep->bitmapData()[1], 10);
    permuteInPlaceRGBAtoARGB(*rep, false);
    EXPECT_EQ(std::memcmp(rep->bitmapData(), pixels, 8), 0);

    // Straight colour, clamped where a premultiplied value is above its alpha.
    PixelBuffer straight = create32BitDataAndPermuteRGBAtoARGB(*rep, true);
    ASSERT_FALSE(straight.empty());
    EXPECT_EQ(straight.data()[0], 40);
    // Undoing the premultiplication gives 10 * 6.375 = 63.75, cut to 63. For the second pixel 200
    // * 2.55 = 510 does not fit a byte and is clamped to 255.
    EXPECT_EQ(straight.data()[1], uint8_t(10 * (255.0f / 40)));
    EXPECT_EQ(straight.data()[4], 100);
    EXPECT_EQ(straight.data()[5], 255);  // 200 over alpha 100
    auto opaque = BitmapImageRep::make(rgb);
    // A source without alpha comes out opaque, with alpha last because no permutation was asked
    // for. A planar source gives an empty buffer rather than an exception.
    EXPECT_EQ(create32BitDataAndPermuteRGBAtoARGB(*opaque, false).data()[3], 255);
    EXPECT_TRUE(create32BitDataAndPermuteRGBAtoARGB(*BitmapImageRep::make(planar), true).empty());
}

TEST(BitmapRepExtensions, ScalesARGBFramesToRGBA) {
    // A frame of linear ramps: Lanczos resampling reproduces a ramp at the pixel centres.
    BitmapImageRep::Layout layout;
    layout.width = 1920;
    layout.height = 1080;
    auto frame = BitmapImageRep::make(layout);
    for (size_t y = 0; y < 1080; ++y)
        for (size_t x = 0; x < 1920; ++x) {
            uint8_t* p = frame->bitmapData() + y * frame->bytesPerRow() + x * 4;
            // Bytes are in the order A, R, G, B: red rises with x, green with y, and blue stays at
            // 128, so a mix-up of channels shows in the result.
            p[0] = 255, p[1] = uint8_t(x * 255 / 1919), p[2] = uint8_t(y * 255 / 1079), p[3] = 128;
        }
    // The size is cut to 320 x 180, exactly a sixth of the frame, which keeps the expected
    // positions below simple.
    auto scaled = scaledImageWithSize(*frame, {320.7, 180.2}, true);
    ASSERT_NE(scaled, nullptr);
    auto rep = biggestBitmapImageRep(*scaled);
    ASSERT_EQ(rep->pixelsWide(), 320u);
    ASSERT_EQ(rep->pixelsHigh(), 180u);
    // The samples stay at least 10 pixels off the edges, where the filter lacks neighbours on one
    // side and a ramp need not survive.
    for (size_t y = 10; y < 170; y += 37)
        for (size_t x = 10; x < 310; x += 41) {
            const uint8_t* p = rep->bitmapData() + y * rep->bytesPerRow() + x * 4;  // R, G, B, A
            // The source position of an output pixel's centre: x = 10 gives 10.5 * 6 - 0.5 = 62.5,
            // so red should be about 62.5 * 255 / 1919 = 8.3. The tolerance absorbs the rounding
            // to bytes.
            const double sx = (x + 0.5) * 6 - 0.5, sy = (y + 0.5) * 6 - 0.5;
            EXPECT_NEAR(p[0], sx * 255 / 1919, 1.5) << x << "," << y;
            EXPECT_NEAR(p[1], sy * 255 / 1079, 1.5) << x << "," << y;
            EXPECT_EQ(p[2], 128);
            EXPECT_EQ(p[3], 255);
        }
}

TEST(MultiImageExtensions, ScaledAndCroppedKeepsTheCentre) {
    // Column-coded 400 x 300 picture, cropped to 200 x 200: columns 33 to 232 of the 266-wide scale.
    PixelBuffer pixels = PixelBuffer::allocate(400 * 300 * 4);
    for (size_t y = 0; y < 300; ++y)
        for (size_t x = 0; x < 400; ++x) {
            uint8_t* p = pixels.data() + (y * 400 + x) * 4;
            p[0] = 255, p[1] = uint8_t(x * 255 / 399), p[2] = uint8_t(y * 255 / 299), p[3] = 0;
        }
    auto image = imageWithCGImage(Image::make(400, 300, 1600, PixelFormat::ARGB, std::move(pixels)));
    auto cropped = scaledAndCroppedImageWithSize(*image, {200, 200}, true);
    ASSERT_NE(cropped, nullptr);
    // The reference is the whole picture scaled without a crop. Column x of the result must match
    // its column x + 33, while rows need no offset because the height fits exactly.
    auto scaled = biggestBitmapImageRep(*scaledImageWithSize(*image, {266, 200}));
    auto result = biggestBitmapImageRep(*cropped);
    ASSERT_EQ(result->pixelsWide(), 200u);
    ASSERT_EQ(result->pixelsHigh(), 200u);
    for (size_t y = 0; y < 200; y += 50)
        for (size_t x = 0; x < 200; x += 13) {
            const uint8_t* got = result->bitmapData() + y * result->bytesPerRow() + x * 4;
            const uint8_t* want = scaled->bitmapData() + y * scaled->bytesPerRow() + (x + 33) * 4;
            EXPECT_NEAR(got[0], want[0], 1) << x;
            EXPECT_NEAR(got[1], want[1], 1) << y;
        }
    // The pixel size already: a copy holding the same representations.
    auto same = scaledAndCroppedImageWithSize(*image, {400.4, 300}, true);
    EXPECT_EQ(same->representations(), image->representations());
}

TEST(ColorExtensions, YuvBrightness) {
    // White has brightness 1, and alpha scales it: fully transparent white counts as 0.
    EXPECT_DOUBLE_EQ(yuvBrightness(Color::rgb(1, 1, 1, 1)), 1.0);
    EXPECT_DOUBLE_EQ(yuvBrightness(Color::rgb(1, 1, 1, 0)), 0.0);
    EXPECT_DOUBLE_EQ(yuvBrightness(Color::gray(0.5, 1)), 0.5);
}
