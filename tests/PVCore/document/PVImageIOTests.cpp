// PVImageIO, PVAudio, PVMovie and the URL readers: sizes, counts and types of image and PDF files,
// the largest frame, thumbnails, encoding, fitting, scaling and colour correction; hostile paths and
// oversized pictures give clean, capped results.
#include <PVCore/document/NSURL+ImageIO.h>
#include <PVCore/document/PVImageIO.h>

#include <tests/support/ImageFixtures.h>
#include <tests/support/LogCapture.h>
#include <tests/support/TestSupport.h>

#include <tests/support/MediaFixtures.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>

using namespace platform;
using pvtest::Pixel;

namespace {

// Shared base of the image tests: each one writes its own small files into a temporary folder and
// hands their paths to PVImageIO or the URL readers. gtest builds a new fixture for each test, so
// tests can reuse names such as a.png without meeting each other's files.
class PVImageIOTest : public testing::Test {
protected:
    std::string write(const std::string& name, const Data& bytes) {
        pvtest::writeFile(folder / name, bytes);
        return (folder / name).string();
    }
    pvtest::TemporaryDirectory folder;
};

}  // namespace

TEST_F(PVImageIOTest, PDFPagesAtTwoAndAHalfPixelsAPoint) {
    // A page of 612 x 792 points at 2.5 pixels a point gives 612 * 2.5 = 1530 by 792 * 2.5 = 1980.
    // The unequal sides would show a swap of width and height.
    const std::string pdf = write("letter.pdf", pvtest::pdfWithPage(612, 792, 2));
    EXPECT_EQ(PVImageIO::imageSizeForPDF(pdf), (Size{1530, 1980}));
    EXPECT_EQ(PVImageIO::imageSizeForFile(pdf), (Size{1530, 1980}));
    EXPECT_EQ(PVImageIO::imageCountForFile(pdf), 2u);
    auto image = PVImageIO::newImageForPDF(pdf);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 1530u);
    EXPECT_EQ(image->height(), 1980u);
    // A point near the middle of the page: the right size alone would also pass for a bitmap on
    // which nothing was drawn.
    EXPECT_EQ(pvtest::pixelAt(*image, 700, 900), pvtest::kRed);
    // Thumbnails of PDFs are the whole page, whatever the size asked.
    auto thumb = PVImageIO::newThumbnailForFile(pdf, 64, true);
    EXPECT_EQ(thumb->width(), 1530u);
    EXPECT_TRUE(PVImageIO::canLoadFile(pdf));

    // Four bytes that begin like a PDF but hold no page. Each reader answers with its empty value:
    // a zero size, a count of 0, or a null image.
    const std::string broken = write("broken.pdf", Data{'%', 'P', 'D', 'F'});
    pvtest::LogCapture log;
    EXPECT_EQ(PVImageIO::imageSizeForPDF(broken), Size{});
    EXPECT_EQ(PVImageIO::imageCountForPDF(broken), 0u);
    EXPECT_EQ(PVImageIO::newImageForPDF(broken), nullptr);
}

TEST_F(PVImageIOTest, HugePDFPagesComeAtTheLargestSizeAllowed) {
    // At 2.5 pixels a point this page would be 36000 pixels a side, about 1.3 billion in all. The
    // bitmap limit of 2^26 pixels is exactly 8192 x 8192, so a square page comes out at that size.
    const std::string pdf = write("poster.pdf", pvtest::pdfWithPage(14400, 14400));
    // The size query is not capped, so it can be larger than the image that newImageForFile
    // returns for the same file. Code that needs the real bitmap size has to ask the image.
    EXPECT_EQ(PVImageIO::imageSizeForPDF(pdf), (Size{36000, 36000}));  // the stored size
    pvtest::LogCapture log;
    auto image = PVImageIO::newImageForFile(pdf);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 8192u);
    EXPECT_EQ(image->height(), 8192u);
    // The last pixel of the last row: the page is scaled to fill the reduced bitmap and leaves no
    // unpainted margin.
    EXPECT_EQ(pvtest::pixelAt(*image, 8191, 8191), pvtest::kRed);
    EXPECT_TRUE(log.contains("drawn at 8192 x 8192"));
}

TEST_F(PVImageIOTest, ImageFilesSizesCountsAndMetadata) {
    // Two frames of different size, the smaller one first, so that "first frame" and "largest
    // frame" give different answers below.
    auto small = pvtest::solidImage(32, 32, pvtest::kRed), large = pvtest::solidImage(256, 256, pvtest::kBlue);
    const std::string tiff = write("two.tiff", pvtest::encodeTIFF({small, large}));
    auto source = PVImageIO::imageSourceForFile(tiff);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(PVImageIO::imageCountForFile(tiff), 2u);
    // Without an index the size is that of frame 0, while newImageForImageSource without an index
    // picks the largest frame. The two calls can therefore speak of different frames of one file.
    EXPECT_EQ(PVImageIO::imageSizeForImageSource(source), (Size{32, 32}));
    EXPECT_EQ(PVImageIO::imageSizeForImageSource(source, 1), (Size{256, 256}));
    auto biggest = PVImageIO::newImageForImageSource(source);
    ASSERT_NE(biggest, nullptr);
    EXPECT_EQ(biggest->width(), 256u);

    // Orientation 6 means the stored picture needs a quarter turn to stand upright. The exposure
    // of 1/125 s reads back as 0.008.
    const Data jpegBytes = pvtest::withMetadata(pvtest::encodeJPEG(*pvtest::quadrantImage(64, 32)),
                                                {.orientation = 6, .exposureOneOver125 = true});
    // The extension is in capitals on purpose: the type lookup must ignore case. It also answers
    // for a name with no file behind it, with public.data when the extension is unknown.
    const std::string jpeg = write("photo.JPG", jpegBytes);
    EXPECT_EQ(PVImageIO::utiForFile(jpeg), "public.jpeg");
    EXPECT_EQ(PVImageIO::utiForFile(folder / "x.unknownext"), "public.data");
    EXPECT_EQ(PVImageIO::imageSizeForFile(jpeg), (Size{64, 32}));  // stored, not turned
    EXPECT_EQ(PVImageIO::imageOrientationForFile(jpeg), 6);
    EXPECT_EQ(PVImageIO::fileSizeForFile(jpeg), jpegBytes.size());
    EXPECT_DOUBLE_EQ(PVImageIO::metadataForFile(jpeg).get("{Exif}").get("ExposureTime").doubleValue(), 0.008);
    // The stored 64 x 32 becomes 32 x 64 once turned, and the limit of 32 applies to the longer
    // side. The factor is 32 / 64, which gives 16 x 32.
    auto thumb = PVImageIO::newThumbnailForFile(jpeg, 32, true);
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(thumb->width(), 16u);  // turned upright
    EXPECT_EQ(thumb->height(), 32u);

    // A readable file that is no picture: its byte size is still reported, while the picture
    // queries give 0 or an empty size. An orientation of 0 lies outside the EXIF values 1 to 8, so
    // it can't be taken for a real one.
    const std::string text = write("notes.txt", Data{'h', 'i'});
    EXPECT_EQ(PVImageIO::fileSizeForFile(text), 2u);
    EXPECT_EQ(PVImageIO::imageCountForFile(text), 0u);
    EXPECT_EQ(PVImageIO::imageSizeForFile(text), Size{});
    EXPECT_EQ(PVImageIO::imageOrientationForFile(text), 0);
    EXPECT_EQ(PVImageIO::newImageForFile(""), nullptr);
}

TEST_F(PVImageIOTest, CanLoadFile) {
    const std::string png = write("a.png", pvtest::encodePNG(*pvtest::solidImage(4, 4, pvtest::kRed)));
    const std::string bmp = write("a.bmp", Data{'B', 'M', 0, 0});
    const std::string movie = write("clip.mov", Data{0, 0, 0, 0});
    const std::string pdf = write("a.pdf", pvtest::pdfWithPage(10, 10));
    EXPECT_TRUE(PVImageIO::canLoadFile(png));
    EXPECT_FALSE(PVImageIO::canLoadFile(bmp));
    EXPECT_FALSE(PVImageIO::canLoadFile(movie));
    EXPECT_TRUE(PVImageIO::canLoadFile(pdf));
    // The extension alone is not enough: a .png that does not exist can't be loaded.
    EXPECT_FALSE(PVImageIO::canLoadFile((folder / "missing.png").string()));
}

TEST_F(PVImageIOTest, HostilePathsAndOversizedImages) {
    // Opening a pipe for reading normally blocks until something opens it for writing, which
    // nothing here does. A reader that opened it like a plain file would hang the test instead of
    // failing it.
    const std::string fifo = (folder / "pipe.jpg").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "dir.jpg");
    // A pipe, a directory and a device that never reaches its end: none is a regular file, though
    // two of them carry an image extension.
    for (const std::string& path : {fifo, (folder / "dir.jpg").string(), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        // The peak is reset before the starting value is taken; otherwise an earlier, higher peak
        // could hide what these calls use. Reading /dev/zero to its end would pass the 64 MiB
        // bound below.
        pvtest::resetPeakResident();
        const size_t before = pvtest::peakResidentBytes();
        EXPECT_EQ(PVImageIO::imageSourceForFile(path), nullptr);
        EXPECT_EQ(PVImageIO::newImageForFile(path), nullptr);
        EXPECT_EQ(PVImageIO::imageSizeForFile(path), Size{});
        EXPECT_LT(pvtest::peakResidentBytes() - before, size_t(64) << 20);
    }
    // A picture above 2^26 pixels comes at the largest size that fits, by a scaled decode.
    const std::string big = write("big.jpg", pvtest::withJPEGSize(pvtest::encodeJPEG(*pvtest::solidImage(64, 64, pvtest::kRed)),
                                                                 16384, 16384));
    pvtest::LogCapture log;
    // The declared size is 2^28 pixels, four times the limit. Halving both sides gives 8192 x 8192
    // = 2^26, which meets the limit exactly, so the check below has to allow equality.
    EXPECT_EQ(PVImageIO::imageSizeForFile(big), (Size{16384, 16384}));
    auto image = PVImageIO::newImageForFile(big);
    ASSERT_NE(image, nullptr);
    // The product is taken in 64 bits, because two large 32-bit sides could wrap round to a small
    // number and pass.
    EXPECT_LE(uint64_t(image->width()) * image->height(), PVImageIO::kMaxImagePixels);
    EXPECT_EQ(image->width(), 8192u);  // a half-scale decode
    EXPECT_TRUE(log.contains("the largest size allowed"));
}

TEST_F(PVImageIOTest, EncodingFittingScalingAndCorrection) {
    auto opaque = pvtest::quadrantImage(40, 20);
    const std::string path = (folder / "out.jpg").string();
    EXPECT_TRUE(PVImageIO::saveImage(opaque, path, "public.jpeg", 0.8));
    EXPECT_EQ(PVImageIO::imageSizeForFile(path), (Size{40, 20}));
    // Both failures come back as false: no image to save, and a target whose parent folder does
    // not exist. The folder is not created on the way.
    EXPECT_FALSE(PVImageIO::saveImage(nullptr, path, "public.jpeg", 0.8));
    EXPECT_FALSE(PVImageIO::saveImage(opaque, (folder / "no" / "x.png").string(), "public.png", 1));

    // A half-transparent picture with true becomes a PNG, which can hold alpha; an opaque one with
    // false becomes a JPEG, which cannot.
    Data png = PVImageIO::dataFromImage(pvtest::solidImage(4, 4, {128, 128, 0, 0}), true);
    Data jpeg = PVImageIO::dataFromImage(opaque, false);
    EXPECT_EQ(image::ImageSource::make(png)->type(), "public.png");
    EXPECT_EQ(image::ImageSource::make(jpeg)->type(), "public.jpeg");

    // The smaller of the two side ratios is used, so the shape is kept and the result fits. Here
    // min(800/400, 800/300) = 2 enlarges to 800 x 600; next, min(100/400, 300/300) = 0.25 gives
    // 100 x 75. A zero side gives an empty size, as no ratio exists.
    EXPECT_EQ(PVImageIO::mapSize({400, 300}, {800, 800}), (Size{800, 600}));
    EXPECT_EQ(PVImageIO::mapSize({400, 300}, {100, 300}), (Size{100, 75}));
    EXPECT_EQ(PVImageIO::mapSize({0, 300}, {100, 300}), Size{});

    // A width of 20.5 is rounded up to 21 whole columns. The picture covers half of the last one,
    // so its alpha is about 255 / 2; the tolerance of 10 leaves room for resampling.
    auto scaled = PVImageIO::scaleImage(opaque, {20.5, 10});
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(scaled->width(), 21u);
    EXPECT_EQ(pvtest::pixelAt(*scaled, 2, 2), pvtest::kRed);
    EXPECT_NEAR(pvtest::pixelAt(*scaled, 20, 5)[0], 128, 10);  // the last column is half covered

    auto corrected = PVImageIO::colorCorrectedImage(pvtest::solidImage(2, 2, pvtest::kRed), 1, 1, 1, 0, 1);
    ASSERT_NE(corrected, nullptr);
    // Compared exactly, not nearly, so a change in the order or rounding of the colour arithmetic
    // shows here. Alpha stays at 255.
    EXPECT_EQ(pvtest::pixelAt(*corrected, 1, 1), (Pixel{255, 76, 23, 36}));
}

TEST(PVMediaKinds, AudioAndMovieFiles) {
    // These paths need not exist: the kind is judged from the extension, whatever its case.
    EXPECT_TRUE(PVAudio::isAudioFile("/x/Song.MP3"));
    EXPECT_TRUE(PVAudio::isAudioFile("/x/jam.band"));
    EXPECT_FALSE(PVAudio::isAudioFile("/x/clip.mov"));
    // A file without sound has a duration of 0, not an error, so callers can't tell it from an
    // empty sound by this value.
    EXPECT_EQ(PVAudio::durationOfAudioFile("/etc/hostname"), 0.0);
    pvtest::TemporaryDirectory folder;
    // 2.5 s at 44100 samples a second is 110250 whole samples, so the duration can be compared
    // without a tolerance.
    pvtest::writeWAV(folder / "tone.wav", {.seconds = 2.5, .sampleRate = 44100});
    EXPECT_DOUBLE_EQ(PVAudio::durationOfAudioFile((folder / "tone.wav").string()), 2.5);
    EXPECT_TRUE(PVMovie::isMovieFile("/x/clip.mov"));
    EXPECT_FALSE(PVMovie::isMovieFile("/x/Song.mp3"));
}

TEST_F(PVImageIOTest, URLReaders) {
    // A missing file: the completion runs before the call returns.
    bool called = false;
    // False means that no load was started, yet the completion still runs once with the error. As
    // it runs before the return and on this thread, the local flag needs no lock.
    EXPECT_FALSE(imageWithCompletionQueue(URL::fileURLWithPath((folder / "none.png").string()), nullptr,
                                          [&](auto image, auto error) {
                                              called = true;
                                              EXPECT_EQ(image, nullptr);
                                              ASSERT_NE(error, nullptr);
                                              EXPECT_EQ(error->code(), -43);
                                              EXPECT_EQ(error->domain(), Error::PlatformDomain);
                                              EXPECT_EQ(error->localizedDescription(), "File does not exist");
                                          }));
    EXPECT_TRUE(called);

    const std::string jpeg = write("a.jpg", pvtest::withMetadata(pvtest::encodeJPEG(*pvtest::quadrantImage(64, 32)),
                                                                {.orientation = 8}));
    auto queue = DispatchQueue::makeSerial("test.readers");
    // The other completions may run on another thread, so each result travels through a promise. A
    // promise can be set only once, so a second call of the same completion would throw.
    std::promise<std::pair<std::shared_ptr<const image::Image>, std::shared_ptr<Error>>> full, thumb, broken;
    EXPECT_TRUE(imageWithCompletionQueue(URL::fileURLWithPath(jpeg), queue, [&](auto i, auto e) { full.set_value({i, e}); }));
    // The stored 64 x 32 is turned to 32 x 64 and fitted to 16, which gives 8 x 16. The full image
    // above keeps its stored width of 64, because only the thumbnail is turned.
    EXPECT_TRUE(thumbnailWithMaxSize(URL::fileURLWithPath(jpeg), 16, nullptr, [&](auto i, auto e) { thumb.set_value({i, e}); }));
    // This file exists, so the call returns true although the bytes are no picture. The failure
    // arrives later through the completion, in another error domain than that of a missing file.
    const std::string text = write("b.png", Data{'n', 'o'});
    EXPECT_TRUE(imageWithCompletionQueue(URL::fileURLWithPath(text), queue, [&](auto i, auto e) { broken.set_value({i, e}); }));
    // Each future is waited for before the test ends, because the completions hold references to
    // the local promises.
    auto [image, error] = full.get_future().get();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(image->width(), 64u);
    auto [small, none] = thumb.get_future().get();
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->width(), 8u);  // turned upright, 16 pixels long
    EXPECT_EQ(small->height(), 16u);
    auto [nothing, failure] = broken.get_future().get();
    EXPECT_EQ(nothing, nullptr);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->domain(), "com.velqo.pictorello");
    EXPECT_EQ(failure->localizedDescription(), "Failed to load image");
}
