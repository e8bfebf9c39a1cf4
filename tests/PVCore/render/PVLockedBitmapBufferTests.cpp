// PVLockedBitmapBuffer: the strip tables, refusals before allocation, what each render puts into
// the strips (B, G, R, A bytes), margins, and a memory lock the system refuses.
#include <PVCore/render/PVLockedBitmapBuffer.h>

#include <Platform/image/ImageSource.h>
#include <Platform/pdf/PDFDocument.h>
#include <tests/support/ImageFixtures.h>
#include <tests/support/LogCapture.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

using platform::image::ImageSource;
using Bytes = std::array<uint8_t, 4>;

namespace {

// B, G, R, A of the picture's pixel (x, y), across strips.
Bytes pixel(const PVLockedBitmapBuffer& buffer, uint64_t x, uint64_t y) {
    const unsigned long k = (unsigned long)(x / PVLockedBitmapBuffer::kStripWidth);
    const uint8_t* p = buffer.bufferPointerAtIndex(k) + y * buffer.bufferRowBytesAtIndex(k) +
                       (x % PVLockedBitmapBuffer::kStripWidth) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// The B, G, R, A bytes of an A, R, G, B fixture pixel.
Bytes bgra(const pvtest::Pixel& argb) { return {argb[3], argb[2], argb[1], argb[0]}; }

const Bytes kClear{0, 0, 0, 0};

}  // namespace

TEST(PVLockedBitmapBuffer, StripsAreAtMost4096PixelsWithRowsRoundedTo32Bytes) {
    struct Case {
        uint64_t width;
        unsigned long strips;
        uint64_t lastWidth, lastRowBytes;
    };
    const Case cases[] = {{100, 1, 100, 416}, {4096, 1, 4096, 16384}, {4097, 2, 1, 32}, {131072, 32, 4096, 16384}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        auto buffer = PVLockedBitmapBuffer::bitmapBufferWithWidth(c.width, 3, nullptr);
        EXPECT_EQ(buffer->bufferCount(), 0u) << "no memory before allocation";
        ASSERT_EQ(buffer->allocateBitmapBuffers(), 0);
        ASSERT_EQ(buffer->bufferCount(), c.strips);
        for (unsigned long k = 0; k + 1 < c.strips; ++k) {
            EXPECT_EQ(buffer->bufferWidthAtIndex(k), 4096u);
            EXPECT_EQ(buffer->bufferRowBytesAtIndex(k), 16384u);
        }
        EXPECT_EQ(buffer->bufferWidthAtIndex(c.strips - 1), c.lastWidth);
        EXPECT_EQ(buffer->bufferRowBytesAtIndex(c.strips - 1), c.lastRowBytes);
        EXPECT_EQ(buffer->bufferHeightAtIndex(0), 3u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer->bufferPointerAtIndex(0)) % 4096, 0u) << "page-aligned";
        EXPECT_EQ(pixel(*buffer, c.width - 1, 2), kClear) << "zero-filled";
        EXPECT_EQ(buffer->disposeBitmapBuffers(), 0);
        EXPECT_EQ(buffer->bufferCount(), 0u);
    }
}

TEST(PVLockedBitmapBuffer, SizesTheStripsCannotHoldAreRefusedBeforeAllocating) {
    pvtest::LogCapture log;
    for (uint64_t width : {uint64_t(131073), uint64_t(1) << 62}) {
        auto buffer = PVLockedBitmapBuffer::bitmapBufferWithWidth(width, 1, nullptr);
        EXPECT_EQ(buffer->allocateBitmapBuffers(), kPVRenderParameterError);
        EXPECT_EQ(buffer->bufferCount(), 0u);
    }
    auto tall = PVLockedBitmapBuffer::bitmapBufferWithWidth(4096, uint64_t(1) << 60, nullptr);
    EXPECT_EQ(tall->allocateBitmapBuffers(), kPVRenderParameterError) << "row bytes x height overflows";
    auto wide = PVLockedBitmapBuffer::bitmapBufferWithWidth(131073, 2, nullptr);
    EXPECT_EQ(wide->renderImage(*pvtest::solidImage(4, 4, pvtest::kRed), 0, false), kPVRenderParameterError);
    EXPECT_TRUE(log.contains("refused"));
}

TEST(PVLockedBitmapBuffer, ADecodedImageFillsTheBitmapInsideTheMargin) {
    // 5000 pixels wide: two strips, the picture copied across from the temporary block.
    for (uint64_t width : {uint64_t(40), uint64_t(5000)}) {
        SCOPED_TRACE(width);
        auto buffer = PVLockedBitmapBuffer::bitmapBufferWithWidth(width, 20, nullptr);
        ASSERT_EQ(buffer->renderImage(*pvtest::quadrantImage(size_t(width) - 2, 18), 1, false), 0);
        EXPECT_EQ(pixel(*buffer, 0, 0), kClear);
        EXPECT_EQ(pixel(*buffer, width - 1, 19), kClear);
        EXPECT_EQ(pixel(*buffer, width / 2, 0), kClear) << "top border";
        EXPECT_EQ(pixel(*buffer, 1, 1), bgra(pvtest::kRed)) << "row 0 is the top of the picture";
        EXPECT_EQ(pixel(*buffer, width - 2, 1), bgra(pvtest::kGreen));
        EXPECT_EQ(pixel(*buffer, 1, 18), bgra(pvtest::kBlue));
        EXPECT_EQ(pixel(*buffer, width - 2, 18), bgra(pvtest::kWhite));
    }
}

TEST(PVLockedBitmapBuffer, AnImageSourceDecodesAtTheDrawnSize) {
    const platform::Data png = pvtest::encodePNG(*pvtest::quadrantImage(64, 32));
    auto source = ImageSource::make(png);
    // At its own size the picture is exact.
    auto same = PVLockedBitmapBuffer::bitmapBufferWithWidth(64, 32, nullptr);
    ASSERT_EQ(same->renderImage(*source, 0, 0, false), 0);
    EXPECT_EQ(pixel(*same, 31, 15), bgra(pvtest::kRed));
    EXPECT_EQ(pixel(*same, 32, 16), bgra(pvtest::kWhite));
    // Halved with the high-quality filter: each quadrant keeps its colour away from the seams.
    auto half = PVLockedBitmapBuffer::bitmapBufferWithWidth(32, 16, nullptr);
    ASSERT_EQ(half->renderImage(*source, 0, 0, true), 0);
    EXPECT_EQ(pixel(*half, 2, 2), bgra(pvtest::kRed));
    EXPECT_EQ(pixel(*half, 29, 13), bgra(pvtest::kWhite));
    pvtest::LogCapture log;
    EXPECT_NE(half->renderImage(*source, 5, 0, true), 0) << "no such frame";
    EXPECT_TRUE(log.contains("renderImage"));
}

TEST(PVLockedBitmapBuffer, APDFPageSitsOnTheMarginFromTheBottomLeft) {
    auto document = platform::pdf::PDFDocument::make(pvtest::pdfWithPage(20, 10));
    ASSERT_NE(document, nullptr);
    // 20 x 10 points at 2 pixels a point inside a 1-pixel margin, in a bitmap 4 rows taller.
    auto buffer = PVLockedBitmapBuffer::bitmapBufferWithWidth(42, 26, nullptr);
    ASSERT_EQ(buffer->renderPDF(*document, 1, 2), 0);
    const Bytes red{0, 0, 255, 255};
    EXPECT_EQ(pixel(*buffer, 1, 24), red) << "bottom-left corner of the page";
    EXPECT_EQ(pixel(*buffer, 40, 5), red) << "top-right corner of the page";
    EXPECT_EQ(pixel(*buffer, 20, 4), kClear) << "above the page";
    EXPECT_EQ(pixel(*buffer, 0, 24), kClear);
    EXPECT_EQ(pixel(*buffer, 20, 25), kClear);
}

// With the lock limit at 0 (and no privilege to pass it) every strip's lock is refused: the buffer
// is rendered all the same and the refusal logged.
TEST(PVLockedBitmapBuffer, ARefusedMemoryLockIsNoFailure) {
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(channel[0]);
        const rlimit none{0, 0};
        char result = 'x';
        static char page[4096];
        // Sanitizers answer every lock with success: then it cannot be made to fail here.
        if (::setrlimit(RLIMIT_MEMLOCK, &none) == 0 && (::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0)) &&
            ::mlock(page, sizeof page) != 0) {
            pvtest::LogCapture log;
            auto buffer = PVLockedBitmapBuffer::bitmapBufferWithWidth(5000, 64, nullptr);
            const bool rendered = buffer->renderImage(*pvtest::solidImage(5000, 64, pvtest::kBlue), 0, false) == 0 &&
                                  pixel(*buffer, 4999, 63) == bgra(pvtest::kBlue);
            result = rendered && log.count("mlock") == 2 ? 'y' : 'n';
        }
        (void)!::write(channel[1], &result, 1);
        ::_exit(0);
    }
    ::close(channel[1]);
    char result = 0;
    const ssize_t got = ::read(channel[0], &result, 1);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(got, 1);
    if (result == 'x') GTEST_SKIP() << "memory locks cannot be made to fail here";
    EXPECT_EQ(result, 'y');
}
