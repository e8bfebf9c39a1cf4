#pragma once
// Collects the platform layer's log lines while it lives (it installs itself as the log sink and
// restores standard error when it goes), so tests can check that a fault was logged.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pvtest {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // Whether some line contains the text.
    bool contains(std::string_view text) const { return count(text) > 0; }
    // How many lines contain the text.
    size_t count(std::string_view text) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace pvtest
