#pragma once
// RTFWriter: writes attributed text as RTF in the text system's dialect, which RTFReader reads back
// with its attributes, and which other RTF readers read as styled text.
//
// What it writes: a font table of PostScript names (a run without a font is in Helvetica 12);
// "\colortbl" with the 8-bit colours and "\*\expandedcolortbl" with exact components
// ("\cssrgb"/"\csgray", each times 100000, a fourth component for alpha below 1); per run "\f",
// "\fs" (half points), "\b", "\i", "\ul"/"\uldb", "\strike", "\cf", "\cb", "\expndtw" (kerning in
// twips), "\up"/"\dn" (baseline offset in half points) and "\shad" with "\shadx", "\shady",
// "\shadr" (twips), "\shado" (opacity 0-255) and "\shadc"; per paragraph "\pard" with "\ql", "\qr",
// "\qc", "\qj", "\slleading", "\sl"/"\slmult", "\sa", "\sb", "\li", "\ri", "\fi" and "\tx" tab
// stops. Line feeds are backslash-newlines, other characters outside ASCII "\uN". Attributes RTF
// has no word for are not written.
//
// Pure functions of their arguments, safe on any thread.
#include <Platform/foundation/Range.h>
#include <Platform/foundation/Types.h>
#include <Platform/text/AttributedString.h>

#include <vector>

namespace platform::text {

class RTFWriter {
public:
    // The RTF of `range` of the text. With `attachments`, each attachment character is written as a
    // "\NeXTGraphic" reference to a file name unique within the text, and the attachment, under that
    // name, is appended to `attachments` (RTFD keeps the files beside the RTF); without, attachment
    // characters are left out.
    static Data write(const AttributedString& text, Range range, std::vector<TextAttachment>* attachments = nullptr);
};

}  // namespace platform::text
