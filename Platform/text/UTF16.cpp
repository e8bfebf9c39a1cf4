/*
 * Converts between UTF-8 and UTF-16 by way of single code points, replacing malformed input with
 * U+FFFD instead of failing. Decoding UTF-8 checks each sequence in full before a code point is
 * appended; reading UTF-16 goes through codePointAt, which pairs surrogates and reports how many
 * units it took, so callers can step forward by that count.
 */
#include <Platform/text/UTF16.h>

namespace platform::text {

namespace {

// The length of the valid UTF-8 sequence at `i`, with its code point; 0 when none begins there.
size_t decodeUTF8(std::string_view s, size_t i, char32_t& codePoint) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    size_t length;
    char32_t value;
    char32_t minimum;
    // C0 and C1 could only begin overlong forms, and leads above F4 only values past 10FFFF, so
    // they are refused here with stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // Written as a subtraction, which cannot wrap because `i` is below the size.
    if (s.size() - i < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    // The minimum catches overlong forms: E0 80 80 decodes to 0, below 0x800.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    codePoint = value;
    return length;
}

}  // namespace

void appendCodePoint(std::u16string& out, char32_t codePoint) {
    if (codePoint < 0x10000) {
        out.push_back(codePoint >= 0xD800 && codePoint <= 0xDFFF ? ReplacementCharacter : char16_t(codePoint));
    } else if (codePoint <= 0x10FFFF) {
        // U+1F600 leaves F600: the upper ten bits, 3D, give D83D and the lower ten, 200, give
        // DE00.
        codePoint -= 0x10000;
        out.push_back(char16_t(0xD800 + (codePoint >> 10)));
        out.push_back(char16_t(0xDC00 + (codePoint & 0x3FF)));
    } else {
        out.push_back(ReplacementCharacter);
    }
}

std::u16string utf16FromUTF8(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t codePoint = 0;
        size_t length = decodeUTF8(utf8, i, codePoint);
        // Only one byte is skipped, so decoding resumes at the next one: a cut-off E2 82 gives two
        // U+FFFD.
        if (length == 0) {
            out.push_back(ReplacementCharacter);
            ++i;
            continue;
        }
        appendCodePoint(out, codePoint);
        i += length;
    }
    return out;
}

// `index` must be below the size; `units` may be null.
char32_t codePointAt(std::u16string_view text, size_t index, size_t* units) {
    char16_t unit = text[index];
    size_t taken = 1;
    char32_t codePoint = unit;
    if (isHighSurrogate(unit) && index + 1 < text.size() && isLowSurrogate(text[index + 1])) {
        codePoint = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[index + 1]) - 0xDC00);
        taken = 2;
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
        codePoint = ReplacementCharacter;
    }
    if (units) *units = taken;
    return codePoint;
}

// `end` must be at least 1, or the subtraction wraps.
size_t codePointStartBefore(std::u16string_view text, size_t end) {
    if (end >= 2 && isLowSurrogate(text[end - 1]) && isHighSurrogate(text[end - 2])) return end - 2;
    return end - 1;
}

std::string utf8FromUTF16(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size();) {
        size_t units = 1;
        char32_t c = codePointAt(utf16, i, &units);
        i += units;
        // No surrogate arrives here, since codePointAt has replaced unpaired ones, so the output
        // is valid UTF-8.
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

void replaceUnpairedSurrogates(std::u16string& text) {
    for (size_t i = 0; i < text.size();) {
        size_t units = 1;
        // A genuine U+FFFD matches too and is overwritten with itself. A match is one unit long,
        // so a pair is left whole.
        if (codePointAt(text, i, &units) == ReplacementCharacter) text[i] = ReplacementCharacter;
        i += units;
    }
}

}  // namespace platform::text
