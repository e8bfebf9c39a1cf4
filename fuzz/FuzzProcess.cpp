/*
 * The folder's path lives in one function-local static, which LLVMFuzzerInitialize fills and
 * scratchFolder() reads. The static's destructor deletes the tree on a normal exit; std::abort
 * runs no destructors, so an aborted process leaves its folder behind.
 */
#include <fuzz/FuzzProcess.h>

#include <Platform/foundation/Log.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace pvfuzz {

namespace {

struct Scratch {
    std::filesystem::path path;
    ~Scratch() {
        std::error_code ignored;
        // An empty path means no folder was made. Errors are swallowed because a destructor must
        // not throw.
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

Scratch& scratch() {
    static Scratch folder;
    return folder;
}

}  // namespace

const std::filesystem::path& scratchFolder() { return scratch().path; }

}  // namespace pvfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is read here before the loop below replaces it; a relative value falls back to /tmp.
    // mkdtemp then overwrites the X's in place, so pattern holds the real folder name.
    std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/pv-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("fuzz: cannot make the process's temporary folder");
        std::abort();
    }
    const std::filesystem::path folder = pattern;
    pvfuzz::scratch().path = folder;
    const std::pair<const char*, const char*> places[] = {
        {"HOME", "home"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"},
        {"XDG_DATA_HOME", "data"}, {"XDG_STATE_HOME", "state"}, {"TMPDIR", "tmp"}};
    for (const auto& [variable, name] : places) {
        std::filesystem::create_directories(folder / name);
        setenv(variable, (folder / name).c_str(), 1);
    }
    if (!std::getenv("PV_FUZZ_LOG")) platform::setLogSink([](std::string_view) {});
    return 0;
}
