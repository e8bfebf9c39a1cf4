/*
 * Judges paths by their text alone, without looking at the disk.
 */
#include <Platform/foundation/FileNames.h>

#include <filesystem>

namespace platform {

bool isSinglePathComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool isRelativePathInsideFolder(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return false;
    // An empty path has no components and passes, naming the folder itself.
    std::filesystem::path relative(path);
    if (relative.is_absolute()) return false;
    for (const std::filesystem::path& part : relative) {
        if (part == "..") return false;
    }
    return true;
}

bool isPathStrictlyInsideFolder(std::string_view path, std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    if (folder.empty() || folder.front() != '/') return false;
    if (folder == "/") folder = {};  // its paths begin with the separator itself
    // The separator test keeps siblings out: for folder "/ab", "/abc/d" has 'c' at index 3 and
    // fails, while "/ab/d" passes. The size test refuses "/ab/".
    return path.size() > folder.size() + 1 && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

}  // namespace platform
