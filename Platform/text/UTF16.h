#pragma once
// Conversions between the UTF-8 strings of the platform layer and the UTF-16 code units that
// attributed text counts its ranges in. Both directions are total: bytes that are not UTF-8
// (a bad lead or continuation byte, an overlong form, an encoded surrogate, a value past U+10FFFF,
// a cut sequence) and unpaired surrogates become U+FFFD. Pure functions, safe on any thread.
#include <string>
#include <string_view>

namespace platform::text {

inline constexpr char16_t ReplacementCharacter = 0xFFFD;

std::u16string utf16FromUTF8(std::string_view utf8);
std::string utf8FromUTF16(std::u16string_view utf16);

// Appends one code point (U+FFFD for a surrogate or a value past U+10FFFF) as UTF-16.
void appendCodePoint(std::u16string& out, char32_t codePoint);

// The code point that begins at `index` and how many units it takes (1, or 2 for a pair); an
// unpaired surrogate reads as U+FFFD of one unit.
char32_t codePointAt(std::u16string_view text, size_t index, size_t* units = nullptr);
// The index at which the code point that ends just before `end` begins (end - 1 or end - 2).
size_t codePointStartBefore(std::u16string_view text, size_t end);

// The text with every unpaired surrogate replaced by U+FFFD.
void replaceUnpairedSurrogates(std::u16string& text);

inline bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace platform::text
