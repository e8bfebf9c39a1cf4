/*
 * Parses RTF in one pass into attributed text. parse() walks the bytes with a stack of groups,
 * each holding the current destination and formats; control words change the top group, and text
 * bytes go where its destination says. Bytes in a code page wait in pendingBytes_ and must be
 * flushed before the group or its format changes. Text is gathered as units and runs whose fonts
 * and colours are still table numbers; build() turns these into attributes at the end. On broken
 * input parsing stops and what was read so far is returned.
 */
#include <Platform/text/RTFReader.h>

#include <Platform/foundation/FileNames.h>
#include <Platform/foundation/Log.h>
#include <Platform/foundation/NumberText.h>
#include <Platform/text/FontManager.h>
#include <Platform/text/UTF16.h>

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace platform::text {

namespace {

constexpr size_t kMaxWordLetters = 32;
// The largest 32-bit number has 10 digits; more are counted but not added up, so the value always
// fits 64 bits.
constexpr size_t kMaxParameterDigits = 10;

// Where the bytes of a group go. A nested group inherits it, so "{\f0 Helvetica;}" inside the font
// table is still read as a font.
enum class Destination { Text, FontTable, ColorTable, ExpandedColorTable, Attachment, Skip };

// Destinations whose contents are not text of the document; they are skipped whole.
const std::set<std::string, std::less<>> kSkippedDestinations{
    "info", "stylesheet", "pict", "object", "header", "headerl", "headerr", "headerf", "footer", "footerl",
    "footerr", "footerf", "footnote", "fldinst", "listtable", "listoverridetable", "revtbl", "rsidtbl",
    "xmlnstbl", "themedata", "colorschememapping", "latentstyles", "datastore", "filetbl", "private", "bkmkstart",
    "bkmkend", "nonshppict", "shppict", "generator", "userprops", "docvar", "ftnsep", "ftnsepc", "ftncn",
    "aftnsep", "aftnsepc", "aftncn", "annotation", "atnid", "atnauthor", "comment", "xe", "tc", "txe"};

// Characters some control words stand for.
const std::map<std::string, char16_t, std::less<>> kCharacterWords{
    {"tab", u'\t'},     {"line", 0x2028},   {"emdash", 0x2014},    {"endash", 0x2013},    {"bullet", 0x2022},
    {"lquote", 0x2018}, {"rquote", 0x2019}, {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"emspace", 0x2003},
    {"enspace", 0x2002}, {"qmspace", 0x2005}, {"zwj", 0x200D},     {"zwnj", 0x200C}};

// Character format as the control words give it: size and baseline in half points, kerning and
// shadow distances in twips (20 to the point), colours and font as table indexes. Equal formats in
// a row share a run, so a field that changes the look has to be part of the comparison.
struct CharFormat {
    long font = -1;  // -1: the default font ("\deff")
    long halfPoints = 24;
    bool bold = false;
    bool italic = false;
    int underline = 0;
    bool strike = false;
    long foreground = 0;
    long background = 0;
    // No value means no kerning was given, which differs from an explicit 0: the latter still sets
    // the attribute.
    std::optional<long> kernTwips;
    long baselineHalfPoints = 0;
    bool shadow = false;
    long shadowX = 0, shadowY = 0, shadowBlur = 0;
    std::optional<long> shadowOpacity;
    long shadowColor = 0;
    std::string attachment;  // the file name of the attachment this character stands for
    bool operator==(const CharFormat&) const = default;
};

// Paragraph format in twips, 20 to the point; tab positions are already in points.
struct ParagraphFormat {
    TextAlignment alignment = TextAlignment::Natural;
    long lineSpacing = 0, spaceAfter = 0, spaceBefore = 0, leftIndent = 0, rightIndent = 0, firstIndent = 0;
    long lineRule = 0;
    bool lineMultiple = false;
    std::vector<TextTab> tabs;
    TextAlignment nextTabAlignment = TextAlignment::Left;
    bool operator==(const ParagraphFormat&) const = default;

    ParagraphStyle style() const {
        ParagraphStyle style;
        style.alignment = alignment;
        style.lineSpacing = lineSpacing / 20.0;
        style.paragraphSpacing = spaceAfter / 20.0;
        style.paragraphSpacingBefore = spaceBefore / 20.0;
        style.headIndent = leftIndent / 20.0;
        // "\fi" counts from the left indent: "\li720\fi-360" gives 36 points for later lines and
        // 18 for the first.
        style.firstLineHeadIndent = (leftIndent + firstIndent) / 20.0;
        // Negative, so that it is measured from the trailing margin.
        style.tailIndent = -rightIndent / 20.0;
        // With "\slmult1" the value is in 240ths of a line: "\sl360" gives 1.5. Otherwise it is in
        // twips, and its sign chooses: 240 is at least 12 points, -240 exactly 12.
        if (lineMultiple && lineRule > 0) {
            style.lineHeightMultiple = lineRule / 240.0;
        } else if (lineRule > 0) {
            style.minimumLineHeight = lineRule / 20.0;
        } else if (lineRule < 0) {
            style.minimumLineHeight = style.maximumLineHeight = -lineRule / 20.0;
        }
        style.tabStops = tabs;
        return style;
    }
};

// One open brace. It starts as a copy of the group around it, so what is set inside ends with the
// closing brace.
struct Group {
    Destination destination = Destination::Text;
    CharFormat chars;
    ParagraphFormat paragraph;
    long unicodeSkip = 1;
    bool starred = false;  // "\*" seen: the next word names an optional destination
};

struct FontEntry {
    std::string name;  // bytes in the font's code page
    long charset = 0;
};

struct ColorEntry {
    std::optional<Color> byteColor;  // from "\colortbl"
    std::optional<Color> exact;      // from "\expandedcolortbl"
};

struct Control {
    std::string_view word;  // empty for a control symbol
    char symbol = 0;
    bool hasParameter = false;
    bool outOfRange = false;
    long parameter = 0;
};

// The iconv name of a Windows code page number.
std::string codePageName(long number) {
    // The numbers that go by other names are listed; the rest are spelled out, so 1252 gives
    // "CP1252". A number unknown to iconv shows up later, in converter().
    switch (number) {
    case 65001: return "UTF-8";
    case 10000: return "MACINTOSH";
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    default: return "CP" + std::to_string(number);
    }
}

// The code page of a font's "\fcharset", or nothing for the document's own.
std::optional<std::string> charsetCodePage(long charset) {
    switch (charset) {
    case 77: return "MACINTOSH";
    case 128: return "CP932";
    case 129: return "CP949";
    case 130: return "JOHAB";
    case 134: return "CP936";
    case 136: return "CP950";
    case 161: return "CP1253";
    case 162: return "CP1254";
    case 163: return "CP1258";
    case 177: return "CP1255";
    case 178: return "CP1256";
    case 186: return "CP1257";
    case 204: return "CP1251";
    case 222: return "CP874";
    case 238: return "CP1250";
    case 255: return "CP437";
    // Other charsets, 0 among them, leave the choice to documentCodePage_.
    default: return std::nullopt;
    }
}

// Reads one text once: parse() does not reset the tables and positions, so each text needs a
// parser of its own.
class Parser {
public:
    Parser(std::string_view in, const RTFReader::AttachmentSource& attachments) : in_(in), attachments_(attachments) {}

    ~Parser() {
        // An unknown code page shares the CP1252 converter: each converter is closed once.
        std::set<iconv_t> open;
        for (auto& [name, converter] : converters_)
            if (converter != reinterpret_cast<iconv_t>(-1)) open.insert(converter);
        for (iconv_t converter : open) iconv_close(converter);
    }

    std::shared_ptr<MutableAttributedString> parse() {
        bool finished = false;
        while (pos_ < in_.size()) {
            // pos_ is 0 before the first brace, when the stack is empty too, so an empty stack
            // means the end only after that. Bytes after the outermost group are left unread.
            if (pos_ > 0 && stack_.empty()) {  // the outermost group has closed
                finished = true;
                break;
            }
            char c = in_[pos_];
            if (c == '{') {
                ++pos_;
                if (!openGroup()) break;
            } else if (c == '}') {
                ++pos_;
                closeGroup();
            } else if (c == '\\') {
                ++pos_;
                if (!control()) break;
            } else {
                ++pos_;
                if (c != '\r' && c != '\n') textByte(static_cast<unsigned char>(c), false);
            }
            // A control word may just have turned the group into one that is not read; the rest of
            // it is passed over here in one go, so no later step meets such a group.
            if (!stack_.empty() && stack_.back().destination == Destination::Skip && !skipGroup()) break;
        }
        // The last byte may close the last group, and then the loop ends before its own check.
        if (pos_ > 0 && stack_.empty()) finished = true;
        if (!finished && !stopped_) stop("the text breaks off before its last group closes");
        // Flushed before the paragraph ends: append() numbers a run by the paragraphs ended so
        // far, and the other order would put these characters into a paragraph after the last.
        flushBytes();
        if (!stack_.empty()) endLastParagraph(stack_.back().paragraph);
        return build();
    }

private:
    // ---- Problems ----

    // Logs each kind of problem once per text.
    void report(const std::string& problem) {
        // insert tells whether the message is new, so a problem repeated a thousand times fills
        // one log line.
        if (reported_.insert(problem).second) logFormat("RTF: %s", problem.c_str());
    }

    void stop(const std::string& problem) {
        report(problem + "; the text read so far is kept");
        stopped_ = true;
    }

    // ---- Groups ----

    bool openGroup() {
        flushBytes();
        skipRemaining_ = 0;
        if (stack_.size() >= size_t(RTFReader::kMaxDepth)) {
            stop("groups nested deeper than " + std::to_string(RTFReader::kMaxDepth));
            return false;
        }
        // Inherits destination and formats, but not "\*", which marks the next word of its own
        // group.
        Group group = stack_.empty() ? Group{} : stack_.back();
        group.starred = false;
        stack_.push_back(std::move(group));
        return true;
    }

    void closeGroup() {
        // Before the pop, since appendUnit takes destination and format from the top group.
        flushBytes();
        skipRemaining_ = 0;
        if (stack_.empty()) return;
        Group closing = std::move(stack_.back());
        stack_.pop_back();
        // After the pop the closing group's depth is stack_.size() + 1. This comes before the
        // switch, which may set a new pending attachment for the group around.
        if (pendingAttachment_ && pendingAttachmentDepth_ == stack_.size() + 1) {
            // The group that referred to the file closes without a character for it.
            appendAttachment(closing.chars);
        }
        switch (closing.destination) {
        case Destination::FontTable:
            // The last font of a table or group may lack its ";".
            if (!fontName_.empty()) commitFont();
            break;
        case Destination::Attachment:
            // The name is kept until the next character of the surrounding text, which stands for
            // the file; its depth tells closeGroup when no character came.
            if (!stack_.empty() && stack_.back().destination == Destination::Text) {
                pendingAttachment_ = nameFrom(decodeBytes(attachmentName_, documentCodePage_));
                pendingAttachmentDepth_ = stack_.size();
            }
            attachmentName_.clear();
            break;
        default:
            break;
        }
        if (stack_.empty()) endLastParagraph(closing.paragraph);
    }

    // Skips the rest of the current group (a destination not read), nested groups and "\bin" data
    // included, and closes it. False when the input ends or breaks a bound first.
    bool skipGroup() {
        size_t depth = 0;
        while (pos_ < in_.size()) {
            char c = in_[pos_++];
            if (c == '{') {
                // Counts the groups passed over with those on the stack, so the bound is the same
                // as in openGroup.
                if (stack_.size() + depth >= size_t(RTFReader::kMaxDepth)) {
                    stop("groups nested deeper than " + std::to_string(RTFReader::kMaxDepth));
                    return false;
                }
                ++depth;
            } else if (c == '}') {
                if (depth == 0) {
                    // Copied before the pop destroys it; the last paragraph needs it if this was
                    // the outermost group.
                    ParagraphFormat format = stack_.back().paragraph;
                    stack_.pop_back();
                    if (stack_.empty()) endLastParagraph(format);
                    return true;
                }
                --depth;
            } else if (c == '\\') {
                // Reading a whole control keeps escaped braces from being counted, and "\bin" must
                // be stepped over because its raw bytes may contain braces.
                Control control = readControl();
                if (control.word == "bin" && !skipBinary(control)) return false;
            }
        }
        return false;
    }

    bool skipBinary(const Control& control) {
        // pos_ never passes the end, so the subtraction cannot wrap. Without a number the
        // parameter is 0 and nothing is skipped.
        if (control.outOfRange || control.parameter < 0 || size_t(control.parameter) > in_.size() - pos_) {
            stop("\\bin announces more bytes than are left");
            return false;
        }
        pos_ += size_t(control.parameter);
        return true;
    }

    // ---- Control words ----

    Control readControl() {
        Control control;
        if (pos_ >= in_.size()) return control;
        const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
        const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
        // A control symbol is a single character and takes no number and no space after it.
        if (!isLetter(in_[pos_])) {
            control.symbol = in_[pos_++];
            return control;
        }
        size_t start = pos_;
        while (pos_ < in_.size() && isLetter(in_[pos_])) ++pos_;
        control.word = in_.substr(start, pos_ - start);
        if (control.word.size() > kMaxWordLetters) control.outOfRange = true;
        bool negative = false;
        // A hyphen counts as a sign just in front of a digit; in "\b-x" it stays in the text.
        if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && isDigit(in_[pos_ + 1])) {
            negative = true;
            ++pos_;
        }
        size_t digits = 0;
        int64_t value = 0;
        while (pos_ < in_.size() && isDigit(in_[pos_])) {
            if (++digits <= kMaxParameterDigits) value = value * 10 + (in_[pos_] - '0');
            ++pos_;
        }
        if (digits > 0) {
            control.hasParameter = true;
            if (negative) value = -value;
            if (digits > kMaxParameterDigits || value > INT32_MAX || value < INT32_MIN) control.outOfRange = true;
            else control.parameter = long(value);
        }
        // One space ends the word and is swallowed with it; a second one is text.
        if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
        return control;
    }

    bool control() {
        Control control = readControl();
        if (control.word.empty()) return symbol(control.symbol);
        Group& group = stack_.back();
        if (control.word == "bin") {
            flushBytes();
            return skipBinary(control);
        }
        if (skipRemaining_ > 0) {  // a fallback of "\u" counts one character per word
            --skipRemaining_;
            return true;
        }
        if (control.outOfRange) {
            report("a number outside 32 bits (\\" + std::string(control.word.substr(0, kMaxWordLetters)) +
                   ") is ignored");
            return true;
        }
        // The waiting bytes are decoded with the font and format in force before this word changes
        // them.
        flushBytes();
        // A word after "\*" names a destination that readers may ignore; just the expanded colour
        // table is read, and any other group is skipped whole.
        if (group.starred) {
            group.starred = false;
            if (control.word == "expandedcolortbl") group.destination = Destination::ExpandedColorTable;
            else group.destination = Destination::Skip;
            return true;
        }
        if (control.word == "fonttbl") {
            group.destination = Destination::FontTable;
            return true;
        }
        if (control.word == "colortbl") {
            group.destination = Destination::ColorTable;
            return true;
        }
        if (control.word == "NeXTGraphic") {
            group.destination = Destination::Attachment;
            attachmentName_.clear();
            return true;
        }
        if (kSkippedDestinations.contains(control.word)) {
            group.destination = Destination::Skip;
            return true;
        }
        switch (group.destination) {
        case Destination::Text: textWord(group, control); break;
        case Destination::FontTable: fontTableWord(control); break;
        case Destination::ColorTable: colorTableWord(control); break;
        case Destination::ExpandedColorTable: expandedColorWord(control); break;
        case Destination::Attachment:
        case Destination::Skip: break;
        }
        return true;
    }

    bool symbol(char c) {
        switch (c) {
        case '\'': return hexByte();
        case '\\':
        case '{':
        case '}':
            // Escaped braces and backslashes are plain ASCII text, hence `false`: they need no
            // code page.
            textByte(static_cast<unsigned char>(c), false);
            return true;
        case '*':
            stack_.back().starred = true;
            return true;
        // A backslash before a line end means the same as "\par"; with CR LF the LF is then
        // dropped by parse().
        case '\n':
        case '\r':
            if (skipRemaining_ > 0) {
                --skipRemaining_;
                return true;
            }
            flushBytes();
            endParagraph();
            return true;
        case '~': return character(0x00A0);
        case '_': return character(0x2011);
        default:  // "\-" (optional hyphen), "\:", "\|" and unknown symbols
            if (skipRemaining_ > 0) --skipRemaining_;
            return true;
        }
    }

    bool hexByte() {
        int high = pos_ < in_.size() ? hexDigitValue(in_[pos_]) : -1;
        int low = pos_ + 1 < in_.size() ? hexDigitValue(in_[pos_ + 1]) : -1;
        if (high < 0 || low < 0) {
            report("a \\' escape without two hexadecimal digits is ignored");
            pos_ += std::min<size_t>(2, in_.size() - pos_);
            return true;
        }
        pos_ += 2;
        textByte(static_cast<unsigned char>(high * 16 + low), true);
        return true;
    }

    bool character(char16_t unit) {
        if (skipRemaining_ > 0) {
            --skipRemaining_;
            return true;
        }
        flushBytes();
        if (stack_.back().destination == Destination::Text) appendUnit(unit);
        return true;
    }

    void textWord(Group& group, const Control& control) {
        const std::string_view word = control.word;
        const long p = control.parameter;
        // "\b" and "\b1" switch on, "\b0" off.
        const bool on = !control.hasParameter || p != 0;
        CharFormat& chars = group.chars;
        ParagraphFormat& paragraph = group.paragraph;
        if (auto it = kCharacterWords.find(word); it != kCharacterWords.end()) {
            appendUnit(it->second);
        } else if (word == "par" || word == "sect" || word == "page") {
            endParagraph();
        } else if (word == "u") {
            long value = p < 0 ? p + 65536 : p;
            appendUnit(value >= 0 && value <= 0xFFFF ? char16_t(value) : ReplacementCharacter);
            skipRemaining_ = group.unicodeSkip;
        } else if (word == "uc") {
            // Kept in the group, so the old count returns when the group closes; 0 means no
            // fallback follows.
            group.unicodeSkip = std::clamp(p, 0L, 16L);
        } else if (word == "ansi") {
            documentCodePage_ = "CP1252";
        } else if (word == "mac") {
            documentCodePage_ = "MACINTOSH";
        } else if (word == "pc") {
            documentCodePage_ = "CP437";
        } else if (word == "pca") {
            documentCodePage_ = "CP850";
        } else if (word == "ansicpg") {
            if (p > 0) documentCodePage_ = codePageName(p);
        } else if (word == "deff") {
            defaultFont_ = p;
        } else if (word == "plain") {
            chars = CharFormat{};
        } else if (word == "pard") {
            paragraph = ParagraphFormat{};
        } else if (word == "f") {
            chars.font = p;
        } else if (word == "fs") {
            // Half points: 24 is 12 points, also used for a size of 0 or below.
            chars.halfPoints = p > 0 ? p : 24;
        } else if (word == "b") {
            chars.bold = on;
        } else if (word == "i") {
            chars.italic = on;
        } else if (word == "ul") {
            chars.underline = on ? 1 : 0;
        } else if (word == "uldb") {
            chars.underline = on ? 9 : 0;
        } else if (word == "ulnone") {
            chars.underline = 0;
        } else if (word == "strike") {
            chars.strike = on;
        } else if (word == "cf") {
            chars.foreground = p;
        } else if (word == "cb" || word == "highlight") {
            chars.background = p;
        } else if (word == "expndtw") {
            chars.kernTwips = p;
        } else if (word == "up") {
            // Half points: without a number, text moves 3 points.
            chars.baselineHalfPoints = control.hasParameter ? p : 6;
        } else if (word == "dn") {
            chars.baselineHalfPoints = -(control.hasParameter ? p : 6);
        } else if (word == "shad") {
            chars.shadow = on;
        } else if (word == "shadx") {
            chars.shadowX = p;
        } else if (word == "shady") {
            chars.shadowY = p;
        } else if (word == "shadr") {
            chars.shadowBlur = std::max(p, 0L);
        } else if (word == "shado") {
            chars.shadowOpacity = std::clamp(p, 0L, 255L);
        } else if (word == "shadc") {
            chars.shadowColor = p;
        } else if (word == "ql") {
            paragraph.alignment = TextAlignment::Left;
        } else if (word == "qr") {
            paragraph.alignment = TextAlignment::Right;
        } else if (word == "qc") {
            paragraph.alignment = TextAlignment::Center;
        } else if (word == "qj") {
            paragraph.alignment = TextAlignment::Justified;
        } else if (word == "slleading") {
            paragraph.lineSpacing = p;
        } else if (word == "sl") {
            paragraph.lineRule = p;
        } else if (word == "slmult") {
            paragraph.lineMultiple = p != 0;
        } else if (word == "sa") {
            paragraph.spaceAfter = p;
        } else if (word == "sb") {
            paragraph.spaceBefore = p;
        } else if (word == "li") {
            paragraph.leftIndent = p;
        } else if (word == "ri") {
            paragraph.rightIndent = p;
        } else if (word == "fi") {
            paragraph.firstIndent = p;
        } else if (word == "tqr" || word == "tqdec") {
            paragraph.nextTabAlignment = TextAlignment::Right;
        } else if (word == "tqc") {
            paragraph.nextTabAlignment = TextAlignment::Center;
        } else if (word == "tx") {
            // An alignment word holds for the next "\tx" alone: "\tqr\tx1440" puts a right tab at
            // 72 points, and a following "\tx" is a left one.
            paragraph.tabs.push_back(TextTab{paragraph.nextTabAlignment, p / 20.0});
            paragraph.nextTabAlignment = TextAlignment::Left;
        }
    }

    // ---- Tables ----

    void fontTableWord(const Control& control) {
        if (control.word == "f") fontNumber_ = control.parameter;
        else if (control.word == "fcharset") fontCharset_ = control.parameter;
        else if (control.word == "u") {
            std::u16string unit(1, char16_t(control.parameter < 0 ? control.parameter + 65536 : control.parameter));
            fontNameUTF8_ += utf8FromUTF16(unit);
            skipRemaining_ = stack_.back().unicodeSkip;
        }
    }

    void commitFont() {
        // Names are decoded with the document's code page, whatever the font's own charset, and
        // stored as UTF-8.
        std::string name = nameFrom(fontNameUTF8_ + decodeBytes(fontName_, documentCodePage_));
        if (!name.empty()) fonts_[fontNumber_] = FontEntry{std::move(name), fontCharset_};
        fontName_.clear();
        fontNameUTF8_.clear();
        fontCharset_ = 0;
    }

    void colorTableWord(const Control& control) {
        long value = std::clamp(control.parameter, 0L, 255L);
        if (control.word == "red") red_ = value, colorHasComponent_ = true;
        else if (control.word == "green") green_ = value, colorHasComponent_ = true;
        else if (control.word == "blue") blue_ = value, colorHasComponent_ = true;
    }

    void commitColor() {
        // An entry without components still takes its place, or later indexes would shift:
        // "\colortbl;\red255\green0\blue0;" makes 0 empty and 1 red.
        ColorEntry entry;
        if (colorHasComponent_) entry.byteColor = Color::rgb(red_ / 255.0, green_ / 255.0, blue_ / 255.0);
        colors_.push_back(entry);
        red_ = green_ = blue_ = 0;
        colorHasComponent_ = false;
    }

    void expandedColorWord(const Control& control) {
        if (control.word == "cssrgb" || control.word == "csgenericrgb") expandedGray_ = false, expandedSpace_ = true;
        else if (control.word == "csgray" || control.word == "csgenericgray") expandedGray_ = true, expandedSpace_ = true;
        else if (control.word == "c" && expandedComponents_.size() < 4) expandedComponents_.push_back(control.parameter);
    }

    void commitExpandedColor() {
        const std::vector<long>& c = expandedComponents_;
        // "\cssrgb\c100000\c0\c0\c50000" is red at half opacity. A wrong number of components, or
        // none, gives no colour but still moves the index on.
        const auto unit = [](long value) { return value / 100000.0; };
        std::optional<Color> color;
        if (expandedSpace_ && expandedGray_ && (c.size() == 1 || c.size() == 2))
            color = Color::gray(unit(c[0]), c.size() == 2 ? unit(c[1]) : 1.0);
        else if (expandedSpace_ && !expandedGray_ && (c.size() == 3 || c.size() == 4))
            color = Color::rgb(unit(c[0]), unit(c[1]), unit(c[2]), c.size() == 4 ? unit(c[3]) : 1.0);
        if (color) {
            // Matches "\colortbl" by index; that table has to come first, since commitColor
            // appends its entries at the end.
            if (expandedIndex_ >= colors_.size()) colors_.resize(expandedIndex_ + 1);
            colors_[expandedIndex_].exact = color;
        }
        ++expandedIndex_;
        expandedComponents_.clear();
        expandedSpace_ = expandedGray_ = false;
    }

    // The colour of a table index; index 0 is usually the "auto" entry, which has none.
    std::optional<Color> colorAt(long index) const {
        if (index < 0 || size_t(index) >= colors_.size()) return std::nullopt;
        const ColorEntry& entry = colors_[size_t(index)];
        // The exact colour wins: it can carry an alpha and finer steps than 255.
        return entry.exact ? entry.exact : entry.byteColor;
    }

    bool colorHasAlpha(long index) const {
        return index > 0 && size_t(index) < colors_.size() && colors_[size_t(index)].exact &&
               colors_[size_t(index)].exact->alpha() != 1;
    }

    // ---- Text ----

    void textByte(unsigned char byte, bool escaped) {
        if (skipRemaining_ > 0) {
            --skipRemaining_;
            return;
        }
        Group& group = stack_.back();
        switch (group.destination) {
        case Destination::Text:
            // Escaped bytes wait even below 80 hex, since the second half of a double-byte
            // character can lie there: CP932 writes one katakana as "\'83\'5c".
            if (byte >= 0x80 || escaped) {
                std::string codePage = textCodePage(group.chars);
                // A change of code page ends the sequence; its bytes are decoded apart.
                if (codePage != pendingCodePage_) flushBytes();
                pendingCodePage_ = codePage;
                pendingBytes_.push_back(char(byte));
                return;
            }
            flushBytes();
            if (byte >= 0x20 || byte == '\t') appendUnit(char16_t(byte));
            return;
        case Destination::FontTable:
            if (byte == ';' && !escaped) commitFont();
            else fontName_.push_back(char(byte));
            return;
        case Destination::ColorTable:
            if (byte == ';') commitColor();
            return;
        case Destination::ExpandedColorTable:
            if (byte == ';') commitExpandedColor();
            return;
        case Destination::Attachment:
            attachmentName_.push_back(char(byte));
            return;
        case Destination::Skip:
            return;
        }
    }

    std::string textCodePage(const CharFormat& chars) const {
        // Looked up while reading, so the font table has to come before the text that uses it; -1
        // stands for the "\deff" font.
        auto font = fonts_.find(chars.font >= 0 ? chars.font : defaultFont_);
        if (font != fonts_.end())
            if (std::optional<std::string> codePage = charsetCodePage(font->second.charset)) return *codePage;
        return documentCodePage_;
    }

    iconv_t converter(const std::string& codePage) {
        auto it = converters_.find(codePage);
        if (it != converters_.end()) return it->second;
        // UTF-16LE is named with its byte order, so iconv writes no byte order mark, and
        // decodeUnits can join the bytes the same way on every machine.
        iconv_t converter = iconv_open("UTF-16LE", codePage.c_str());
        if (converter == reinterpret_cast<iconv_t>(-1)) {
            report("code page " + codePage + " is unknown here; CP1252 is used");
            // For CP1252 itself the failed value is kept, which ends the recursion.
            converter = codePage == "CP1252" ? converter : this->converter("CP1252");
        }
        // Failures are stored too, so that each name is opened once.
        converters_.emplace(codePage, converter);
        return converter;
    }

    // Bytes in a code page as UTF-16; bytes that are not text in it become U+FFFD.
    std::u16string decodeUnits(const std::string& bytes, const std::string& codePage) {
        std::u16string units;
        iconv_t cd = converter(codePage);
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            units.assign(bytes.size(), ReplacementCharacter);
            return units;
        }
        // The converter is shared by all uses of its code page; this clears any shift state left
        // by an earlier call.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        std::string input = bytes;
        char* in = input.data();
        size_t inLeft = input.size();
        std::string output(input.size() * 4 + 8, '\0');
        // A full buffer is no error: E2BIG goes round the loop again with an emptied one.
        while (inLeft > 0) {
            char* out = output.data();
            size_t outLeft = output.size();
            size_t result = iconv(cd, &in, &inLeft, &out, &outLeft);
            size_t produced = output.size() - outLeft;
            for (size_t i = 0; i + 1 < produced; i += 2)
                units.push_back(char16_t(uint8_t(output[i]) | (uint8_t(output[i + 1]) << 8)));
            // An invalid or cut-off sequence costs one byte: it becomes U+FFFD, and decoding
            // resumes at the next byte.
            if (result == size_t(-1) && (errno == EILSEQ || errno == EINVAL)) {
                units.push_back(ReplacementCharacter);
                ++in;
                --inLeft;
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
            } else if (result == size_t(-1) && errno != E2BIG) {
                break;
            }
        }
        return units;
    }

    std::string decodeBytes(const std::string& bytes, const std::string& codePage) {
        return utf8FromUTF16(decodeUnits(bytes, codePage));
    }

    void flushBytes() {
        if (pendingBytes_.empty()) return;
        std::u16string units = decodeUnits(pendingBytes_, pendingCodePage_);
        pendingBytes_.clear();
        for (char16_t unit : units) appendUnit(unit);
    }

    void appendUnit(char16_t unit) {
        if (unit == 0) unit = ReplacementCharacter;
        const Group& group = stack_.back();
        if (group.destination != Destination::Text) return;
        // In "{{\NeXTGraphic a.png}\'ac}" the character after the inner group is swapped for the
        // attachment character.
        if (pendingAttachment_) {
            appendAttachment(group.chars);
            return;  // the character stands for the attachment
        }
        append(unit, group.chars);
    }

    void appendAttachment(const CharFormat& format) {
        CharFormat chars = format;
        chars.attachment = *pendingAttachment_;
        pendingAttachment_.reset();
        append(AttachmentCharacter, chars);
    }

    void append(char16_t unit, const CharFormat& chars) {
        text_.push_back(unit);
        // The paragraph number has to match as well, because the format of a paragraph is known
        // when it ends; equal characters of two paragraphs stay apart.
        if (!runs_.empty() && runs_.back().paragraph == paragraphs_.size() && runs_.back().chars == chars) {
            ++runs_.back().length;
            return;
        }
        runs_.push_back(OutRun{1, chars, paragraphs_.size()});
    }

    void endParagraph() {
        const Group& group = stack_.back();
        if (group.destination != Destination::Text) return;
        if (pendingAttachment_) appendAttachment(group.chars);
        // The line feed goes in before the paragraph is counted, so it belongs to the paragraph it
        // ends. The format is the one in force at the end: in "\ql A\qc B\par" the whole paragraph
        // is centred.
        append(u'\n', group.chars);
        paragraphs_.push_back(group.paragraph);
    }

    void endLastParagraph(const ParagraphFormat& format) {
        // The text after the last "\par" has no end mark of its own; its format is taken once,
        // from the group still open or the last to close.
        if (!lastParagraphEnded_) paragraphs_.push_back(format);
        lastParagraphEnded_ = true;
    }

    // A font or file name: without surrounding white space, and without NUL characters, which no
    // name holds (and no property list either).
    static std::string nameFrom(std::string text) {
        std::erase(text, '\0');
        // "\NeXTGraphic a.png \width640" leaves "a.png " with a trailing space, which would not
        // match the file's name.
        size_t first = text.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) return {};
        size_t last = text.find_last_not_of(" \t\r\n");
        return text.substr(first, last - first + 1);
    }

    // ---- Result ----

    Font fontFor(const CharFormat& chars) {
        auto key = std::make_tuple(chars.font, chars.halfPoints, chars.bold, chars.italic);
        auto known = resolvedFonts_.find(key);
        if (known != resolvedFonts_.end()) return known->second;
        auto entry = fonts_.find(chars.font >= 0 ? chars.font : defaultFont_);
        Font font(entry != fonts_.end() ? entry->second.name : "Helvetica", chars.halfPoints / 2.0);
        FontTraits traits = font.traits();
        // A named face that is already bold or italic, such as Helvetica-Bold, is kept; conversion
        // is for a trait still missing.
        if ((chars.bold && !traits.bold) || (chars.italic && !traits.italic))
            font = FontManager::convertFont(font, FontTraits{chars.bold, chars.italic});
        resolvedFonts_.emplace(key, font);
        return font;
    }

    Attributes attributesFor(const CharFormat& chars, const ParagraphFormat& paragraph) {
        Attributes attributes;
        attributes.emplace(FontAttributeName, fontFor(chars));
        attributes.emplace(ParagraphStyleAttributeName, paragraph.style());
        if (chars.underline) attributes.emplace(UnderlineStyleAttributeName, Value(long(chars.underline)));
        if (chars.strike) attributes.emplace(StrikethroughStyleAttributeName, Value(1L));
        if (auto color = colorAt(chars.foreground)) attributes.emplace(ForegroundColorAttributeName, *color);
        if (auto color = colorAt(chars.background)) attributes.emplace(BackgroundColorAttributeName, *color);
        if (chars.kernTwips) attributes.emplace(KernAttributeName, Value(*chars.kernTwips / 20.0));
        if (chars.baselineHalfPoints != 0)
            attributes.emplace(BaselineOffsetAttributeName, Value(chars.baselineHalfPoints / 2.0));
        if (chars.shadow) {
            Shadow shadow;
            shadow.shadowOffset = {chars.shadowX / 20.0, chars.shadowY / 20.0};
            shadow.shadowBlurRadius = chars.shadowBlur / 20.0;
            Color color = colorAt(chars.shadowColor).value_or(Shadow::defaultColor());
            // "\shado" applies to a colour without alpha of its own; otherwise it would replace
            // the exact one. 128 gives 128 / 255, about 0.5.
            if (chars.shadowOpacity && !colorHasAlpha(chars.shadowColor)) {
                auto rgba = color.rgba().value_or(Color::RGBA{});
                double alpha = *chars.shadowOpacity / 255.0;
                color = color.space() == Color::Space::Gray ? Color::gray(rgba.red, alpha)
                                                             : Color::rgb(rgba.red, rgba.green, rgba.blue, alpha);
            }
            shadow.shadowColor = color;
            attributes.emplace(ShadowAttributeName, shadow);
        }
        if (!chars.attachment.empty()) {
            std::shared_ptr<const Data> contents;
            // The name comes from the document, so it is checked before the source sees it. If no
            // contents are found, the attachment character stays without an attachment attribute.
            if (!isSinglePathComponent(chars.attachment)) {
                report("an attachment name that is not one file name is ignored");
            } else if (attachments_) {
                contents = attachments_(chars.attachment);
                if (!contents) report("an attachment file is missing");
            }
            if (contents) attributes.emplace(AttachmentAttributeName, TextAttachment{chars.attachment, contents});
        }
        return attributes;
    }

    std::shared_ptr<MutableAttributedString> build() {
        // Done on the whole text, since the halves of a pair can come from separate words. Run
        // lengths count UTF-16 units, so the length must stay the same.
        replaceUnpairedSurrogates(text_);
        auto result = MutableAttributedString::makeWithUTF16(text_);
        // Batches the calls below, so equal runs are joined once rather than after every
        // setAttributes.
        result->beginEditing();
        unsigned long position = 0;
        const ParagraphFormat noFormat;
        for (const OutRun& run : runs_) {
            const ParagraphFormat& paragraph = run.paragraph < paragraphs_.size() ? paragraphs_[run.paragraph] : noFormat;
            result->setAttributes(attributesFor(run.chars, paragraph), Range{position, run.length});
            // append() counts every unit in a run, so the runs cover the text end to end and
            // position closes at its length.
            position += run.length;
        }
        result->endEditing();
        return result;
    }

    struct OutRun {
        unsigned long length;
        CharFormat chars;
        size_t paragraph;
    };

    std::string_view in_;
    // A reference: the source has to last as long as the parser, which read() keeps to one call.
    const RTFReader::AttachmentSource& attachments_;
    size_t pos_ = 0;
    std::vector<Group> stack_;
    bool stopped_ = false;
    std::set<std::string> reported_;

    std::string documentCodePage_ = "CP1252";
    std::map<std::string, iconv_t> converters_;
    std::string pendingBytes_;
    std::string pendingCodePage_;
    long skipRemaining_ = 0;

    std::map<long, FontEntry> fonts_;
    long defaultFont_ = 0;
    long fontNumber_ = 0;
    long fontCharset_ = 0;
    std::string fontName_;      // bytes in the document's code page
    std::string fontNameUTF8_;  // "\u" characters of the name

    std::vector<ColorEntry> colors_;
    long red_ = 0, green_ = 0, blue_ = 0;
    bool colorHasComponent_ = false;
    size_t expandedIndex_ = 0;
    std::vector<long> expandedComponents_;
    bool expandedSpace_ = false;
    bool expandedGray_ = false;

    std::string attachmentName_;
    std::optional<std::string> pendingAttachment_;
    // Size of stack_ for the group that holds the pending reference.
    size_t pendingAttachmentDepth_ = 0;

    std::u16string text_;
    std::vector<OutRun> runs_;
    std::vector<ParagraphFormat> paragraphs_;  // the format of each ended paragraph
    bool lastParagraphEnded_ = false;
    std::map<std::tuple<long, long, bool, bool>, Font> resolvedFonts_;
};

}  // namespace

// substr cuts shorter input instead of throwing, so fewer than 5 bytes simply do not match.
bool RTFReader::looksLikeRTF(std::string_view bytes) { return bytes.substr(0, 5) == "{\\rtf"; }

std::shared_ptr<MutableAttributedString> RTFReader::read(std::string_view rtf, const AttachmentSource& attachments) {
    if (rtf.size() > kMaxBytes) {
        logFormat("RTF: %zu bytes is more than the %zu read; nothing is read", rtf.size(), kMaxBytes);
        return nullptr;
    }
    // parse() relies on this: the first byte opens a group, so control words and text always find
    // one on the stack.
    if (!looksLikeRTF(rtf)) {
        logFormat("RTF: the data does not begin with \"{\\rtf\"; nothing is read");
        return nullptr;
    }
    return Parser(rtf, attachments).parse();
}

std::shared_ptr<MutableAttributedString> RTFReader::read(const Data& rtf, const AttachmentSource& attachments) {
    return read(std::string_view(reinterpret_cast<const char*>(rtf.data()), rtf.size()), attachments);
}

}  // namespace platform::text
