#include <Platform/foundation/UserDefaults.h>

#include <Platform/foundation/Bundle.h>
#include <Platform/foundation/Exception.h>
#include <Platform/foundation/FileContents.h>
#include <Platform/foundation/FileNames.h>
#include <Platform/foundation/Log.h>
#include <Platform/foundation/PropertyList.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace platform {

namespace {

std::mutex& standardMutex() {
    static std::mutex m;
    return m;
}
std::string& standardIdentifier() {
    static std::string identifier;
    return identifier;
}
bool& standardMade() {
    static bool made = false;
    return made;
}


std::string executableName() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error || exe.filename().empty() ? std::string("unknown") : exe.filename().string();
}

std::filesystem::path configHome() {
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (!home || !home[0]) {
        const passwd* entry = getpwuid(getuid());
        home = entry ? entry->pw_dir : "/";
    }
    return std::filesystem::path(home) / ".config";
}

// The whole file into `out`: 0, or the errno of the failure (ENOENT for a missing file).
int readAll(const std::filesystem::path& path, Data& out) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    uint8_t buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int saved = errno;
            ::close(fd);
            out.clear();
            return saved;
        }
        if (n == 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    ::close(fd);
    return 0;
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// How often a read retries a file that could not be read.
constexpr double ReadRetrySeconds = 1.0;

}  // namespace

UserDefaults& UserDefaults::standard() {
    static UserDefaults* instance = [] {
        std::lock_guard lock(standardMutex());
        standardMade() = true;
        if (standardIdentifier().empty()) standardIdentifier() = Bundle::mainBundle()->bundleIdentifier();
        if (!isSinglePathComponent(standardIdentifier())) standardIdentifier() = executableName();
        // Never destroyed: threads may still read defaults while the process exits.
        return new UserDefaults(pathForIdentifier(standardIdentifier()));
    }();
    return *instance;
}

void UserDefaults::setStandardIdentifier(std::string identifier) {
    std::lock_guard lock(standardMutex());
    if (standardMade()) {
        logFormat("UserDefaults: the standard identifier is already \"%s\"; \"%s\" is ignored",
                  standardIdentifier().c_str(), identifier.c_str());
        return;
    }
    if (!isSinglePathComponent(identifier)) {
        logFormat("UserDefaults: \"%s\" is no file name; the standard identifier stays unchanged", identifier.c_str());
        return;
    }
    standardIdentifier() = std::move(identifier);
}

std::filesystem::path UserDefaults::pathForIdentifier(std::string_view identifier) {
    if (!isSinglePathComponent(identifier))
        throw Exception(Exception::InvalidArgument,
                        "user defaults identifier \"" + std::string(identifier) + "\" is not a file name");
    return configHome() / (std::string(identifier) + ".plist");
}

UserDefaults::UserDefaults(std::filesystem::path file) : path_(std::move(file)) {
    std::lock_guard writing(writeMutex_);
    readFileLocked();
}

bool UserDefaults::readFileLocked() const {
    if (fileRead_.load()) return true;
    lastReadAttempt_.store(steadySeconds());
    Data bytes;
    Dictionary contents;
    const int error = readAll(path_, bytes);
    if (error != 0 && error != ENOENT) {
        // Opening or reading failed (too many open files, no permission, an I/O error): the file may
        // hold the user's settings, so it stays where it is and is read again later.
        if (error != lastReadError_) {
            logFormat("UserDefaults: cannot read %s: %s; the file is kept and read again later", path_.c_str(),
                      std::strerror(error));
        }
        lastReadError_ = error;
        return false;
    }
    if (error == 0) contents = parseOrSetAside(bytes);
    if (lastReadError_ != 0) logFormat("UserDefaults: read %s after all", path_.c_str());
    lastReadError_ = 0;
    // Changes made while the file could not be read go over what it holds.
    for (auto& [key, value] : unreadChanges_) {
        if (value.isNull()) contents.erase(key);
        else contents.set(key, std::move(value));
    }
    const bool changedMeanwhile = !unreadChanges_.empty();
    unreadChanges_.clear();
    {
        std::unique_lock lock(mutex_);
        persistent_ = contents;
    }
    fileRead_.store(true);
    if (changedMeanwhile) save(PropertyList::write(Value(std::move(contents)), PropertyListFormat::XML));
    return true;
}

Dictionary UserDefaults::parseOrSetAside(const Data& bytes) const {
    try {
        Value root = PropertyList::read(bytes);
        if (root.isDictionary()) return std::move(root.asDictionary());
        logFormat("UserDefaults: %s holds a %s, not a dictionary", path_.c_str(), Value::kindName(root.kind()));
    } catch (const Exception& e) {
        logFormat("UserDefaults: %s is not a property list: %s", path_.c_str(), e.reason().c_str());
    }
    // Keep what could not be parsed for inspection instead of overwriting it with the next save.
    std::filesystem::path aside = path_;
    aside += ".corrupt";
    std::error_code error;
    std::filesystem::rename(path_, aside, error);
    if (error) logFormat("UserDefaults: cannot move %s aside: %s", path_.c_str(), error.message().c_str());
    else logFormat("UserDefaults: moved the unreadable file to %s; starting empty", aside.c_str());
    return {};
}

void UserDefaults::retryReadingFile() const {
    if (fileRead_.load() || steadySeconds() - lastReadAttempt_.load() < ReadRetrySeconds) return;
    // A reader never waits for a writer: when one is busy, it reads the file itself.
    std::unique_lock writing(writeMutex_, std::try_to_lock);
    if (writing.owns_lock()) readFileLocked();
}

bool UserDefaults::save(const Data& bytes) const {
    std::error_code ignored;
    std::filesystem::create_directories(path_.parent_path(), ignored);
    const int error = writeFileAtomically(path_.string(), bytes, 0600);
    if (error) logFormat("UserDefaults: cannot save %s: %s", path_.c_str(), std::strerror(error));
    return error == 0;
}

void UserDefaults::registerDefaults(const Dictionary& defaults) {
    std::unique_lock lock(mutex_);
    for (const auto& [key, value] : defaults) registration_.set(key, value);
}

Value UserDefaults::lookup(std::string_view key) const {
    retryReadingFile();
    std::shared_lock lock(mutex_);
    if (const Value* v = persistent_.find(key)) return *v;
    if (const Value* v = registration_.find(key)) return *v;
    return {};
}

Value UserDefaults::objectForKey(std::string_view key) const { return lookup(key); }
bool UserDefaults::boolForKey(std::string_view key) const { return lookup(key).boolValue(); }
long UserDefaults::integerForKey(std::string_view key) const { return lookup(key).integerValue(); }
float UserDefaults::floatForKey(std::string_view key) const { return lookup(key).floatValue(); }
double UserDefaults::doubleForKey(std::string_view key) const { return lookup(key).doubleValue(); }
std::string UserDefaults::stringForKey(std::string_view key) const { return lookup(key).stringValue(); }

Data UserDefaults::dataForKey(std::string_view key) const {
    Value v = lookup(key);
    return v.isData() ? v.asData() : Data();
}

Array UserDefaults::arrayForKey(std::string_view key) const {
    Value v = lookup(key);
    return v.isArray() ? std::move(v.asArray()) : Array();
}

Dictionary UserDefaults::dictionaryForKey(std::string_view key) const {
    Value v = lookup(key);
    return v.isDictionary() ? std::move(v.asDictionary()) : Dictionary();
}

void UserDefaults::set(Value value, std::string_view key) {
    std::lock_guard writing(writeMutex_);
    const bool fileRead = readFileLocked();
    // Only writers change the persistent domain and they hold writeMutex_: reading it here is safe.
    Dictionary changed = persistent_;
    if (value.isNull()) {
        // Before the file is read, the key may be in it: the removal is kept whatever memory holds.
        if (!changed.erase(key) && fileRead) return;
    } else {
        if (const Value* old = changed.find(key); old && *old == value && fileRead) return;
        changed.set(key, value);
    }
    // Throws for a value no property list can hold, before anything changed.
    Data bytes = PropertyList::write(Value(changed), PropertyListFormat::XML);
    {
        std::unique_lock lock(mutex_);
        persistent_ = std::move(changed);
    }
    if (fileRead) {
        save(bytes);
        return;
    }
    // Saving now would replace settings that the file holds and this process has not seen yet.
    const bool first = unreadChanges_.empty();
    unreadChanges_.emplace_back(std::string(key), std::move(value));
    if (first) {
        logFormat("UserDefaults: %s could not be read yet; changes are kept in memory and saved once it is read",
                  path_.c_str());
    }
}

void UserDefaults::removeObjectForKey(std::string_view key) { set(Value(), key); }

}  // namespace platform
