/*
 * Finds the folder of the loaded library through the dynamic linker and registers the "Resources"
 * folder beside it as a bundle, first at load time and again on each later call.
 */
#include <PVCore/model/PVCoreBundle.h>

#include <Platform/foundation/Log.h>

#include <dlfcn.h>

#include <filesystem>

namespace {

std::filesystem::path libraryFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PVCoreRegisterBundle), &info) && info.dli_fname) {
        std::error_code error;
        std::filesystem::path library = std::filesystem::canonical(info.dli_fname, error);
        if (!error) return library.parent_path();
    }
    platform::logLine("PVCore: cannot find the folder of the PVCore library; resources are looked up in the current folder");
    return std::filesystem::current_path();
}

const bool gRegisteredAtLoad = (PVCoreRegisterBundle(), true);

}  // namespace

std::shared_ptr<platform::Bundle> PVCoreRegisterBundle() {
    // Looked up once, by the call at load; later calls register the same folder.
    static const std::filesystem::path folder = libraryFolder() / "Resources";
    return platform::Bundle::registerBundle(kPVCoreBundleIdentifier, folder);
}
