/*
 * Turns attributed text into RTF bytes in two passes over the same runs. The first gathers fonts
 * and colours into tables, which are printed ahead of the body. The second reduces each run's
 * attributes to a comparable format holding table indexes, and prints just the control words that
 * differ from the format last written. Paragraph words go out at a paragraph's first character,
 * before its character words. The body steps append to one string and share a flag that says
 * whether a control word still needs its delimiter.
 */
#include <Platform/text/RTFWriter.h>

#include <Platform/foundation/FileNames.h>
#include <Platform/text/UTF16.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>

namespace platform::text {

namespace {

const Font kDefaultFont("Helvetica", 12);

// Scales, then rounds halves away from zero: 12.5 points is 25 at scale 2 and 250 at scale 20. NaN
// and infinity give 0, because converting them to long is undefined, and the clamp keeps the
// result within 32 bits.
long rounded(double value, double scale) {
    double scaled = std::round(value * scale);
    if (!std::isfinite(scaled)) return 0;
    return static_cast<long>(std::clamp(scaled, -2147483647.0, 2147483647.0));
}

// The formatting of a run as RTF writes it: table indexes and whole twips or half points.
struct CharFormat {
    int font = -1;  // not written yet
    // 24 half points is RTF's own default, so 12-point text needs no \fs at the start or after
    // \plain.
    long halfPoints = 24;
    bool bold = false;
    bool italic = false;
    int underline = 0;  // 0 none, 1 single, 9 double
    bool strike = false;
    int foreground = 0;  // colour table index; 0 none
    int background = 0;
    // Empty means no kerning attribute; 0 is an explicit kerning, written as \expndtw0. The two
    // compare unequal.
    std::optional<long> kernTwips;
    long baselineHalfPoints = 0;
    bool shadow = false;
    long shadowX = 0, shadowY = 0, shadowBlur = 0, shadowOpacity = 0;
    int shadowColor = 0;
    bool operator==(const CharFormat&) const = default;
};

// Serves one write: tables, used names and the delimiter flag are not reset. It keeps a reference
// to the text, which must outlive it.
class Writer {
public:
    Writer(const AttributedString& text, std::vector<TextAttachment>* attachments)
        : text_(text), attachments_(attachments) {}

    Data write() {
        // Must come first: an index handed out after the tables are printed would point past their
        // end.
        collectTables();
        out_ = "{\\rtf1\\ansi\\ansicpg1252\\uc0\\deff0\n{\\fonttbl";
        for (size_t i = 0; i < fonts_.size(); ++i)
            out_ += "\\f" + std::to_string(i) + "\\fnil\\fcharset0 " + escapedName(fonts_[i]) + ";";
        out_ += "}\n";
        if (!colors_.empty()) writeColorTables();
        writeBody();
        out_ += "}";
        return Data(out_.begin(), out_.end());
    }

private:
    // ---- Tables ----

    int colorIndex(const Color& color) {
        auto it = std::find(colors_.begin(), colors_.end(), color);
        // Indexes start at 1 because the printed table opens with an empty entry 0, which means no
        // colour.
        if (it != colors_.end()) return int(it - colors_.begin()) + 1;
        colors_.push_back(color);
        return int(colors_.size());
    }

    int fontIndex(const std::string& name) {
        auto it = std::find(fonts_.begin(), fonts_.end(), name);
        if (it != fonts_.end()) return int(it - fonts_.begin());
        fonts_.push_back(name);
        return int(fonts_.size() - 1);
    }

    // Must visit each attribute for which formatOf asks an index, with the same default font, so
    // that the lookups made in the body find their entries and add none.
    void collectTables() {
        for (const auto& run : text_.runs()) {
            const Font* font = attributeAs<Font>(run.attributes, FontAttributeName);
            fontIndex((font ? *font : kDefaultFont).fontName());
            for (const char* name : {ForegroundColorAttributeName, BackgroundColorAttributeName})
                if (const Color* color = attributeAs<Color>(run.attributes, name)) colorIndex(*color);
            if (const Shadow* shadow = attributeAs<Shadow>(run.attributes, ShadowAttributeName))
                colorIndex(shadow->shadowColor);
        }
        // Text without runs still needs a font 0 for \deff0 to name.
        if (fonts_.empty()) fonts_.push_back(kDefaultFont.fontName());
    }

    static std::string component(double value) { return std::to_string(rounded(value, 100000)); }

    void writeColorTables() {
        out_ += "{\\colortbl;";
        for (const Color& color : colors_) {
            // A colour without an RGB form still takes an entry, with default components, so the
            // indexes after it stay right in both tables.
            auto rgba = color.rgba().value_or(Color::RGBA{});
            const auto byte = [](double c) { return std::to_string(std::clamp(rounded(c, 255), 0L, 255L)); };
            out_ += "\\red" + byte(rgba.red) + "\\green" + byte(rgba.green) + "\\blue" + byte(rgba.blue) + ";";
        }
        out_ += "}\n{\\*\\expandedcolortbl;";
        for (const Color& color : colors_) {
            auto rgba = color.rgba().value_or(Color::RGBA{});
            if (color.space() == Color::Space::Gray) out_ += "\\csgray\\c" + component(rgba.red);
            else out_ += "\\cssrgb\\c" + component(rgba.red) + "\\c" + component(rgba.green) + "\\c" + component(rgba.blue);
            if (rgba.alpha != 1) out_ += "\\c" + component(rgba.alpha);
            out_ += ";";
        }
        out_ += "}\n";
    }

    // ---- Body ----

    CharFormat formatOf(const Attributes& attributes) {
        CharFormat format;
        const Font* font = attributeAs<Font>(attributes, FontAttributeName);
        const Font& used = font ? *font : kDefaultFont;
        format.font = fontIndex(used.fontName());
        format.halfPoints = rounded(used.pointSize(), 2);
        FontTraits traits = used.traits();
        format.bold = traits.bold;
        format.italic = traits.italic;
        // Style 9 stays double; any other nonzero style, such as 2, becomes a single underline.
        if (auto underline = numberAttribute(attributes, UnderlineStyleAttributeName); underline && *underline != 0)
            format.underline = *underline == 9 ? 9 : 1;
        if (auto strike = numberAttribute(attributes, StrikethroughStyleAttributeName); strike && *strike != 0)
            format.strike = true;
        if (const Color* color = attributeAs<Color>(attributes, ForegroundColorAttributeName))
            format.foreground = colorIndex(*color);
        if (const Color* color = attributeAs<Color>(attributes, BackgroundColorAttributeName))
            format.background = colorIndex(*color);
        if (auto kern = numberAttribute(attributes, KernAttributeName)) format.kernTwips = rounded(*kern, 20);
        if (auto offset = numberAttribute(attributes, BaselineOffsetAttributeName))
            format.baselineHalfPoints = rounded(*offset, 2);
        if (const Shadow* shadow = attributeAs<Shadow>(attributes, ShadowAttributeName)) {
            format.shadow = true;
            format.shadowX = rounded(shadow->shadowOffset.width, 20);
            format.shadowY = rounded(shadow->shadowOffset.height, 20);
            format.shadowBlur = rounded(shadow->shadowBlurRadius, 20);
            format.shadowOpacity = std::clamp(rounded(shadow->shadowColor.alpha(), 255), 0L, 255L);
            format.shadowColor = colorIndex(shadow->shadowColor);
        }
        return format;
    }

    void word(const std::string& text) {
        out_ += text;
        pendingDelimiter_ = true;
    }

    // The control words that turn `from` into `to`.
    void writeFormatChange(CharFormat from, const CharFormat& to) {
        // \plain puts the reader back to RTF's defaults, so `from` restarts there too and whatever
        // `to` has beyond them is written again; font -1 forces \f. Going from kerned bold to
        // unkerned bold at 12 points in font 0 gives \plain\f0\b.
        if (from.kernTwips && !to.kernTwips) {  // no word removes kerning but \plain
            word("\\plain");
            from = CharFormat{};
            from.font = -1;
        }
        if (from.font != to.font) word("\\f" + std::to_string(to.font));
        if (from.halfPoints != to.halfPoints) word("\\fs" + std::to_string(to.halfPoints));
        if (from.bold != to.bold) word(to.bold ? "\\b" : "\\b0");
        if (from.italic != to.italic) word(to.italic ? "\\i" : "\\i0");
        if (from.underline != to.underline) word(to.underline == 9 ? "\\uldb" : to.underline ? "\\ul" : "\\ulnone");
        if (from.strike != to.strike) word(to.strike ? "\\strike" : "\\strike0");
        if (from.foreground != to.foreground) word("\\cf" + std::to_string(to.foreground));
        if (from.background != to.background) word("\\cb" + std::to_string(to.background));
        // `to` has a value here: if it had none, the branch above would have left `from` without
        // one as well, and the two would be equal.
        if (from.kernTwips != to.kernTwips) word("\\expndtw" + std::to_string(*to.kernTwips));
        if (from.baselineHalfPoints != to.baselineHalfPoints) {
            if (to.baselineHalfPoints >= 0) word("\\up" + std::to_string(to.baselineHalfPoints));
            else word("\\dn" + std::to_string(-to.baselineHalfPoints));
        }
        const bool shadowChanged = from.shadow != to.shadow || from.shadowX != to.shadowX ||
                                   from.shadowY != to.shadowY || from.shadowBlur != to.shadowBlur ||
                                   from.shadowOpacity != to.shadowOpacity || from.shadowColor != to.shadowColor;
        // One changed value writes the whole set again, so nothing of the previous shadow carries
        // over.
        if (shadowChanged) {
            if (!to.shadow) {
                word("\\shad0");
            } else {
                word("\\shad\\shadx" + std::to_string(to.shadowX) + "\\shady" + std::to_string(to.shadowY) +
                     "\\shadr" + std::to_string(to.shadowBlur) + "\\shado" + std::to_string(to.shadowOpacity) +
                     "\\shadc" + std::to_string(to.shadowColor));
            }
        }
    }

    // \pard resets the paragraph format, so values left at their defaults need no word and nothing
    // carries over from the paragraph before.
    void writeParagraphStyle(const ParagraphStyle& style) {
        word("\\pard");
        for (const TextTab& tab : style.tabStops) {
            // The alignment word applies to the \tx that follows it, so it has to go first.
            if (tab.alignment == TextAlignment::Right) word("\\tqr");
            else if (tab.alignment == TextAlignment::Center) word("\\tqc");
            word("\\tx" + std::to_string(rounded(tab.location, 20)));
        }
        switch (style.alignment) {
        case TextAlignment::Left: word("\\ql"); break;
        case TextAlignment::Right: word("\\qr"); break;
        case TextAlignment::Center: word("\\qc"); break;
        case TextAlignment::Justified: word("\\qj"); break;
        case TextAlignment::Natural: break;
        }
        const auto twips = [&](const char* name, double value) {
            if (value != 0) word(std::string(name) + std::to_string(rounded(value, 20)));
        };
        twips("\\slleading", style.lineSpacing);
        // There is one \sl, so a multiple wins over the heights. With \slmult1 it counts 240ths of
        // a line: 1.5 gives \sl360. With \slmult0 a negative number is an exact height and a
        // positive one a minimum: equal limits of 14 points give \sl-280. A maximum that differs
        // from the minimum is not written.
        if (style.lineHeightMultiple != 0) {
            word("\\sl" + std::to_string(rounded(style.lineHeightMultiple, 240)) + "\\slmult1");
        } else if (style.minimumLineHeight > 0 && style.minimumLineHeight == style.maximumLineHeight) {
            word("\\sl-" + std::to_string(rounded(style.minimumLineHeight, 20)) + "\\slmult0");
        } else if (style.minimumLineHeight > 0) {
            word("\\sl" + std::to_string(rounded(style.minimumLineHeight, 20)) + "\\slmult0");
        }
        twips("\\sa", style.paragraphSpacing);
        twips("\\sb", style.paragraphSpacingBefore);
        twips("\\li", style.headIndent);
        if (style.tailIndent < 0) twips("\\ri", -style.tailIndent);
        // \fi is relative to \li: a first line at 0 with a head indent of 36 gives \fi-720.
        twips("\\fi", style.firstLineHeadIndent - style.headIndent);
    }

    void text(const std::string& literal) {
        if (pendingDelimiter_) out_ += ' ';
        pendingDelimiter_ = false;
        out_ += literal;
    }

    void writeUnit(char16_t unit) {
        switch (unit) {
        case u'\\': text("\\\\"); return;
        case u'{': text("\\{"); return;
        case u'}': text("\\}"); return;
        // The backslash ends any control word before it, and a blank after the line feed would
        // count as text, so the flag is cleared.
        case u'\n': out_ += "\\\n"; pendingDelimiter_ = false; return;
        case u'\t': word("\\tab"); return;
        case 0x2028: word("\\line"); return;
        default: break;
        }
        if (unit >= 0x20 && unit < 0x7F) {
            text(std::string(1, char(unit)));
            return;
        }
        // RTF's \u takes a signed 16-bit number.
        word("\\u" + std::to_string(unit > 0x7FFF ? long(unit) - 0x10000 : long(unit)));
    }

    void writeAttachment(const TextAttachment* attachment) {
        // The character is dropped when nobody collects the files, the run has no attachment, or
        // its name is not a single path component; the name is to become a file beside the RTF.
        if (!attachments_ || !attachment || !isSinglePathComponent(attachment->fileName)) return;
        std::string name = attachment->fileName;
        // A second a.png becomes 2_a.png and a third 3_a.png; candidates already taken are passed
        // over.
        for (int n = 2; usedNames_.contains(name); ++n) name = std::to_string(n) + "_" + attachment->fileName;
        usedNames_.insert(name);
        attachments_->push_back(TextAttachment{name, attachment->contents});
        text("{{\\NeXTGraphic " + escapedName(name) + " \\width0\\height0}");
        word("\\u-4");  // U+FFFC
        text("}");
    }

    void writeBody() {
        CharFormat current;
        std::optional<ParagraphStyle> currentStyle;
        const std::u16string& units = text_.utf16();
        bool atParagraphStart = true;
        unsigned long position = 0;
        for (const auto& run : text_.runs()) {
            CharFormat format = formatOf(run.attributes);
            const ParagraphStyle* style = attributeAs<ParagraphStyle>(run.attributes, ParagraphStyleAttributeName);
            const ParagraphStyle paragraph = style ? *style : ParagraphStyle{};
            const TextAttachment* attachment = attributeAs<TextAttachment>(run.attributes, AttachmentAttributeName);
            for (unsigned long i = position; i < position + run.length; ++i) {
                // A paragraph takes the style of its first character; a style that changes further
                // on has no effect before the next paragraph. As currentStyle starts empty, the
                // first paragraph writes \pard even for the default style.
                if (atParagraphStart && currentStyle != paragraph) {
                    writeParagraphStyle(paragraph);
                    currentStyle = paragraph;
                }
                atParagraphStart = false;
                if (!(current == format)) {
                    writeFormatChange(current, format);
                    current = format;
                }
                if (units[i] == AttachmentCharacter) writeAttachment(attachment);
                else writeUnit(units[i]);
                if (units[i] == u'\n') atParagraphStart = true;
            }
            position += run.length;
        }
    }

    static std::string escapedName(const std::string& name) {
        std::string escaped;
        for (char16_t unit : utf16FromUTF8(name)) {
            if (unit == u'\\' || unit == u'{' || unit == u'}') escaped += '\\', escaped += char(unit);
            else if (unit == u';') escaped += "\\u59 ";
            else if (unit >= 0x20 && unit < 0x7F) escaped += char(unit);
            else escaped += "\\u" + std::to_string(unit > 0x7FFF ? long(unit) - 0x10000 : long(unit)) + " ";
        }
        return escaped;
    }

    const AttributedString& text_;
    std::vector<TextAttachment>* attachments_;
    std::vector<std::string> fonts_;
    std::vector<Color> colors_;
    std::set<std::string> usedNames_;
    std::string out_;
    bool pendingDelimiter_ = false;  // a control word was written: text needs a blank first
};

}  // namespace

Data RTFWriter::write(const AttributedString& text, Range range, std::vector<TextAttachment>* attachments) {
    // Held in a local because Writer only refers to the text.
    auto part = text.attributedSubstringFromRange(range);
    return Writer(*part, attachments).write();
}

}  // namespace platform::text
