/*
 * Locates the source tree and manages uniquely named temporary folders.
 */
#include <tests/support/TestSupport.h>

#include <cstdlib>
#include <stdexcept>

namespace pvtest {

std::filesystem::path sourceDir() {
    if (const char* dir = std::getenv("PV_SOURCE_DIR")) return dir;
    // The first parent drops the file name, the next two climb out of tests/support.
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pvtest-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace pvtest
