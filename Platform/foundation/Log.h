#pragma once
// The platform layer's own log lines (a corrupt defaults file, a failed decode). They go to standard
// error until a sink is installed; the application's logger installs itself as the sink so that every
// line ends up in one log file.
#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

using LogSink = std::function<void(std::string_view line)>;

// Replaces the sink; an empty function restores standard error. Thread-safe.
void setLogSink(LogSink sink);

// Writes one line (a newline is added). Thread-safe.
void logLine(std::string_view line);

// printf-style variant of logLine.
void logFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text a printf-style format gives with its arguments.
std::string formatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace platform
