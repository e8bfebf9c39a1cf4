#pragma once
// Helpers shared by the test suites.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace pvtest {

// The source tree's root (for fixtures and scripts that tests read).
std::filesystem::path sourceDir();

// A fresh folder that is removed with everything in it when the object goes.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Polls `done` every 2 ms until it answers true (true) or `patience` has passed (false): for work
// on other threads that has no notification of its own.
template <class Predicate>
bool pollUntil(Predicate done, std::chrono::seconds patience = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace pvtest
