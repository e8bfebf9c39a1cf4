/*
 * Reads a regular file whole into memory, and replaces a file whole. The path overload of
 * readFileContents opens and closes the descriptor around the descriptor overload, which checks
 * type and size with fstat before it allocates or reads. Failed system calls come back as errno
 * values, in the result's error or as the return value.
 */
#include <Platform/foundation/FileContents.h>

#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int openForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }

FileContents readFileContents(const std::string& path, size_t limit) {
    const int fd = openForReading(path);
    if (fd < 0) {
        FileContents result;
        result.error = errno;
        return result;
    }
    FileContents result = readFileContents(fd, limit);
    ::close(fd);
    return result;
}

FileContents readFileContents(int fd, size_t limit) {
    FileContents result;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        result.error = errno;
    } else if (S_ISDIR(info.st_mode)) {
        result.error = EISDIR;
    } else if (!S_ISREG(info.st_mode)) {
        result.error = EINVAL;
    } else if (uint64_t(info.st_size) > limit) {
        // A size equal to the limit passes: with a limit of 100, 100 bytes are read and 101
        // refused.
        result.error = EFBIG;
    }
    if (result.error) return result;
    auto bytes = std::make_shared<Data>();
    try {
        // The size from fstat fixes how much is read; bytes appended afterwards are left out.
        bytes->resize(size_t(info.st_size));
    } catch (const std::bad_alloc&) {
        result.error = ENOMEM;
        return result;
    }
    size_t done = 0;
    while (done < bytes->size()) {
        // pread takes its own offset, so reading starts at byte 0 wherever the caller's descriptor
        // stands, and leaves that position unchanged.
        const ssize_t n = ::pread(fd, bytes->data() + done, bytes->size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.error = errno;
            return result;
        }
        if (n == 0) break;  // the file shrank
        done += size_t(n);
    }
    bytes->resize(done);
    result.data = std::move(bytes);
    return result;
}

int writeFileAtomically(const std::string& path, const Data& bytes, mode_t mode, bool flush) {
    const std::filesystem::path target(path);
    // For "/a/b.txt" the template is "/a/.b.txt.XXXXXX". Staying in the same folder keeps the
    // rename within one directory.
    std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    for (size_t done = 0; done < bytes.size() && !error;) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        else if (n == 0) error = EIO;
        else done += size_t(n);
    }
    // mkostemp creates the file for its owner alone; fchmod then sets the mode without applying
    // the umask.
    if (!error && ::fchmod(fd, mode) != 0) error = errno;
    if (!error && flush && ::fsync(fd) != 0) error = errno;
    // The descriptor is closed after a failure too, but the earlier error is the one kept.
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(temporary.c_str());
        return error;
    }
    if (!flush) return 0;
    // The rename itself is made durable too.
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

}  // namespace platform
