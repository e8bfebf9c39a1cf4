/*
 * Makes and removes the documents' temporary folders under one root, and clears out what past runs
 * left there. Making a folder, removing one and the clean-up each ask temporaryItemsFolderURL for
 * the root first, which creates it when missing, so no set-up call is needed; an invalid root ends
 * each of them before anything is removed or made. The only state held here is the launch time and
 * the shared instance, and the clean-up measures age against that launch time.
 */
#include <PVCore/document/PVTempFilesController.h>

#include <PVCore/model/PVBackgroundQueue.h>

#include <Platform/foundation/FileNames.h>
#include <Platform/foundation/UserFolders.h>

#include <VQFoundation/VQLog.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using platform::URL;

namespace {

// Taken when the library is loaded.
const platform::Date launchTime = platform::Date::now();

// With a launch at 10000 s the cutoff is 9700: an entry modified at 9699 goes, one modified at
// exactly 9700 stays.
constexpr double kStaleBeforeLaunchSeconds = 300;

}  // namespace

platform::Date PVTempFilesController::applicationLaunchTime() {
    return launchTime;
}

std::shared_ptr<PVTempFilesController> PVTempFilesController::sharedController() {
    // Never destroyed: the file-IO queues may still use it while the process exits.
    static const auto* shared = new std::shared_ptr<PVTempFilesController>(platform::make<PVTempFilesController>());
    return *shared;
}

URL PVTempFilesController::temporaryItemsFolderURL() {
    const fs::path root = platform::userCacheFolder() / "Velqo" / "Pictorello" / "TemporaryItems";
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        fs::create_directories(root.parent_path(), error);
        // Only this last folder gets mode 0700; its parents get the default mode. EEXIST counts as
        // success, so two threads that both found the root missing can both go on.
        if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
            VQLog("%s: cannot make the folder of temporary items %s: %s", __PRETTY_FUNCTION__, root.c_str(),
                  std::strerror(errno));
            return {};
        }
    }
    return URL::fileURLWithPath(root.string());
}

URL PVTempFilesController::makeTemporaryFolder() {
    const URL root = temporaryItemsFolderURL();
    if (!root.isValid()) return {};
    // mkdtemp overwrites the six X in place, so the string must be writable and afterwards holds
    // the real path.
    std::string pattern = root.URLByAppendingPathComponent("PVDocument-XXXXXX").path();
    if (!::mkdtemp(pattern.data())) {
        VQLog("%s: cannot make a temporary folder in %s: %s", __PRETTY_FUNCTION__, root.path().c_str(),
              std::strerror(errno));
        return {};
    }
    return URL::fileURLWithPath(pattern);
}

void PVTempFilesController::removeTemporaryFolder(const URL& folder) {
    const URL root = temporaryItemsFolderURL();
    // Both paths are resolved before they are compared, so a cache folder that is itself reached
    // through a link still matches. The root itself is refused too.
    const URL resolved = folder.URLByResolvingSymlinksInPath();
    if (!root.isValid() ||
        !platform::isPathStrictlyInsideFolder(resolved.path(), root.URLByResolvingSymlinksInPath().path())) {
        VQLog("%s: %s is not inside the folder of temporary items; not removed", __PRETTY_FUNCTION__,
              folder.description().c_str());
        return;
    }
    // The resolved path is captured, so the path removed is the one that was checked.
    PVBackgroundQueue::dispatchAsync([path = resolved.path()] {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    });
}

void PVTempFilesController::deleteAllTempFiles() {
    const double cutoff = applicationLaunchTime().unixTime() - kStaleBeforeLaunchSeconds;
    const URL root = temporaryItemsFolderURL();
    if (!root.isValid()) return;
    // Entries are collected first and removed after the listing, because whether a directory
    // iterator notices removals made meanwhile is unspecified.
    std::vector<fs::path> stale;
    std::error_code error;
    for (fs::directory_iterator it(root.path(), error), end; !error && it != end; it.increment(error)) {
        struct stat status {};
        if (::lstat(it->path().c_str(), &status) != 0) continue;
        const double modified = double(status.st_mtim.tv_sec) + double(status.st_mtim.tv_nsec) / 1e9;
        if (modified < cutoff) stale.push_back(it->path());
    }
    for (const fs::path& entry : stale) {
        std::error_code ignored;
        fs::remove_all(entry, ignored);  // a link goes, not what it points at
    }
}
