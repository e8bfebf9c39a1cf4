// Text layout on Pango: line heights in points at 72 dpi, paragraphs and their spacing, wrapping
// and alignment in the container, kerning, what empty text and no text take, and the largest size.
#include <Platform/text/LayoutManager.h>

#include <Platform/text/MutableAttributedString.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace platform::text;
using platform::Rect;
using platform::Size;

namespace {

std::shared_ptr<AttributedString> text(const std::string& characters, double size = 100,
                                       const ParagraphStyle& style = {}, const char* font = "Helvetica") {
    return AttributedString::make(characters, {{FontAttributeName, Font(font, size)}, {ParagraphStyleAttributeName, style}});
}

Rect used(const std::shared_ptr<const AttributedString>& string, double width = LayoutManager::kUnlimitedSize) {
    LayoutManager layoutManager;
    layoutManager.setTextContainerSize(Size{width, LayoutManager::kUnlimitedSize});
    layoutManager.setTextStorage(string);
    return layoutManager.usedRectForTextContainer();
}

TEST(LayoutManager, LinesAreMeasuredInPointsAt72Dpi) {
    // Liberation Sans (for Helvetica): ascent 0.905 + descent 0.212 em; at 96 dpi it would be ~149.
    const double line = used(text("H")).size.height;
    EXPECT_GE(line, 110);
    EXPECT_LE(line, 116);
    // A monospaced face: ten characters of 10 points are 10 × 0.6 em wide.
    EXPECT_NEAR(used(text("MMMMMMMMMM", 10, {}, "Courier")).size.width, 60, 0.1);

    EXPECT_NEAR(used(text("A\nB")).size.height, 2 * line, 0.01);
    EXPECT_NEAR(used(text("A\r\nB\rC")).size.height, 3 * line, 0.01);
    EXPECT_NEAR(used(text("A\n")).size.height, 2 * line, 0.01);  // the empty line after a final line feed counts
    // Empty text takes one line of the default font, Helvetica 12; no text takes nothing.
    EXPECT_NEAR(used(AttributedString::make("")).size.height, used(text("x", 12)).size.height, 0.01);
    EXPECT_EQ(used(nullptr), Rect{});
}

TEST(LayoutManager, FontSizesPastTheLargestAreLaidOutAtIt) {
    // A damaged document's 1e78-point font: laid out at 10000 points, a line of 10000 x 1.117 em
    // (under the address sanitizer the font engine's refusal of the huge size shows as a leak).
    const Rect largest = used(text("H", 10000));
    EXPECT_NEAR(largest.size.height, 11170, 60);
    EXPECT_EQ(used(text("H", 1e78)), largest);
    EXPECT_EQ(used(text("H", 1e6)), largest);
}

TEST(LayoutManager, SpacingGoesBetweenLinesAndParagraphs) {
    const double line = used(text("H")).size.height;
    ParagraphStyle spaced;
    spaced.lineSpacing = 10;
    spaced.paragraphSpacing = 7;
    spaced.paragraphSpacingBefore = 3;
    // Two wrapped lines and a second paragraph: gaps of 10, then 10 + 7 + 3; nothing after the last.
    const Rect rect = used(text("HH HH\nHH", 100, spaced), 200);
    EXPECT_NEAR(rect.size.height, 3 * line + 10 + 20, 0.01);

    ParagraphStyle tall;
    tall.minimumLineHeight = 200;
    EXPECT_NEAR(used(text("H", 100, tall)).size.height, 200, 0.01);
    ParagraphStyle doubled;
    doubled.lineHeightMultiple = 2;
    EXPECT_NEAR(used(text("H", 100, doubled)).size.height, 2 * line, 0.01);
    ParagraphStyle capped = doubled;
    capped.maximumLineHeight = 150;
    EXPECT_NEAR(used(text("H", 100, capped)).size.height, 150, 0.01);
}

TEST(LayoutManager, WrapsInTheContainerAndAlignsInIt) {
    const Rect one = used(text("HH HH HH", 50));
    const Rect wrapped = used(text("HH HH HH", 50), one.size.width / 2);
    EXPECT_NEAR(wrapped.size.height, 3 * one.size.height, 0.01);
    EXPECT_LT(wrapped.size.width, one.size.width / 2);
    // A width of 0 or below, or not a number, wraps nothing.
    for (double none : {0.0, -5.0, std::nan("")}) EXPECT_EQ(used(text("HH HH HH", 50), none), one) << none;

    const double width = one.size.width;
    ParagraphStyle centred;
    centred.alignment = TextAlignment::Center;
    const Rect inMiddle = used(text("HH HH HH", 50, centred), width + 200);
    EXPECT_NEAR(inMiddle.origin.x, 100, 0.01);
    EXPECT_NEAR(inMiddle.size.width, width, 0.01);
    ParagraphStyle right;
    right.alignment = TextAlignment::Right;
    right.tailIndent = -20;
    EXPECT_NEAR(used(text("HH HH HH", 50, right), width + 200).origin.x, 180, 0.01);
    ParagraphStyle indented;
    indented.firstLineHeadIndent = 30;
    indented.headIndent = 10;
    const Rect hanging = used(text("HH HH HH", 50, indented), width / 2 + 30);
    EXPECT_NEAR(hanging.origin.x, 10, 0.01);
}

TEST(LayoutManager, KerningSpacesTheCharactersApart) {
    // Letter spacing goes between characters: three gaps in four characters, none after the last.
    const double plain = used(text("HHHH", 20)).size.width;
    auto kerned = MutableAttributedString::makeWithAttributedString(*text("HHHH", 20));
    kerned->addAttribute(KernAttributeName, platform::Value(5.0), platform::Range{0, 4});
    EXPECT_NEAR(used(kerned->copy()).size.width, plain + 15, 0.01);
}

TEST(LayoutManager, ChangedTextIsLaidOutAgainAfterInvalidating) {
    auto string = MutableAttributedString::makeWithAttributedString(*text("H"));
    LayoutManager layoutManager;
    layoutManager.setTextStorage(string);
    const double line = layoutManager.usedRectForTextContainer().size.height;
    string->appendAttributedString(*text("\nH"));
    EXPECT_NEAR(layoutManager.usedRectForTextContainer().size.height, line, 0.01);  // the layout is kept
    layoutManager.invalidateLayout();
    EXPECT_NEAR(layoutManager.usedRectForTextContainer().size.height, 2 * line, 0.01);
}

}  // namespace
