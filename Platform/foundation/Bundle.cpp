/*
 * Finds resources and translated strings in folders on disk. Bundles come from a registry keyed by
 * identifier, with the main bundle, placed at the executable's folder, as the fallback.
 * localizedString walks a list of language folders and asks loadTable for each candidate file,
 * which parses it once and then serves it from a process-wide cache. The registry, the cache and
 * each bundle's identifier and version have separate mutexes.
 */
#include <Platform/foundation/Bundle.h>

#include <Platform/foundation/FileNames.h>
#include <Platform/foundation/Locale.h>
#include <Platform/foundation/Log.h>
#include <Platform/foundation/StringsTable.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <system_error>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

namespace {

// Registered bundles by identifier. Never destroyed, like the tables below: background work may
// still look up resources while the process exits.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Bundle>> bundles;
};
Registry& registry() {
    static Registry* shared = new Registry;
    return *shared;
}

// Tables are a program's own resources, a few kilobytes each; anything far larger is refused
// before it is read.
constexpr size_t kMaxTableBytes = size_t(8) << 20;

// Parsed tables by file path; a missing file is kept as an empty table too.
struct Tables {
    std::mutex mutex;
    std::map<fs::path, std::shared_ptr<const StringsTable>> byPath;
};
Tables& tables() {
    static Tables* shared = new Tables;
    return *shared;
}

std::shared_ptr<const StringsTable> loadTable(const fs::path& path) {
    Tables& cache = tables();
    // Held through reading and parsing, so two threads asking for the same path cannot load it
    // twice; lookups of other tables wait meanwhile.
    std::lock_guard lock(cache.mutex);
    auto it = cache.byPath.find(path);
    // A file that changes or appears after its first lookup is not noticed until the process
    // restarts.
    if (it != cache.byPath.end()) return it->second;
    auto table = std::make_shared<StringsTable>();
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
        std::uintmax_t size = fs::file_size(path, error);
        std::string contents;
        bool read = false;
        if (!error && size <= kMaxTableBytes) {
            std::ifstream in(path, std::ios::binary);
            contents.resize(size_t(size));
            in.read(contents.data(), std::streamsize(size));
            // Cut to what was really read, in case the file shrank after its size was taken. Such
            // a short read sets eof and still counts as read.
            contents.resize(size_t(in.gcount()));
            read = in || in.eof();
        }
        if (!error && size > kMaxTableBytes) {
            logFormat("Bundle: strings table %s is larger than %zu bytes; ignored", path.c_str(), kMaxTableBytes);
        } else if (!read) {
            logFormat("Bundle: cannot read strings table %s", path.c_str());
        } else {
            *table = StringsTable::parse(contents);
            if (!table->error().empty())
                logFormat("Bundle: malformed strings table %s, %s", path.c_str(), table->error().c_str());
        }
    }
    // Failures are cached as well, as an empty table, so each bad file is logged once and not at
    // every lookup.
    return cache.byPath.emplace(path, std::move(table)).first->second;
}


fs::path executableFolder() {
    std::error_code error;
    // The link names the running executable, so resources are found whatever the current folder
    // is.
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (!error) return executable.parent_path();
    logFormat("Bundle: cannot read /proc/self/exe (%s), using the current folder", error.message().c_str());
    return fs::current_path(error);
}

}  // namespace

Bundle::Bundle(fs::path folder, std::string identifier, std::string version)
    : folder_(std::move(folder)), identifier_(std::move(identifier)), version_(std::move(version)) {}

std::shared_ptr<Bundle> Bundle::mainBundle() {
    // Starts without identifier or version; the setters can supply them later. The pointer is
    // never freed, so it stays usable during exit.
    static const auto* main = new std::shared_ptr<Bundle>(std::make_shared<Bundle>(executableFolder(), "", ""));
    return *main;
}

std::shared_ptr<Bundle> Bundle::registerBundle(const std::string& identifier, const fs::path& folder,
                                               const std::string& version) {
    auto bundle = std::make_shared<Bundle>(folder, identifier, version);
    Registry& bundles = registry();
    std::lock_guard lock(bundles.mutex);
    // Registering an identifier again replaces the earlier bundle for later lookups, while code
    // that already holds the old one keeps it.
    bundles.bundles[identifier] = bundle;
    return bundle;
}

std::shared_ptr<Bundle> Bundle::bundleWithIdentifier(const std::string& identifier) {
    // The main bundle's identifier is empty until it is set, so an empty request would otherwise
    // match it.
    if (identifier.empty()) return nullptr;
    {
        Registry& bundles = registry();
        std::lock_guard lock(bundles.mutex);
        auto it = bundles.bundles.find(identifier);
        if (it != bundles.bundles.end()) return it->second;
    }
    // Reached only when no registered bundle has the identifier, so a registered one wins over the
    // main bundle.
    std::shared_ptr<Bundle> main = mainBundle();
    return main->bundleIdentifier() == identifier ? main : nullptr;
}

URL Bundle::bundleURL() const {
    return URL::fileURLWithPath(folder_.string());
}

std::string Bundle::bundleIdentifier() const {
    // Returns a copy made under the lock, since a setter may replace the string from another
    // thread.
    std::lock_guard lock(mutex_);
    return identifier_;
}

std::string Bundle::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

void Bundle::setBundleIdentifier(std::string identifier) {
    std::lock_guard lock(mutex_);
    identifier_ = std::move(identifier);
}

void Bundle::setVersion(std::string version) {
    std::lock_guard lock(mutex_);
    version_ = std::move(version);
}

std::optional<fs::path> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                std::string_view subdirectory) const {
    std::string fileName(name);
    if (!type.empty()) fileName += "." + std::string(type);
    // The type has no check of its own; it is covered by testing the joined file name. The
    // subdirectory may have several levels but has to stay inside the bundle's folder.
    if (!isSinglePathComponent(name) || !isSinglePathComponent(fileName) || !isRelativePathInsideFolder(subdirectory)) return std::nullopt;
    fs::path path = (subdirectory.empty() ? folder_ : folder_ / subdirectory) / fileName;
    std::error_code error;
    // A folder with that name is accepted as well as a file.
    if (!fs::exists(path, error)) return std::nullopt;
    return path;
}

std::string Bundle::localizedString(const std::string& key, const std::string& value, const std::string& table) const {
    std::string tableName = table.empty() ? "Localizable" : table;
    if (isSinglePathComponent(tableName)) {
        std::vector<std::string> folders;
        auto addFolder = [&](const std::string& language) {
            std::string folder = language + ".lproj";
            // Skipping repeats keeps the first, most preferred position of each folder and avoids
            // asking for the same table twice.
            if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
        };
        for (const std::string& language : Locale::preferredLanguages()) {
            addFolder(language);
            // The bare language comes right after its regional form. If "de-AT" shortens to "de"
            // and "fr" follows, the order is de-AT, de, fr, and then en.
            addFolder(Locale::languageCode(language));
        }
        addFolder("en");
        std::string fileName = tableName + ".strings";
        std::vector<fs::path> candidates;
        for (const std::string& folder : folders) candidates.push_back(folder_ / folder / fileName);
        // A table outside any language folder is the last resort.
        candidates.push_back(folder_ / fileName);
        for (const fs::path& candidate : candidates) {
            // The search goes on per key, so a string missing from one language can come from the
            // next. The found pointer outlives the returned shared_ptr only because the cache
            // keeps every table; dropping entries there would break this.
            if (const std::string* found = loadTable(candidate)->find(key)) return *found;
        }
    }
    // An untranslated string shows the caller's value or, without one, the key itself.
    return value.empty() ? key : value;
}

}  // namespace platform
