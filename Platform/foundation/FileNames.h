#pragma once
// Checks for names taken from outside input (documents, settings, resource lookups) before they are
// joined to a folder: a file name must stay one path component inside that folder.
#include <string_view>

namespace platform {

// Not empty, no "/" or NUL, not "." or "..".
bool isSinglePathComponent(std::string_view name);

// A relative path none of whose components is "..": joined to a folder, it stays inside it.
bool isRelativePathInsideFolder(std::string_view path);

// Whether the absolute path names something below the absolute folder (not the folder itself),
// comparing whole components of the two paths as written. Resolve symbolic links in both first
// when the answer must hold on disk.
bool isPathStrictlyInsideFolder(std::string_view path, std::string_view folder);

}  // namespace platform
