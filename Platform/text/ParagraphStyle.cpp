/*
 * Turns stored alignment numbers into TextAlignment values and writes a paragraph style as one
 * line for logs.
 */
#include <Platform/text/ParagraphStyle.h>

#include <Platform/foundation/NumberText.h>

namespace platform::text {

TextAlignment textAlignmentFromNumber(long number) {
    // The range is checked before the cast, so 2 gives Center while -1 and 5 give Natural.
    return number >= 0 && number <= 4 ? static_cast<TextAlignment>(number) : TextAlignment::Natural;
}

std::string ParagraphStyle::description() const {
    // A default-made style supplies the values to compare with, so the defaults stay in the struct
    // alone. The alignment is written even when it is Natural.
    const ParagraphStyle defaults;
    std::string text = "alignment=" + std::to_string(static_cast<long>(alignment));
    const auto field = [&](const char* name, double value, double standard) {
        if (value != standard) text += std::string(" ") + name + "=" + shortestDouble(value);
    };
    field("lineSpacing", lineSpacing, defaults.lineSpacing);
    field("paragraphSpacing", paragraphSpacing, defaults.paragraphSpacing);
    field("paragraphSpacingBefore", paragraphSpacingBefore, defaults.paragraphSpacingBefore);
    field("headIndent", headIndent, defaults.headIndent);
    field("tailIndent", tailIndent, defaults.tailIndent);
    field("firstLineHeadIndent", firstLineHeadIndent, defaults.firstLineHeadIndent);
    field("minimumLineHeight", minimumLineHeight, defaults.minimumLineHeight);
    field("maximumLineHeight", maximumLineHeight, defaults.maximumLineHeight);
    field("lineHeightMultiple", lineHeightMultiple, defaults.lineHeightMultiple);
    // Each tab stop is written, in the order of the list.
    for (const TextTab& tab : tabStops)
        text += " tab=" + std::to_string(static_cast<long>(tab.alignment)) + "@" + shortestDouble(tab.location);
    return text;
}

}  // namespace platform::text
