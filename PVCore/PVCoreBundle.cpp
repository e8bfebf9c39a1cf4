/*
 * Finds the resource folder from the place of the loaded library itself and registers it as a
 * bundle. The registration runs once as a namespace-scope initializer at load. bundle() asks the
 * registry on each call and registers only when nothing is found, so a folder registered by other
 * code under the same identifier stays in force.
 */
#include <PVCore/PVCoreBundle.h>

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The folder of the library that holds this code.
fs::path libraryFolder() {
    Dl_info info{};
    // dladdr maps an address inside this code to the file it was loaded from, so the answer does
    // not depend on the working directory.
    if (dladdr(reinterpret_cast<const void*>(&PVCoreBundle::registerBundle), &info) == 0 || !info.dli_fname) return {};
    std::error_code error;
    // Resolving symbolic links leads to the real library's folder even when it was loaded through
    // a link elsewhere; if that fails, the loader's own path is used.
    fs::path library = fs::canonical(info.dli_fname, error);
    return error ? fs::path(info.dli_fname).parent_path() : library.parent_path();
}

fs::path resourcesFolder() {
    const fs::path folder = libraryFolder();
    const fs::path candidates[] = {
        folder / "Resources",                                 // the build tree
        folder.parent_path() / "share/PVCore/Resources",      // <prefix>/lib
        folder.parent_path().parent_path() / "share/PVCore/Resources",  // <prefix>/lib/<multiarch>
    };
    std::error_code error;
    for (const fs::path& candidate : candidates)
        if (fs::is_directory(candidate, error)) return candidate;
    // With no candidate on disk the build-tree path is still answered, so the registration gets a
    // path that may not exist.
    return candidates[0];
}

}  // namespace

std::shared_ptr<platform::Bundle> PVCoreBundle::registerBundle() {
    // The search runs once, and later calls register the same folder again.
    static const fs::path folder = resourcesFolder();
    return platform::Bundle::registerBundle(kIdentifier, folder);
}

std::shared_ptr<platform::Bundle> PVCoreBundle::bundle() {
    if (auto registered = platform::Bundle::bundleWithIdentifier(kIdentifier)) return registered;
    return registerBundle();
}

namespace {
const bool gRegisteredAtLoad = (PVCoreBundle::registerBundle(), true);
}  // namespace
