#pragma once
// Helpers shared by the test suites.
#include <filesystem>
#include <string>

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

}  // namespace pvtest
