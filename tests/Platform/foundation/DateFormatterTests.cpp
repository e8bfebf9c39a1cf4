// DateFormatter: a camera's "yyyy:MM:dd HH:mm:ss" read as a wall-clock time and shown in German
// and American conventions with the same clock time; strict reading.
#include <Platform/foundation/DateFormatter.h>

#include <tests/support/ScopedEnvironment.h>

#include <gtest/gtest.h>

#include <string>

using platform::DateFormatter;

TEST(DateFormatter, WallClockTimesInTheLocalesConventions) {
    pvtest::ScopedEnvironment environment;
    const auto stamp = DateFormatter::withPattern("yyyy:MM:dd HH:mm:ss").dateFromString("2021:06:05 14:03:22");
    ASSERT_TRUE(stamp);
    struct Case {
        const char* locale;
        DateFormatter::Style date, time;
        std::string text;
    };
    const Case cases[] = {
        {"de-DE", DateFormatter::Style::Medium, DateFormatter::Style::None, "05.06.2021"},
        {"de-DE", DateFormatter::Style::None, DateFormatter::Style::Short, "14:03"},
        {"en-US", DateFormatter::Style::Medium, DateFormatter::Style::None, "Jun 5, 2021"},
        {"en-US", DateFormatter::Style::None, DateFormatter::Style::Short, "2:03\u202FPM"},  // ICU 72's narrow space
    };
    for (const Case& c : cases) EXPECT_EQ(DateFormatter(c.date, c.time, c.locale).stringFromDate(*stamp), c.text) << c.locale;

    // Without a locale: the user's first preferred language.
    environment.set("LANGUAGE", "de_DE");
    EXPECT_EQ(DateFormatter(DateFormatter::Style::Medium, DateFormatter::Style::None).stringFromDate(*stamp),
              "05.06.2021");

    const auto reader = DateFormatter::withPattern("yyyy:MM:dd HH:mm:ss");
    for (const char* bad : {"", "2021:06:05", "2021:13:05 14:03:22", "2021:06:05 14:03:22 extra", "2021-06-05 14:03:22"})
        EXPECT_FALSE(reader.dateFromString(bad)) << bad;
}
