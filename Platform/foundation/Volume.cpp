/*
 * Asks the file system about the volume behind a path: statvfs gives the read-only flag, stat the
 * device number, and a walk up the parent folders the mount point. A system call that fails leaves
 * the properties that need it empty, with its errno and the path in the error, and the others are
 * still filled.
 */
#include <Platform/foundation/Volume.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace platform {

namespace {

template <class T>
VolumeProperties::Property<T> failed(int errnoValue, const std::string& path) {
    return {std::nullopt, Error::posix(errnoValue, path)};
}

// The mount point of the file system holding `path` (a resolved absolute path on device `device`):
// the last folder on the way up that still lies on that device.
VolumeProperties::Property<URL> mountPoint(std::string path, dev_t device) {
    // With /mnt/disk/a on device 8 and /mnt on device 1, /mnt/disk is still on 8 and becomes
    // `path`; /mnt is not, so the loop ends and /mnt/disk is the answer.
    while (path != "/") {
        const size_t slash = path.rfind('/');
        // For "/mnt" the slash is at 0 and the part before it is empty, so the root is named
        // outright.
        std::string parent = slash == 0 ? "/" : path.substr(0, slash);
        struct stat parentStatus {};
        if (::stat(parent.c_str(), &parentStatus) != 0) return failed<URL>(errno, parent);
        if (parentStatus.st_dev != device) break;
        path = std::move(parent);
    }
    return {URL::fileURLWithPath(path), nullptr};
}

}  // namespace

VolumeProperties VolumeProperties::forURL(const URL& url) {
    VolumeProperties properties;
    const std::string& path = url.path();
    if (path.empty()) {
        properties.isReadOnly = failed<bool>(EINVAL, url.absoluteString());
        properties.uuidString = failed<std::string>(EINVAL, url.absoluteString());
        properties.url = failed<URL>(EINVAL, url.absoluteString());
        return properties;
    }

    struct statvfs fileSystem {};
    if (::statvfs(path.c_str(), &fileSystem) == 0)
        properties.isReadOnly = {(fileSystem.f_flag & ST_RDONLY) != 0, nullptr};
    else properties.isReadOnly = failed<bool>(errno, path);

    struct stat status {};
    char resolved[PATH_MAX];
    if (::stat(path.c_str(), &status) != 0) {
        // Kept at once, because building the first error may change errno before the second one
        // needs it.
        const int error = errno;
        properties.uuidString = failed<std::string>(error, path);
        properties.url = failed<URL>(error, path);
    } else {
        properties.uuidString = {std::to_string(static_cast<unsigned long long>(status.st_dev)), nullptr};
        // The walk cuts the path as text, so links have to be resolved first or it would climb the
        // wrong parents.
        if (::realpath(path.c_str(), resolved)) properties.url = mountPoint(resolved, status.st_dev);
        else properties.url = failed<URL>(errno, path);
    }
    return properties;
}

}  // namespace platform
