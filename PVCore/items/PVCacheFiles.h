#pragma once
// PVCacheFiles: the guard of the model's cache files (slide previews and thumbnails, item
// thumbnails) before they are read or deleted: the names come from documents, so only a regular file
// lying directly inside the document's cache folder is touched.
//
// Any thread; it asks the file system only.
#include <Platform/foundation/URL.h>

#include <string>

class PVCacheFiles {
public:
    PVCacheFiles() = delete;

    // Whether `path` is a regular file (not a symbolic link) whose folder is `folder`, both compared
    // with symbolic links resolved. False for an invalid folder or an empty path.
    static bool isRegularFileInFolder(const std::string& path, const platform::URL& folder);
};
