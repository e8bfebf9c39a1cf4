#pragma once
// NSAttributedString(PVAdditions): what the model adds to attributed text: deep copies, the RTFD
// and keyed-archive data in which titles and slide notes keep their text, the complete range,
// restyling with a base font and a neutral colour, trimming, and a dump of the shadows.
//
// Free functions on platform::text::AttributedString, safe on any thread for strings no thread
// changes meanwhile. The RTFD conversions borrow a text view from PVTextViewPool and copy their
// result out of it before they give it back.
#include <Platform/foundation/Color.h>
#include <Platform/foundation/Range.h>
#include <Platform/foundation/Types.h>
#include <Platform/text/CharacterSet.h>
#include <Platform/text/MutableAttributedString.h>

#include <memory>
#include <optional>

// A copy made by archiving and unarchiving the string, sharing no attribute objects with it.
std::shared_ptr<platform::text::AttributedString> deepCopy(const platform::text::AttributedString& string);

// The flattened RTFD of the whole string.
platform::Data RTFDData(const platform::text::AttributedString& string);
// The text of RTFD (or RTF) data; the empty string for no data and for data that gives no text.
std::shared_ptr<platform::text::AttributedString> attributedStringWithRTFDData(
    const std::optional<platform::Data>& data);

// The keyed archive of the string.
platform::Data archiveData(const platform::text::AttributedString& string);
// The attributed string of a keyed archive, decoded with attributedStringArchiveClasses() only;
// nothing for no data, for data that holds other classes or no attributed string (logged).
std::shared_ptr<platform::text::AttributedString> attributedStringWithArchiveData(
    const std::optional<platform::Data>& data);

platform::Range completeRange(const platform::text::AttributedString& string);

// Logs each run's range and shadow, then an empty line.
void logShadows(const platform::text::AttributedString& string);

// The characters in `baseFont` and `neutralColor`: each run keeps its colour when that is saturated
// (saturation 0.1 or more in RGB; grey, black and white are not) and takes the neutral colour
// otherwise; its font becomes the base font with the run font's traits (bold, italic); a paragraph
// style becomes left aligned.
std::shared_ptr<platform::text::MutableAttributedString> stringWithBaseFont(
    const platform::text::AttributedString& string, const platform::text::Font& baseFont,
    const platform::Color& neutralColor);

// A copy with at most one character of the set removed at each end.
std::shared_ptr<platform::text::AttributedString> attributedStringByTrimmingCharactersInSet(
    const platform::text::AttributedString& string, const platform::text::CharacterSet& set);
