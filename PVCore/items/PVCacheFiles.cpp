/*
 * Tells whether a path names a real file directly in a folder: the entry itself is tested first,
 * then the resolved folders are compared.
 */
#include <PVCore/items/PVCacheFiles.h>

#include <filesystem>
#include <system_error>

bool PVCacheFiles::isRegularFileInFolder(const std::string& path, const platform::URL& folder) {
    if (path.empty() || !folder.isValid() || !folder.isFileURL()) return false;
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error))) return false;
    const fs::path parent = fs::canonical(fs::path(path).parent_path(), error);
    // The next call resets error, so a failure has to be caught here.
    if (error) return false;
    const fs::path cache = fs::canonical(folder.path(), error);
    return !error && parent == cache;
}
