#pragma once
// UserDefaults: the application's settings, kept as key/value pairs.
//
// Two domains answer a lookup, the persistent one first: the persistent domain holds what the
// application set and lives in an XML property list, `$XDG_CONFIG_HOME/<identifier>.plist`
// (`~/.config` when the variable is unset); the registration domain holds the defaults that classes
// register at their first use and lives in memory only.
//
// Reads are cheap and thread-safe (the playback engine reads "masterVolume" on every frame from its
// own thread). Every change is saved at once, atomically: a temporary file in the same folder is
// written, flushed to disk and renamed over the old one, so a crash never leaves a broken file.
// A file that was read but is no property list dictionary is logged, moved aside with the suffix
// ".corrupt" and treated as empty. A file that cannot be opened or read (too many open files, no
// permission, an I/O error) is left alone: it is read again at the next change and, at most once a
// second, at a read; changes made until then are kept in memory and saved over the file's contents
// once it has been read, never over a file not read yet.
#include <Platform/foundation/Value.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class UserDefaults {
public:
    // The process's instance, made at the first call for the standard identifier.
    static UserDefaults& standard();
    // Names the standard instance's identifier; it must be called before the first call of
    // standard(); a later call is logged and ignored. Without it the identifier is the main bundle's
    // identifier when that is set by then, else the executable's file name.
    static void setStandardIdentifier(std::string identifier);
    // The file of an identifier's persistent domain; throws Exception::InvalidArgument for an
    // identifier that is not a single file-name component.
    static std::filesystem::path pathForIdentifier(std::string_view identifier);

    // An instance over the persistent domain stored at `file` (read now when it exists).
    explicit UserDefaults(std::filesystem::path file);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Adds the entries to the registration domain, replacing equal keys.
    void registerDefaults(const Dictionary& defaults);

    // Getters, each with the coercion of the matching Value accessor; a missing key gives 0, false,
    // "", empty data or an empty container. A value of another kind gives the empty value too,
    // except that stringForKey also answers a number as text.
    Value objectForKey(std::string_view key) const;  // null when missing
    bool boolForKey(std::string_view key) const;
    long integerForKey(std::string_view key) const;
    float floatForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    std::string stringForKey(std::string_view key) const;
    Data dataForKey(std::string_view key) const;
    Array arrayForKey(std::string_view key) const;
    Dictionary dictionaryForKey(std::string_view key) const;

    // Sets a value in the persistent domain and saves it; a null value removes the key. Throws
    // Exception::InvalidArgument, changing nothing, for a value no property list can hold (an
    // object, or a container holding one). A failed save is logged; the value stays set in memory.
    void set(Value value, std::string_view key);
    void removeObjectForKey(std::string_view key);

private:
    Value lookup(std::string_view key) const;
    // Called with writeMutex_ held: reads the file into the persistent domain unless that is done,
    // and answers whether it is. The changes made meanwhile go over the file's contents and are saved.
    bool readFileLocked() const;
    // The file's dictionary; bytes that are no property list dictionary are moved aside (empty).
    Dictionary parseOrSetAside(const Data& bytes) const;
    // From a read: tries the file again when it could not be read and a while has passed.
    void retryReadingFile() const;
    bool save(const Data& bytes) const;

    std::filesystem::path path_;
    mutable std::shared_mutex mutex_;  // guards both domains
    mutable std::mutex writeMutex_;    // serialises reading the file, changes and saves
    // The persistent domain is read from the file on demand, by const readers too.
    mutable Dictionary persistent_;
    Dictionary registration_;
    // Whether persistent_ holds the file's contents (or the file was missing or set aside).
    mutable std::atomic<bool> fileRead_{false};
    mutable std::atomic<double> lastReadAttempt_{0};  // steady-clock seconds
    // Under writeMutex_: the errno of the last failed read (0 after a success), and the changes made
    // while the file could not be read, in order (a null value removes its key).
    mutable int lastReadError_ = 0;
    mutable std::vector<std::pair<std::string, Value>> unreadChanges_;
};

}  // namespace platform
