// Text bitmaps: sizes, row padding and the 4096-pixel cap on both sides; failures that leave no
// buffer; pixels of drawn text (Liberation Sans for Helvetica, through the pinned fonts) with its
// colour, opacity, fill plate and shadows; line breaks that do not change with the scale; several
// threads drawing at once (this suite runs under ThreadSanitizer).
#include <PVCore/render/PVTextBitmap.h>

#include <PVCore/document/PVImageIO.h>

#include <Platform/text/MutableAttributedString.h>
#include <tests/support/LogCapture.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using namespace platform::text;
using platform::Color;
using platform::Size;

namespace {

using Pixel = std::array<int, 4>;  // B, G, R, A as in memory

// Red by default: it puts nothing in the blue and green channels, so tests can read a blue shadow
// or fill from component 0 without the text adding to it.
Attributes attributes(double size, Color color = Color::rgb(1, 0, 0)) {
    return {{FontAttributeName, Font("Helvetica", size)}, {ForegroundColorAttributeName, color}};
}

std::shared_ptr<const AttributedString> text(const std::string& characters, double size = 100,
                                             Color color = Color::rgb(1, 0, 0)) {
    return AttributedString::make(characters, attributes(size, color));
}

// The text itself stays 100 points and red. The offset's height counts upwards, so {0, -200} drops
// the shadow towards higher row numbers, since row 0 of the buffer is the top.
std::shared_ptr<const AttributedString> withShadow(const std::string& characters, Size offset, double blur,
                                                   Color shadowColor = Color::rgb(0, 0, 1)) {
    Shadow shadow;
    shadow.shadowOffset = offset;
    shadow.shadowBlurRadius = blur;
    shadow.shadowColor = shadowColor;
    Attributes shadowed = attributes(100);
    shadowed[ShadowAttributeName] = shadow;
    return AttributedString::make(characters, shadowed);
}

// Nothing here checks the buffer or the bounds, so callers first make sure that the bitmap has
// pixels and keep x and y inside w() and h().
Pixel pixel(const PVTextBitmap& bitmap, long x, long y) {
    // Rows are stepped by rowBytes(), not by w() * 4: a 228-pixel row has 912 bytes of pixels but
    // starts 928 bytes after the one before, and ignoring the padding would skew every row but the
    // first.
    const uint8_t* p = bitmap.buffer() + y * bitmap.rowBytes() + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

void expectPixelNear(const Pixel& actual, const Pixel& expected, int tolerance, const std::string& where) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << where << " component " << i;
}

// Rows [top, bottom) that hold ink, one entry per run of inked rows; columns [left, right) of the
// pixels above half coverage in them.
struct InkBox {
    long left, top, right, bottom;
};

// Scans from the top and looks at alpha alone, so the colour doesn't matter, but a shadow or plate
// of more than half opacity counts as ink too. An empty bitmap gives an empty list. A blank row
// ends a run even within a glyph: a lone "i" gives one entry for its dot and one for its body.
std::vector<InkBox> inkedLines(const PVTextBitmap& bitmap) {
    std::vector<InkBox> lines;
    bool inLine = false;
    for (long y = 0; y < bitmap.h(); ++y) {
        long left = -1, right = -1;
        for (long x = 0; x < bitmap.w(); ++x)
            if (pixel(bitmap, x, y)[3] > 127) {
                if (left < 0) left = x;
                right = x + 1;
            }
        if (left < 0) {
            inLine = false;
            continue;
        }
        // The first inked row after a blank one opens a box of a single row. The reference below
        // is taken only after this push, because growing the vector would invalidate an earlier
        // one.
        if (!inLine) lines.push_back({left, y, right, y + 1});
        InkBox& box = lines.back();
        // Widens the box to the outermost columns seen so far and moves its bottom to one past
        // this row. Rows 70 to 72 with ink from column 66, 65 and 67 end up with left 65, top 70
        // and bottom 73.
        box = {std::min(box.left, left), box.top, std::max(box.right, right), y + 1};
        inLine = true;
    }
    return lines;
}

TEST(PVTextBitmap, SizesRowsAndTheScaleCap) {
    struct Case {
        double width, scale;
        // Both widths include the 64-point inset on each side: 100 + 2 * 64 = 228. The expected
        // scale is the one left after the cap, which can be lower than the one asked for.
        double logicalWidth, physicalWidth, expectedScale;
        long rowBytes;
    };
    const Case cases[] = {
        {100, 1, 228, 228, 1, 928},                          // 912 rounded up to a multiple of 32
        {1000, 4, 1128, 4096, 4096.0 / 1128, 16384},         // 3.631: the width is capped at 4096
        {300, 1, 428, 428, 1, 1728},
    };
    for (const Case& c : cases) {
        auto bitmap = PVTextBitmap::textBitmapWithAttributedString(text("Title", 24), c.width, 1, c.scale, 64, {});
        ASSERT_TRUE(bitmap->image()) << c.width;
        EXPECT_EQ(bitmap->logicalWidth(), c.logicalWidth);
        EXPECT_EQ(bitmap->physicalWidth(), c.physicalWidth);
        EXPECT_EQ(bitmap->w(), long(c.physicalWidth));
        EXPECT_DOUBLE_EQ(bitmap->scale(), c.expectedScale);
        EXPECT_EQ(bitmap->rowBytes(), c.rowBytes);
        // The height follows the lowered scale, not the requested one, and a fraction of a row is
        // rounded up so that the last row isn't cut off.
        EXPECT_EQ(bitmap->physicalHeight(), std::ceil(bitmap->logicalHeight() * bitmap->scale()));
        EXPECT_EQ(bitmap->size(), size_t(bitmap->rowBytes() * bitmap->h()));
        EXPECT_EQ(bitmap->image()->width(), size_t(bitmap->w()));
        EXPECT_EQ(bitmap->image()->format(), platform::image::PixelFormat::BGRA);
    }
    // The bitmap takes the layout width; the natural size takes the width the text uses: ten
    // characters of 10-point Courier (Liberation Mono, 0.6 em each) are 60 points.
    auto ten = AttributedString::make("MMMMMMMMMM", {{FontAttributeName, Font("Courier", 10)}});
    EXPECT_EQ(PVTextBitmap::textBitmapWithAttributedString(ten, 300, 1, 1, 64, {})->w(), 428);
    // 60 points of text plus the two insets of 64 make 188, against 300 + 128 = 428 for the bitmap
    // above.
    EXPECT_NEAR(PVTextBitmap::naturalSizeForAttributedString(ten, 300, 64).width, 188, 0.1);
}

TEST(PVTextBitmap, TallTextLowersTheScaleForItsHeightToo) {
    std::string lines;
    for (int i = 0; i < 5000; ++i) lines += "line " + std::to_string(i) + "\n";
    // The width, 200 + 128 = 328, is far below the cap, so only the height can force the scale
    // down here.
    auto bitmap = PVTextBitmap::textBitmapWithAttributedString(text(lines, 12), 200, 1, 1, 64, {});
    ASSERT_TRUE(bitmap->image());
    EXPECT_LE(bitmap->h(), 4096);
    // The lower bound shows that the scale drops just as far as the cap demands and no further.
    EXPECT_GE(bitmap->h(), 4095);
    // At 12 points or more a line, 5000 lines take at least 60000 points, and 4096 / 60000 is
    // about 0.068.
    EXPECT_LT(bitmap->scale(), 0.1);
    // 64 MiB is exactly 4096 * 4096 pixels of 4 bytes, the most that two capped sides can need.
    EXPECT_LE(bitmap->size(), size_t(64) << 20);
}

TEST(PVTextBitmap, FailuresAreLoggedAndLeaveNoBuffer) {
    struct Case {
        double width, scale;
        const char* step;
    };
    // Each row names the step expected in the log. A width that isn't finite already stops the
    // layout; -1000 gets past it, but with the insets added the bitmap would be -872 wide. A scale
    // of NaN or 0 leaves the layout alone and fails once pixels are needed.
    const Case cases[] = {
        {std::nan(""), 1, "CreateTextView"},
        {INFINITY, 1, "CreateTextView"},
        {-1000, 1, "CGBitmapContextCreate"},  // narrower than no inset
        {100, std::nan(""), "CGBitmapContextCreate"},
        {100, 0, "CGBitmapContextCreate"},
    };
    for (const Case& c : cases) {
        // Has to exist before the call below, which does the logging, and is made anew for each
        // case.
        pvtest::LogCapture log;
        // A failure still returns an object, not null, so the accessors below can be called on it
        // and report the missing buffer themselves.
        auto bitmap = PVTextBitmap::textBitmapWithAttributedString(text("Title"), c.width, 1, c.scale, 64, {});
        EXPECT_TRUE(log.contains("-108")) << c.step;
        EXPECT_TRUE(log.contains(c.step)) << c.step;
        EXPECT_EQ(bitmap->buffer(), nullptr);
        EXPECT_EQ(bitmap->image(), nullptr);
        EXPECT_FALSE(bitmap->savePNG("/tmp/never-written.png"));
    }
    EXPECT_EQ(PVTextBitmap::naturalSizeForAttributedString(text("Title"), std::nan(""), 64), Size{});
}

TEST(PVTextBitmap, TheBufferLivesWhileRetainedAndImagesKeepTheirPixels) {
    auto bitmap = PVTextBitmap::textBitmapWithString(std::string("Title"), 200, 1, 1, 64, {});
    // A new bitmap holds one count of its own. The test adds a second, then drops both, so the
    // second release is the one that takes the buffer away.
    EXPECT_EQ(bitmap->bufferRetainCount(), 1u);
    const uint8_t* buffer = bitmap->retainBuffer();
    EXPECT_EQ(buffer, bitmap->buffer());
    EXPECT_EQ(bitmap->bufferRetainCount(), 2u);
    bitmap->releaseBuffer();
    EXPECT_EQ(bitmap->buffer(), buffer);
    // Taken while the buffer still exists; after the last release image() returns null.
    auto image = bitmap->image();
    bitmap->releaseBuffer();
    EXPECT_EQ(bitmap->buffer(), nullptr);
    EXPECT_EQ(bitmap->image(), nullptr);
    EXPECT_EQ(image->pixels(), buffer);  // the image handed out keeps the pixels
    EXPECT_TRUE(image->hasTransparency());
}

// The left stem of a 100-point "H": the middle of the first run of fully covered pixels in the row
// at half the ink's height.
std::pair<long, long> stemOfH(const PVTextBitmap& bitmap) {
    std::vector<InkBox> lines = inkedLines(bitmap);
    // A non-fatal check, since ASSERT_ macros only work in functions returning void. The early
    // return below then keeps lines[0] from being read on an empty list.
    EXPECT_EQ(lines.size(), 1u);
    if (lines.empty()) return {0, 0};
    const long y = (lines[0].top + lines[0].bottom) / 2;
    long x = lines[0].left;
    long end = x;
    while (end < bitmap.w() && pixel(bitmap, end, y)[3] > 127) ++end;
    return {(x + end) / 2, y};
}

TEST(PVTextBitmap, DrawsTheTextInItsColourAndOpacityInsideTheMargin) {
    auto red = PVTextBitmap::textBitmapWithAttributedString(text("H"), 200, 1, 1, 64, {});
    ASSERT_TRUE(red->image());
    // The point found here is reused for the bitmaps below: the same letter, font, width and scale
    // put the stem in the same place.
    auto [x, y] = stemOfH(*red);
    expectPixelNear(pixel(*red, x, y), {0, 0, 255, 255}, 2, "stem");
    // At scale 1 the margin is 64 pixels, so in this 328-pixel-wide bitmap columns 0 to 63 and 264
    // to 327 must be empty. The comparison is exact, so even a faint antialiased edge there
    // counts.
    long marked = 0;
    for (long row = 0; row < red->h(); ++row)
        for (long column = 0; column < red->w(); ++column)
            if ((row < 64 || row >= red->h() - 64 || column < 64 || column >= red->w() - 64) &&
                pixel(*red, column, row) != Pixel{0, 0, 0, 0})
                ++marked;
    EXPECT_EQ(marked, 0);

    auto half = PVTextBitmap::textBitmapWithAttributedString(text("H"), 200, 0.5, 1, 64, {});
    // Colours are stored premultiplied: at opacity 0.5 red falls to 128 along with alpha instead
    // of staying at 255.
    expectPixelNear(pixel(*half, x, y), {0, 0, 128, 128}, 2, "stem at opacity 0.5");
    auto none = PVTextBitmap::textBitmapWithAttributedString(text("H"), 200, 0, 1, 64, {});
    expectPixelNear(pixel(*none, x, y), {0, 0, 0, 0}, 0, "stem at opacity 0");

    // The font-and-colour variant draws the same.
    auto plain = PVTextBitmap::textBitmapWithString(std::string("H"), Font("Helvetica", 100), Color::rgb(1, 0, 0), 200,
                                                    1, 1, 64, {});
    expectPixelNear(pixel(*plain, x, y), {0, 0, 255, 255}, 2, "stem of the font-and-colour variant");
}

TEST(PVTextBitmap, TheFillPlateLeavesTheMarginClearAtEveryScale) {
    for (double scale : {1.0, 2.0}) {
        // A space gives the layout a line height but no ink, so every pixel read below is either
        // plate or margin.
        auto bitmap = PVTextBitmap::textBitmapWithAttributedString(text(" "), 200, 1, scale, 64,
                                                                   Color::rgb(0, 0, 1, 0.5));
        ASSERT_TRUE(bitmap->image());
        // The margin is in points and grows with the scale. At scale 2 the bitmap is 656 pixels
        // wide and the plate covers columns 128 to 527, so 127 and 528 must be clear.
        const long margin = long(64 * scale);
        // Blue at alpha 0.5, premultiplied, in B, G, R, A order.
        const Pixel fill{128, 0, 0, 128};
        for (long y : {margin, bitmap->h() / 2, bitmap->h() - margin - 1}) {
            expectPixelNear(pixel(*bitmap, margin - 1, y), {0, 0, 0, 0}, 0, "left of the plate");
            expectPixelNear(pixel(*bitmap, margin, y), fill, 1, "plate's left edge");
            expectPixelNear(pixel(*bitmap, bitmap->w() - margin - 1, y), fill, 1, "plate's right edge");
            expectPixelNear(pixel(*bitmap, bitmap->w() - margin, y), {0, 0, 0, 0}, 0, "right of the plate");
        }
        expectPixelNear(pixel(*bitmap, bitmap->w() / 2, margin - 1), {0, 0, 0, 0}, 0, "above the plate");
        expectPixelNear(pixel(*bitmap, bitmap->w() / 2, bitmap->h() - margin), {0, 0, 0, 0}, 0, "below the plate");
    }
}

TEST(PVTextBitmap, ShadowsAreOffsetInDevicePixelsUpwardsForPositiveHeights) {
    for (double scale : {1.0, 2.0}) {
        auto plain = PVTextBitmap::textBitmapWithAttributedString(text("H"), 200, 1, scale, 64, {});
        auto shadowed =
            PVTextBitmap::textBitmapWithAttributedString(withShadow("H", {10, -10}, 0), 200, 1, scale, 64, {});
        ASSERT_TRUE(shadowed->image());
        // Where the text leaves the pixel uncovered, the blue shadow is the text's coverage 10 pixels
        // up and to the left: a copy 10 pixels right and 10 down, at every scale.
        long shadowPixels = 0, wrong = 0;
        // Starts at 10 so that x - 10 and y - 10 never go below zero.
        for (long y = 10; y < plain->h(); ++y)
            for (long x = 10; x < plain->w(); ++x) {
                // Text is painted over its shadow, so a pixel with any text coverage says nothing
                // clear about the shadow and is left out.
                if (pixel(*plain, x, y)[3] != 0) continue;
                const int expected = pixel(*plain, x - 10, y - 10)[3];
                if (expected > 0) ++shadowPixels;
                if (std::abs(pixel(*shadowed, x, y)[0] - expected) > 2) ++wrong;
            }
        // Without this count the check below would also pass if no shadow pixel had been compared
        // at all.
        EXPECT_GT(shadowPixels, 500) << scale;
        EXPECT_EQ(wrong, 0) << scale;
    }
}

TEST(PVTextBitmap, OnlyTheRunsWithAShadowCastIt) {
    // Adds up the blue channel, which the red text leaves at 0, so the sum measures the shadow
    // alone.
    const auto shadowSum = [](const std::shared_ptr<const AttributedString>& string) {
        auto bitmap = PVTextBitmap::textBitmapWithAttributedString(string, 300, 1, 1, 64, {});
        double sum = 0;
        for (long y = 0; y < bitmap->h(); ++y)
            for (long x = 0; x < bitmap->w(); ++x) sum += pixel(*bitmap, x, y)[0];
        return sum;
    };
    // Both letters in one colour, the second one shadowed: half the shadow of both shadowed.
    auto mixed = MutableAttributedString::makeWithAttributedString(*text("H"));
    mixed->appendAttributedString(*withShadow("H", {0, -150}, 0));
    const double both = shadowSum(withShadow("HH", {0, -150}, 0));
    // If no shadow were drawn, both sums would be 0 and the comparison below would pass with
    // nothing shown.
    EXPECT_GT(both, 0);
    // Both letters stand on one baseline, so any rows of shadow lost past the bottom edge are lost
    // equally and the ratio of one half holds.
    EXPECT_NEAR(shadowSum(mixed->copy()), both / 2, both * 0.02);
}

TEST(PVTextBitmap, BlurSpreadsTheShadowAndKeepsItsAlpha) {
    // The shadow falls 200 pixels below the text, clear of it, onto empty lines.
    const auto alphaSum = [](const PVTextBitmap& bitmap, int channel, long fromRow) {
        double sum = 0;
        for (long y = fromRow; y < bitmap.h(); ++y)
            for (long x = 0; x < bitmap.w(); ++x) sum += pixel(bitmap, x, y)[channel];
        return sum;
    };
    // The empty lines only add height, giving the shadow rows to fall on inside the bitmap.
    auto plain = PVTextBitmap::textBitmapWithAttributedString(text("H\n\n\n"), 200, 1, 1, 64, {});
    auto sharp = PVTextBitmap::textBitmapWithAttributedString(withShadow("H\n\n\n", {0, -200}, 0), 200, 1, 1, 64, {});
    auto blurred =
        PVTextBitmap::textBitmapWithAttributedString(withShadow("H\n\n\n", {0, -200}, 8), 200, 1, 1, 64, {});
    // The shadow is opaque blue, so its blue values should add up to the text's alpha values. From
    // here on this local hides the text() helper for the rest of the test.
    const double text = alphaSum(*plain, 3, 0);
    EXPECT_NEAR(alphaSum(*sharp, 0, 0), text, text * 0.01);
    // Looser than for the sharp shadow, as a blur spreads into many faint values that are each
    // rounded to a whole number.
    EXPECT_NEAR(alphaSum(*blurred, 0, 0), text, text * 0.05);
    // Blurred, the shadow reaches rows the sharp one leaves empty.
    std::vector<InkBox> glyph = inkedLines(*plain);
    ASSERT_EQ(glyph.size(), 1u);
    // The box's bottom is exclusive and ignores rows of half coverage or less, so two more rows
    // are added to get clear of the sharp shadow's soft edge.
    const long belowSharp = glyph[0].bottom + 200 + 2;
    // Four columns in from the ink's left edge lies within the left stem of the H, so this column
    // runs straight down through its shadow.
    const long stem = glyph[0].left + 4;
    EXPECT_EQ(pixel(*sharp, stem, belowSharp)[0], 0);
    EXPECT_GT(pixel(*blurred, stem, belowSharp)[0], 0);
}

TEST(PVTextBitmap, LinesBreakAlikeAtEveryScale) {
    const auto title = text("Three lines of a title that wraps at the layout width", 40);
    auto one = PVTextBitmap::textBitmapWithAttributedString(title, 420, 1, 1, 64, {});
    // (420 + 128) * 3 = 1644 pixels stays under the cap, so the scale really is 3 and the factor
    // below holds.
    auto three = PVTextBitmap::textBitmapWithAttributedString(title, 420, 1, 3, 64, {});
    std::vector<InkBox> small = inkedLines(*one), large = inkedLines(*three);
    // Fatal, because the loop below indexes three boxes in both lists.
    ASSERT_EQ(small.size(), 3u);
    ASSERT_EQ(large.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // The tolerance is in pixels of the large bitmap: a left edge at 66 in the small one must
        // be at 196 to 200 here.
        EXPECT_NEAR(large[i].left, 3 * small[i].left, 2) << i;
        EXPECT_NEAR(large[i].right, 3 * small[i].right, 2) << i;
        EXPECT_NEAR(large[i].top, 3 * small[i].top, 2) << i;
        EXPECT_NEAR(large[i].bottom, 3 * small[i].bottom, 2) << i;
    }
}

TEST(PVTextBitmap, ThreadsDrawAtOnceAndAlike) {
    const auto title = text("Threads lay out\nside by side", 48);
    auto reference = PVTextBitmap::textBitmapWithAttributedString(title, 800, 1, 1.5, 64, {});
    ASSERT_TRUE(reference->image());
    // Copied out so that the threads compare against memory that nothing writes to any more. At
    // 1.5 a row is 928 * 1.5 = 1392 pixels or 5568 bytes, already a multiple of 32, so there are
    // no padding bytes in the comparison.
    const std::vector<uint8_t> expected(reference->buffer(), reference->buffer() + reference->size());
    std::vector<std::thread> threads;
    // Each thread counts in a slot of its own and the array is read only after all joins, so the
    // test itself adds no data race for ThreadSanitizer to report.
    std::array<int, 4> different{};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                auto bitmap = PVTextBitmap::textBitmapWithAttributedString(title, 800, 1, 1.5, 64, {});
                if (!bitmap->buffer() ||
                    !std::equal(expected.begin(), expected.end(), bitmap->buffer(), bitmap->buffer() + bitmap->size()))
                    ++different[t];
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(different, (std::array<int, 4>{}));
}

TEST(PVTextBitmap, TakesRTFAndRTFDAndWritesPNG) {
    // RTF gives font sizes in half points, so \fs200 is the 100 points used for the string below.
    const std::string rtf = "{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}\\f0\\fs200 H}";
    auto fromRTF = PVTextBitmap::textBitmapWithRTF(platform::Data(rtf.begin(), rtf.end()), 200, 1, 1, 64, {});
    auto fromString = PVTextBitmap::textBitmapWithAttributedString(
        AttributedString::make("H", {{FontAttributeName, Font("Helvetica", 100)}}), 200, 1, 1, 64, {});
    ASSERT_TRUE(fromRTF->image());
    EXPECT_EQ(fromRTF->h(), fromString->h());
    // The strings differ in how they state colour, but the stem is found from alpha alone, so only
    // the layout is compared.
    EXPECT_EQ(stemOfH(*fromRTF), stemOfH(*fromString));
    // The same plain RTF bytes go through the RTFD entry point, which has to accept them as well.
    auto fromRTFD = PVTextBitmap::textBitmapWithRTFD(platform::Data(rtf.begin(), rtf.end()), 200, 1, 1, 64, {});
    EXPECT_EQ(fromRTFD->h(), fromString->h());
    EXPECT_EQ(PVTextBitmap::naturalSizeForRTFD(platform::Data(rtf.begin(), rtf.end()), 200, 64),
              PVTextBitmap::naturalSizeForAttributedString(text("H"), 200, 64));

    pvtest::TemporaryDirectory folder;
    const std::string path = (folder / "title.png").string();
    ASSERT_TRUE(fromRTF->savePNG(path));
    // The file has the bitmap's size in pixels, not its logical size.
    EXPECT_EQ(PVImageIO::imageSizeForFile(path), (Size{double(fromRTF->w()), double(fromRTF->h())}));
    EXPECT_FALSE(fromRTF->savePNG(std::nullopt));
}

}  // namespace
