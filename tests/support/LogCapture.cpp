/*
 * Stores each line the log sink receives under a mutex, and lets readers work on copies.
 */
#include <tests/support/LogCapture.h>

#include <Platform/foundation/Log.h>

namespace pvtest {

LogCapture::LogCapture() {
    platform::setLogSink([this](std::string_view line) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    });
}

LogCapture::~LogCapture() { platform::setLogSink({}); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

size_t LogCapture::count(std::string_view text) const {
    size_t n = 0;
    // lines() takes mutex_ itself and returns a copy; locking it here too would deadlock.
    for (const auto& line : lines())
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

}  // namespace pvtest
