#pragma once
// Collects the platform's log lines for the life of the object (and restores standard error after).
#include <Platform/foundation/Log.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace pvtest {

class LogCapture {
public:
    LogCapture() {
        platform::setLogSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogCapture() { platform::setLogSink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // How many lines contain the text.
    size_t count(const std::string& text) const {
        std::lock_guard lock(mutex_);
        return size_t(std::count_if(lines_.begin(), lines_.end(),
                                    [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace pvtest
