#pragma once
// Volume properties: what the file system tells about the volume (the mounted file system) that
// holds a file or folder: whether it is mounted read-only, an identifier that tells mounted volumes
// apart, and the folder it is mounted on. Each property is looked up on its own and may fail on its
// own (the path is gone, a folder on the way is not searchable); a failed one is unknown and carries
// the error.
//
// Threads: any; every call asks the file system afresh (a few system calls).
#include <Platform/foundation/Error.h>
#include <Platform/foundation/URL.h>

#include <memory>
#include <optional>
#include <string>

namespace platform {

struct VolumeProperties {
    // A property's value, or the error that left it unknown.
    template <class T>
    struct Property {
        std::optional<T> value;
        std::shared_ptr<Error> error;  // set when `value` is empty
    };

    Property<bool> isReadOnly;         // mounted read-only
    Property<std::string> uuidString;  // the device number of the file system, as text
    Property<URL> url;                 // the folder the volume is mounted on

    // The properties of the volume holding the file or folder at a file URL (links followed).
    static VolumeProperties forURL(const URL& url);
};

}  // namespace platform
