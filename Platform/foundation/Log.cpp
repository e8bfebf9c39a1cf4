/*
 * Formats log text and hands each line to one process-wide sink, or to standard error when no sink
 * is set. A single mutex guards both the sink and the writing.
 */
#include <Platform/foundation/Log.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace platform {

namespace {
struct Sink {
    std::mutex mutex;
    LogSink sink;
};
// Never destroyed: background threads may still log while the process exits.
Sink& currentSink() {
    static Sink* shared = new Sink;
    return *shared;
}
}  // namespace

void setLogSink(LogSink sink) {
    Sink& current = currentSink();
    std::lock_guard lock(current.mutex);
    current.sink = std::move(sink);
}

void logLine(std::string_view line) {
    Sink& current = currentSink();
    // Held while the sink runs, so lines don't interleave; a sink must not call logLine or
    // setLogSink, as the mutex isn't recursive.
    std::lock_guard lock(current.mutex);
    if (current.sink) {
        current.sink(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

std::string formatV(const char* format, va_list args) {
    va_list copy;
    // The measuring pass uses up its va_list, so it works on a copy and leaves args for the second
    // pass.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    // The extra byte is for the terminator, which lands on the string's own. A negative length, a
    // format error, gives an empty text.
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

void logFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatV(format, args);
    va_end(args);
    logLine(text);
}

}  // namespace platform
