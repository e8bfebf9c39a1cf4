#pragma once
// The folders in which a desktop user's programs keep their files, as the XDG base-directory rules
// name them. The environment is read at every call, so a test may point them elsewhere.
#include <filesystem>

namespace platform {

// $HOME, else the home folder of the user's password entry, else "/".
std::filesystem::path userHomeFolder();
// $XDG_CACHE_HOME when it is an absolute path, else <home>/.cache: files a program may lose.
std::filesystem::path userCacheFolder();

}  // namespace platform
