/*
 * Formats and parses dates through an ICU formatter that is opened once, from styles and a locale
 * or from a fixed pattern, and used under its own mutex. Text is converted between UTF-8 and ICU's
 * UTF-16 on the way, and times between ICU's milliseconds since 1970 and seconds since 2001. If
 * ICU cannot open a formatter, the object holds a null format, and both conversions then answer
 * with nothing.
 */
#include <Platform/foundation/DateFormatter.h>

#include <Platform/foundation/Locale.h>
#include <Platform/foundation/Log.h>

#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <string>

namespace platform {

namespace {

// Seconds from 1970 to the reference date 2001-01-01, both UTC.
constexpr double kReferenceDateOffset = 978307200.0;
constexpr UChar kZone[] = u"UTC";

UDateFormatStyle icuStyle(DateFormatter::Style style) {
    switch (style) {
    case DateFormatter::Style::None: return UDAT_NONE;
    case DateFormatter::Style::Short: return UDAT_SHORT;
    case DateFormatter::Style::Medium: return UDAT_MEDIUM;
    case DateFormatter::Style::Long: return UDAT_LONG;
    case DateFormatter::Style::Full: return UDAT_FULL;
    }
    return UDAT_NONE;
}

std::u16string utf16(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // Without a buffer ICU only measures the text and reports an overflow error; status is reset
    // before the second call because ICU functions return at once on an earlier failure. Malformed
    // UTF-8 ends as an empty string.
    u_strFromUTF8(nullptr, 0, &length, text.data(), int32_t(text.size()), &status);
    std::u16string out(size_t(length), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), length, nullptr, text.data(), int32_t(text.size()), &status);
    return U_SUCCESS(status) ? out : std::u16string();
}

std::string utf8(const UChar* text, int32_t length) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t size = 0;
    u_strToUTF8(nullptr, 0, &size, text, length, &status);
    std::string out(size_t(size), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), size, nullptr, text, length, &status);
    return U_SUCCESS(status) ? out : std::string();
}

// ICU's locale identifier for a BCP 47 tag ("de-DE" gives "de_DE").
std::string icuLocale(std::string_view tag) {
    // front() needs the list of preferred languages to hold at least one entry.
    const std::string language = tag.empty() ? Locale::preferredLanguages().front() : std::string(tag);
    char identifier[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_forLanguageTag(language.c_str(), identifier, sizeof identifier, nullptr, &status);
    return U_SUCCESS(status) ? identifier : "en_US";
}

}  // namespace

// Kept on the heap so that a DateFormatter can move although the mutex cannot.
struct DateFormatter::Formatter {
    std::mutex mutex;
    UDateFormat* format = nullptr;
    ~Formatter() {
        if (format) udat_close(format);
    }
};

DateFormatter::DateFormatter(Style dateStyle, Style timeStyle, std::string_view locale)
    : formatter_(std::make_unique<Formatter>()) {
    UErrorCode status = U_ZERO_ERROR;
    const std::string identifier = icuLocale(locale);
    // udat_open takes the time style before the date style, the reverse of this constructor.
    formatter_->format = udat_open(icuStyle(timeStyle), icuStyle(dateStyle), identifier.c_str(), kZone, -1, nullptr, 0,
                                   &status);
    if (U_FAILURE(status)) {
        logFormat("DateFormatter: no formatter for %s (%s)", identifier.c_str(), u_errorName(status));
        formatter_->format = nullptr;
    }
}

DateFormatter DateFormatter::withPattern(std::string_view pattern) {
    DateFormatter formatter;
    formatter.formatter_ = std::make_unique<Formatter>();
    const std::u16string text = utf16(pattern);
    UErrorCode status = U_ZERO_ERROR;
    UDateFormat* format =
        udat_open(UDAT_PATTERN, UDAT_PATTERN, "en_US_POSIX", kZone, -1, text.data(), int32_t(text.size()), &status);
    if (U_FAILURE(status)) {
        logFormat("DateFormatter: no formatter for the pattern %.*s (%s)", int(pattern.size()), pattern.data(),
                  u_errorName(status));
        return formatter;
    }
    // Left lenient, ICU would roll month 13 over into January of the next year instead of failing.
    udat_setLenient(format, false);
    formatter.formatter_->format = format;
    return formatter;
}

DateFormatter::~DateFormatter() = default;
DateFormatter::DateFormatter(DateFormatter&&) noexcept = default;

std::optional<Date> DateFormatter::dateFromString(std::string_view text) const {
    // formatter_ is null after a move, and format is null after a failed open.
    if (!formatter_ || !formatter_->format) return std::nullopt;
    const std::u16string characters = utf16(text);
    if (characters.empty()) return std::nullopt;
    std::lock_guard guard(formatter_->mutex);
    UErrorCode status = U_ZERO_ERROR;
    int32_t position = 0;
    const UDate date = udat_parse(formatter_->format, characters.data(), int32_t(characters.size()), &position, &status);
    // With the pattern "yyyy:MM:dd HH:mm:ss", the text "2021:06:05 14:03:22 x" parses up to
    // position 19 of 21, so the trailing characters make it fail.
    if (U_FAILURE(status) || position != int32_t(characters.size())) return std::nullopt;
    return Date{date / 1000.0 - kReferenceDateOffset};
}

std::string DateFormatter::stringFromDate(Date date) const {
    if (!formatter_ || !formatter_->format) return {};
    std::lock_guard guard(formatter_->mutex);
    UChar buffer[256];
    UErrorCode status = U_ZERO_ERROR;
    // The reference date itself, 0, becomes 978307200000 ms.
    const UDate udate = (date.secondsSinceReferenceDate + kReferenceDateOffset) * 1000.0;
    const int32_t length = udat_format(formatter_->format, udate, buffer, int32_t(std::size(buffer)), nullptr, &status);
    // Text of more than 256 UTF-16 units is an ICU error, and exactly 256 leaves no room for the
    // terminator; both give an empty string.
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) return {};
    return utf8(buffer, length);
}

}  // namespace platform
