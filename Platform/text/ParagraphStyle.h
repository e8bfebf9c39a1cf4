#pragma once
// ParagraphStyle: the paragraph attribute of attributed text: alignment, spacing, indents and tab
// stops, in points. A value with public fields (each default is the text system's default);
// copies are independent and compare field by field.
#include <string>
#include <vector>

namespace platform::text {

// The text system's alignment numbers, as archives and documents store them.
enum class TextAlignment : long { Left = 0, Right = 1, Center = 2, Justified = 3, Natural = 4 };

// A valid alignment number as an alignment; anything else is Natural.
TextAlignment textAlignmentFromNumber(long number);

struct TextTab {
    TextAlignment alignment = TextAlignment::Left;
    double location = 0;
    bool operator==(const TextTab&) const = default;
};

struct ParagraphStyle {
    TextAlignment alignment = TextAlignment::Natural;
    double lineSpacing = 0;             // extra space between the lines of a paragraph
    double paragraphSpacing = 0;        // after the paragraph
    double paragraphSpacingBefore = 0;
    double headIndent = 0;              // leading edge of the lines after the first
    double tailIndent = 0;              // > 0 from the leading margin, <= 0 from the trailing one
    double firstLineHeadIndent = 0;
    double minimumLineHeight = 0;
    double maximumLineHeight = 0;       // 0: no maximum
    double lineHeightMultiple = 0;      // 0: the font's natural line height
    std::vector<TextTab> tabStops;

    bool operator==(const ParagraphStyle&) const = default;
    // "alignment=2 lineSpacing=6 ...", the fields that differ from the default, for logs.
    std::string description() const;
};

}  // namespace platform::text
