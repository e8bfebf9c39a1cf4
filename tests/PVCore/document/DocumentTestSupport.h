#pragma once
// Helpers of the document tests: a cache home of the test's own (so temporary folders never land in
// the user's), small file fixtures and a snapshot of a folder for checking that nothing changed.
#include <tests/support/ScopedEnvironment.h>
#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>

namespace pvtest {

// A test whose XDG_CACHE_HOME is a fresh folder: the temporary-items root lies in it.
class CacheHomeTest : public testing::Test {
protected:
    CacheHomeTest() { environment_.set("XDG_CACHE_HOME", (scratch / "cache").string()); }

    std::filesystem::path temporaryItemsRoot() const { return scratch / "cache/Velqo/Pictorello/TemporaryItems"; }

    TemporaryDirectory scratch;

private:
    ScopedEnvironment environment_;
};

inline void writeFile(const std::filesystem::path& path, const std::string& contents = "data") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

// Every entry below a folder (links not followed) with its type, size and modification time.
inline std::map<std::string, std::tuple<int, long long, long long>> folderSnapshot(
    const std::filesystem::path& folder) {
    std::map<std::string, std::tuple<int, long long, long long>> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        entries[entry.path().string()] = {int(status.st_mode), (long long)status.st_size,
                                          (long long)status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec};
    }
    return entries;
}

}  // namespace pvtest
