#pragma once
// Bundle: a folder of resources with an identifier and a version: the running program's main
// bundle (the folder of its executable) and the bundles that libraries register for their
// resource folders. It finds resource files and localized strings in ".strings" tables.
//
// Strings tables are text files of entries `"key" = "value";` with /* */ and // comments and the
// escapes \" \\ \n \t \r and \Uxxxx, in UTF-8. A key is looked up in "<language>.lproj/<table>.strings"
// for each preferred language (the full tag, then its language code), then in "en.lproj", then in
// "<table>.strings" at the bundle's root. Tables are read once and kept; a table file above 8 MB is
// logged and ignored. All operations are thread-safe.
#include <Platform/foundation/URL.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Bundle {
public:
    // The folder of the running executable. Its identifier and version are "" until the program
    // sets them at start-up.
    static std::shared_ptr<Bundle> mainBundle();
    // Registers (or re-registers) a bundle for a resource folder under its identifier.
    static std::shared_ptr<Bundle> registerBundle(const std::string& identifier, const std::filesystem::path& folder,
                                                  const std::string& version = {});
    // A registered bundle, or the main bundle when `identifier` is its identifier; nullptr otherwise.
    static std::shared_ptr<Bundle> bundleWithIdentifier(const std::string& identifier);

    Bundle(std::filesystem::path folder, std::string identifier, std::string version);

    const std::filesystem::path& bundlePath() const { return folder_; }
    URL bundleURL() const;
    std::string bundleIdentifier() const;
    std::string version() const;
    // For the main bundle at start-up.
    void setBundleIdentifier(std::string identifier);
    void setVersion(std::string version);

    // The path of "<name>.<type>" (just "<name>" when `type` is empty) in the bundle's folder or
    // in `subdirectory` of it, when that file exists. Names with "/" and subdirectories with ".."
    // never leave the bundle: they find nothing.
    std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view type,
                                                         std::string_view subdirectory = {}) const;

    // The string for `key` in `table` ("Localizable" when empty); when no table has it, `value`
    // when that is not empty, else the key itself.
    std::string localizedString(const std::string& key, const std::string& value, const std::string& table) const;

private:
    const std::filesystem::path folder_;
    mutable std::mutex mutex_;
    std::string identifier_;
    std::string version_;
};

}  // namespace platform
