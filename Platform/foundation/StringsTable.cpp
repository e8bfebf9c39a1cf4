/*
 * Turns the text of a strings file into a map from key to value in a single forward pass. The
 * parse loop owns the grammar of an entry, while a cursor class skips blanks, reads strings and
 * decodes escapes. Both share the cursor's position, so each step starts where the last one
 * stopped. A fault is recorded in the cursor and passed up as false or an empty optional; the loop
 * then stops at once, which is why the recorded error is the first one.
 */
#include <Platform/foundation/StringsTable.h>

#include <Platform/foundation/NumberText.h>
#include <Platform/foundation/UTF8.h>

#include <cctype>
#include <cstdint>
#include <optional>

namespace platform {

namespace {

// The ranges are ASCII only, so an unquoted word cannot hold part of a multibyte character and
// needs no UTF-8 check.
bool isUnquotedCharacter(unsigned char c) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return alnum || c == '_' || c == '.' || c == '$' || c == ':' || c == '/' || c == '-';
}

// A cursor over the text that reports faults with the line they are on.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    void advance() { ++pos_; }
    const std::string& error() const { return error_; }

    // Answers false so that callers can report and return in one statement. The line is 1 plus the
    // newlines before pos_, so call it while pos_ still stands at the fault.
    bool fail(const std::string& what) {
        size_t line = 1;
        for (size_t i = 0; i < pos_ && i < text_.size(); ++i) line += text_[i] == '\n';
        error_ = "line " + std::to_string(line) + ": " + what;
        return false;
    }

    // Skips blanks and comments; false for an unterminated comment.
    bool skipSpace() {
        while (!atEnd()) {
            if (std::isspace(static_cast<unsigned char>(peek()))) {
                advance();
            } else if (text_.substr(pos_, 2) == "//") {
                size_t newline = text_.find('\n', pos_);
                pos_ = newline == std::string_view::npos ? text_.size() : newline + 1;
            } else if (text_.substr(pos_, 2) == "/*") {
                size_t close = text_.find("*/", pos_ + 2);
                // pos_ has not moved, so the error names the line where the comment begins.
                if (close == std::string_view::npos) return fail("unterminated comment");
                pos_ = close + 2;
            } else {
                break;
            }
        }
        return true;
    }

    std::optional<std::string> readString() {
        if (atEnd()) return fail("expected a string, found the end"), std::nullopt;
        std::string out;
        if (peek() != '"') {
            while (!atEnd() && isUnquotedCharacter(static_cast<unsigned char>(peek()))) out += text_[pos_++];
            if (out.empty()) return fail(std::string("unexpected character '") + peek() + "'"), std::nullopt;
            return out;
        }
        advance();
        while (!atEnd() && peek() != '"') {
            char c = text_[pos_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the very last character falls through to the unterminated-string
            // fault below.
            if (atEnd()) break;
            char escaped = text_[pos_++];
            switch (escaped) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'U':
            case 'u': {
                std::optional<uint32_t> code = readCodePoint();
                if (!code) return std::nullopt;
                appendUTF8(out, *code);
                break;
            }
            default: out += escaped; break;  // \" \\ and any other character stand for themselves
            }
        }
        if (atEnd()) return fail("unterminated string"), std::nullopt;
        advance();
        // Raw bytes were copied unchecked above, so the finished string is validated as a whole.
        if (!isValidUTF8(out)) return fail("string is not UTF-8"), std::nullopt;
        return out;
    }

private:
    std::optional<uint32_t> readUnit() {
        // This check keeps the four reads below inside the text.
        if (pos_ + 4 > text_.size()) return fail("\\U needs 4 hexadecimal digits"), std::nullopt;
        uint32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[pos_++];
            int digit = hexDigitValue(c);
            if (digit < 0) return fail("\\U needs 4 hexadecimal digits"), std::nullopt;
            unit = unit * 16 + uint32_t(digit);
        }
        return unit;
    }

    // One \U escape after its letter; a high surrogate takes the \U escape of its low half along.
    std::optional<uint32_t> readCodePoint() {
        std::optional<uint32_t> unit = readUnit();
        if (!unit) return std::nullopt;
        if (*unit >= 0xDC00 && *unit <= 0xDFFF) return fail("\\U escape is a lone surrogate"), std::nullopt;
        // Anything outside the surrogate range is already a complete code point.
        if (*unit < 0xD800 || *unit > 0xDBFF) return unit;
        if (text_.substr(pos_, 2) != "\\U" && text_.substr(pos_, 2) != "\\u")
            return fail("\\U escape is a lone surrogate"), std::nullopt;
        pos_ += 2;
        std::optional<uint32_t> low = readUnit();
        if (!low) return std::nullopt;
        if (*low < 0xDC00 || *low > 0xDFFF) return fail("\\U escape is a lone surrogate"), std::nullopt;
        // Each half carries 10 bits: \UD83D\UDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
    }

    std::string_view text_;
    size_t pos_ = 0;
    std::string error_;
};

}  // namespace

StringsTable StringsTable::parse(std::string_view text) {
    // Left in place, the byte-order mark would be taken for the start of the first key and
    // refused.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    StringsTable table;
    Parser parser(text);
    while (parser.skipSpace() && !parser.atEnd()) {
        std::optional<std::string> key = parser.readString();
        if (!key || !parser.skipSpace()) break;
        std::string value;
        if (!parser.atEnd() && parser.peek() == '=') {
            parser.advance();
            if (!parser.skipSpace()) break;
            std::optional<std::string> read = parser.readString();
            if (!read || !parser.skipSpace()) break;
            value = std::move(*read);
        } else {
            value = *key;
        }
        // Blanks were skipped before this test, so a missing ';' is reported on the line of the
        // next token, or at the end of the text.
        if (parser.atEnd() || parser.peek() != ';') {
            parser.fail("expected ';'");
            break;
        }
        parser.advance();
        // An entry is stored only once its ';' has been read, so a broken one leaves nothing
        // behind.
        table.entries_[std::move(*key)] = std::move(value);
    }
    table.error_ = parser.error();
    return table;
}

// The pointer leads into this table's map and is valid only as long as the table keeps that entry.
const std::string* StringsTable::find(const std::string& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace platform
