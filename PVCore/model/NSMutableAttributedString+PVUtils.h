#pragma once
// NSMutableAttributedString(PVUtils): changing attributed text in place: replacing it from RTFD or
// archive data, scaling fonts, line spacing, kerning and shadows by a factor (title rendering, a
// show scaled to a new stage), line-spacing edits, and standard kerning at line ends.
//
// Free functions on platform::text::MutableAttributedString, run on the caller's thread; the string
// must not be read by another thread meanwhile. Ranges past the end are cut to the text.
#include <Platform/foundation/Range.h>
#include <Platform/foundation/Types.h>
#include <Platform/text/MutableAttributedString.h>

#include <memory>
#include <optional>

// The text of RTFD data, read through a pooled text view; nothing for no data, and nothing (logged
// by the reader) for data that gives no text, so the string is never lost to a bad file.
void replaceWithRTFDData(platform::text::MutableAttributedString& string, const std::optional<platform::Data>& data);
// As attributedStringWithRTFDData, as a mutable string.
std::shared_ptr<platform::text::MutableAttributedString> mutableAttributedStringWithRTFDData(
    const std::optional<platform::Data>& data);

// The contents become the string of an archive when the data gives one; otherwise nothing changes.
void replaceWithArchiveData(platform::text::MutableAttributedString& string, const std::optional<platform::Data>& data);
// As attributedStringWithArchiveData: the unarchived object as it is.
std::shared_ptr<platform::text::AttributedString> mutableAttributedStringWithArchiveData(
    const std::optional<platform::Data>& data);

// Multiplies font sizes, line spacing and kerning (fonts) and shadow offsets and blur (shadows) by
// the factor, in one batch of edits; nothing for a factor of exactly 1, or one that is not a finite
// number (logged).
void scaleWithFactor(platform::text::MutableAttributedString& string, double factor, bool fonts, bool shadows);

// Every paragraph style in the range gets the line spacing; a run without a style gets a default
// one with it.
void setLineSpacing(platform::text::MutableAttributedString& string, double spacing, platform::Range range);
// The line spacing of the range's first paragraph-style run (0 for a run without a style);
// `unique`, when given, says whether every later run has the same.
double lineSpacingInRange(const platform::text::AttributedString& string, platform::Range range, bool* unique);
// Every paragraph style in the range (a default one where a run has none) gets its line spacing
// plus delta.
void addLineSpacingDelta(platform::text::MutableAttributedString& string, double delta, platform::Range range);

// Standard kerning at the line ends of the whole string.
void setStandardKerningAtLineEnds(platform::text::MutableAttributedString& string);
// Every position of the range (its end included) that holds a line feed, or is the end of the
// string, is a line end; the line feed, or the last character at the end, gets standard kerning.
void setStandardKerningAtLineEndsInRange(platform::text::MutableAttributedString& string, platform::Range range);
// The kerning of the range becomes the number 0.0 (standard kerning).
void setStandardKerningInRange(platform::text::MutableAttributedString& string, platform::Range range);
