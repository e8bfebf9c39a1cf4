#pragma once
// DateFormatter: dates as text in a locale's conventions, and text in a fixed pattern read back as
// dates, on ICU.
//
// Times are wall-clock times: a formatter reads and writes in one fixed zone (UTC), so a time read
// from text ("2021:06:05 14:03:22" of a camera) is shown with the same clock time, never shifted
// into the machine's zone. Thread-safe (each formatter serialises its own use of ICU).
#include <Platform/foundation/Value.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class DateFormatter {
public:
    enum class Style { None, Short, Medium, Long, Full };

    // A formatter of the styles in the locale of a BCP 47 tag ("de-DE", "en-US"); an empty tag
    // means the user's first preferred language (Locale::preferredLanguages).
    DateFormatter(Style dateStyle, Style timeStyle, std::string_view locale = {});
    // A formatter of a fixed pattern in ICU's symbols ("yyyy:MM:dd HH:mm:ss"), in the POSIX locale,
    // that reads strictly.
    static DateFormatter withPattern(std::string_view pattern);
    ~DateFormatter();
    DateFormatter(DateFormatter&&) noexcept;
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    // The date the whole text stands for; nothing when it does not read as one.
    std::optional<Date> dateFromString(std::string_view text) const;
    // The date as text; "" when the formatter could not be made (logged once when made).
    std::string stringFromDate(Date date) const;

private:
    struct Formatter;
    DateFormatter() = default;
    std::unique_ptr<Formatter> formatter_;
};

}  // namespace platform
