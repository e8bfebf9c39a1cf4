// PDFDocument: page count and boxes, rendering scaled and translated in both orders without paper,
// and unreadable input refused.
#include <Platform/pdf/PDFDocument.h>

#include <tests/support/ImageFixtures.h>
#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <vector>

using namespace platform;
using platform::image::PixelFormat;
using platform::pdf::PDFDocument;

TEST(PDFDocument, PagesAndBoxes) {
    auto document = PDFDocument::make(pvtest::pdfWithPage(612, 792, 3));
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->pageCount(), 3u);
    EXPECT_EQ(document->pageSize(0), (Size{612, 792}));
    // Pages count from 0, so index 3 is one past the last of three and yields no size instead of a
    // clamped one.
    EXPECT_FALSE(document->pageSize(3).has_value());

    pvtest::LogCapture log;
    // A valid header with nothing usable behind it is refused just as empty data is: both give
    // null.
    EXPECT_EQ(PDFDocument::make(Data{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', 'x'}), nullptr);
    EXPECT_EQ(PDFDocument::make(Data{}), nullptr);
    EXPECT_TRUE(log.contains("PDF not opened"));
}

TEST(PDFDocument, RendersScaledAndTranslatedWithoutPaper) {
    auto document = PDFDocument::make(pvtest::pdfWithPage(10, 10));
    ASSERT_NE(document, nullptr);
    for (PixelFormat format : {PixelFormat::BGRA, PixelFormat::ARGB}) {
        // The filler 0x77 makes untouched memory visible: an alpha of 0 outside the page proves
        // that rendering cleared the buffer as well as drawing into it.
        std::vector<uint8_t> memory(40 * 40 * 4, 0x77);
        // The 10-point page at 2 pixels a point, 10 pixels in: red from 10 to 30, transparent around.
        ASSERT_TRUE(document->renderPage(0, memory.data(), 40, 40, 160, format, 2, 10, 10));
        auto at = [&](size_t x, size_t y) { return &memory[(y * 40 + x) * 4]; };
        // The names give the byte order in memory: in BGRA red is byte 2 and alpha byte 3, in ARGB
        // red is byte 1 and alpha byte 0.
        const int red = format == PixelFormat::BGRA ? 2 : 1, alpha = format == PixelFormat::BGRA ? 3 : 0;
        EXPECT_EQ(at(20, 20)[red], 255);
        EXPECT_EQ(at(20, 20)[alpha], 255);
        EXPECT_EQ(at(5, 5)[alpha], 0);
        EXPECT_EQ(at(35, 35)[alpha], 0);
        // The edges are half open. The page covers 10 + 10 * 2 = 30 pixels at its far end, so
        // pixel 10 is painted and pixel 30 is not.
        EXPECT_EQ(at(10, 10)[alpha], 255);
        EXPECT_EQ(at(30, 30)[alpha], 0);
    }
    std::vector<uint8_t> memory(16);
    EXPECT_FALSE(document->renderPage(1, memory.data(), 2, 2, 8, PixelFormat::BGRA, 1));
    // A row of 2 pixels needs 2 * 4 = 8 bytes, so a stride of 7 is refused; the call before it
    // fails because the document has one page.
    EXPECT_FALSE(document->renderPage(0, memory.data(), 2, 2, 7, PixelFormat::BGRA, 1));
}
