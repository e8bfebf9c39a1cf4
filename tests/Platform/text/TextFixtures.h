/*
 * Builds a string of four runs in two paragraphs and returns an immutable copy, so that no test
 * can change it for another. The runs take the UTF-16 units 0 to 4, 5 to 6, 7 to 10 and 11 to 16.
 * Tests cut and insert at fixed indexes, so changing the characters means checking those indexes
 * too.
 */
#pragma once
// Attributed text shared by the text tests: one string that carries every attribute kind, with an
// emoji (two UTF-16 units) in a run of its own between two others.
#include <Platform/text/MutableAttributedString.h>

#include <memory>

namespace pvtest {

inline std::shared_ptr<platform::text::AttributedString> everyAttributeKind() {
    using namespace platform::text;
    using platform::Color;
    using platform::Value;
    // Shared by the first three runs, which make up one paragraph. RTF keeps these settings per
    // paragraph, so runs with different styles before the line feed would not survive a round
    // trip.
    ParagraphStyle first;
    first.alignment = TextAlignment::Center;
    first.lineSpacing = 6;
    first.paragraphSpacing = 3;
    first.paragraphSpacingBefore = 1.5;
    first.headIndent = 10;
    first.firstLineHeadIndent = 20;
    first.tailIndent = -5;
    first.lineHeightMultiple = 1.25;
    first.tabStops = {{TextAlignment::Left, 28}, {TextAlignment::Right, 56}, {TextAlignment::Center, 84.5}};
    ParagraphStyle second;
    second.alignment = TextAlignment::Justified;
    // Equal limits fix the height of the lines at 14 points.
    second.minimumLineHeight = second.maximumLineHeight = 14;
    Shadow shadow;
    shadow.shadowOffset = {3, -3};
    shadow.shadowBlurRadius = 4;
    shadow.shadowColor = Color::rgb(0, 0, 1, 0.75);

    auto text = MutableAttributedString::make();
    const auto append = [&](const char* characters, Attributes attributes) {
        text->appendAttributedString(*AttributedString::make(characters, attributes));
    };
    // The size needs RTF's half points (49 of them). The 0.5 in the colours here and below is not
    // a whole number of 255ths, so it only survives if more than eight bits are kept.
    append("Bold ", {{FontAttributeName, Font("DejaVuSans-Bold", 24.5)},
                     {ForegroundColorAttributeName, Color::rgb(0.2, 0.4, 0.6, 0.5)},
                     {ParagraphStyleAttributeName, first},
                     {KernAttributeName, Value(1.5)}});
    append("\xF0\x9F\x98\x80", {{FontAttributeName, Font("DejaVuSans", 12)},
                                {ForegroundColorAttributeName, Color::gray(0.25)},
                                {BackgroundColorAttributeName, Color::rgb(1, 0.5, 0)},
                                {ParagraphStyleAttributeName, first},
                                {UnderlineStyleAttributeName, Value(1)}});
    // The line feed ends the first paragraph and so still has its style; the next run starts the
    // second one.
    append(" it\n", {{FontAttributeName, Font("Helvetica-Oblique", 18)},
                     {ParagraphStyleAttributeName, first},
                     {StrikethroughStyleAttributeName, Value(1)},
                     {BaselineOffsetAttributeName, Value(3.0)}});
    append("shadow", {{FontAttributeName, Font("Helvetica", 12)},
                      {ParagraphStyleAttributeName, second},
                      {ShadowAttributeName, shadow}});
    return text->copy();
}

}  // namespace pvtest
