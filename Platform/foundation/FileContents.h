#pragma once
// Whole files. Reading with pread: the one way media, images, documents and mapped reads get a
// file's bytes. The file is opened without blocking (a FIFO or a device never stalls the open) and
// must be a regular file no larger than the limit, so a folder, a FIFO, /dev/zero or a huge file is
// refused before anything is read. Writing replaces a file whole by rename, so that a reader (or a
// crash) sees the old file or the new one, never a part of either. Any thread; blocking I/O, so
// not on the main loop for large files.
#include <Platform/foundation/Types.h>

#include <cstddef>
#include <memory>
#include <string>

#include <sys/types.h>

namespace platform {

inline constexpr size_t kMaxFileContentsBytes = size_t(1) << 30;  // 1 GiB

struct FileContents {
    std::shared_ptr<const Data> data;  // null on failure
    int error = 0;                     // errno: ENOENT, EISDIR, EINVAL (not a regular file), EFBIG, ...
};

// The bytes of the regular file at the path, at most `limit` of them (a larger file is refused
// with EFBIG). A file that shrinks while it is read gives the bytes that were there.
FileContents readFileContents(const std::string& path, size_t limit = kMaxFileContentsBytes);
// The same for a file the caller opened (and closes).
FileContents readFileContents(int fd, size_t limit = kMaxFileContentsBytes);
// Opens a path for readFileContents: read-only, non-blocking, close-on-exec; -1 with errno set.
int openForReading(const std::string& path);

// Writes the bytes as the file at the path: into a temporary file beside it, renamed over the path.
// The file gets `mode`. With `flush`, the file is flushed to disk before the rename and the folder
// after it, so the new contents survive a crash (cache files that can be made again skip that).
// Answers 0, or the errno of the step that failed (the temporary file is then removed and the old
// file left as it was).
int writeFileAtomically(const std::string& path, const Data& bytes, mode_t mode = 0644, bool flush = true);

}  // namespace platform
