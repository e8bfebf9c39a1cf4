/*
 * Resolves a user's home folder from the environment or the password database, counting an empty
 * HOME as unset, and derives the cache folder from it unless XDG_CACHE_HOME overrides it.
 */
#include <Platform/foundation/UserFolders.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

std::filesystem::path userHomeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0]) return home;
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "/";
}

std::filesystem::path userCacheFolder() {
    // A relative XDG_CACHE_HOME is invalid and ignored.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') return xdg;
    return userHomeFolder() / ".cache";
}

}  // namespace platform
