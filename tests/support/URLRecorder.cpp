/*
 * Builds a URL handler from a shell script, a desktop entry and a default-applications list, then
 * reads back what the script wrote. The record file is the only link between the launched script
 * and this object: each launch appends one line, and every query rereads the whole file.
 */
#include <tests/support/URLRecorder.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace pvtest {

URLRecorder::URLRecorder() : URLRecorder({}, {}) {}

URLRecorder::URLRecorder(const std::filesystem::path& dataHome, const std::filesystem::path& configHome)
    : record_(folder_ / "opened.txt") {
    // One empty path is enough for both folders to come from folder_; the other argument is then
    // ignored.
    bool ownFolders = dataHome.empty() || configHome.empty();
    std::filesystem::path data = ownFolders ? folder_ / "data" : dataHome;
    std::filesystem::path config = ownFolders ? folder_ / "config" : configHome;
    std::filesystem::create_directories(data / "applications");
    std::filesystem::create_directories(config);
    std::filesystem::path script = folder_ / "record.sh";
    // The temporary stream closes with this statement, so the script is fully written before it
    // becomes executable.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record_.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::ofstream(data / "applications" / "pv-url-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=URL recorder\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n";
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\n"
                                               "x-scheme-handler/http=pv-url-recorder.desktop\n"
                                               "x-scheme-handler/https=pv-url-recorder.desktop\n"
                                               "x-scheme-handler/mailto=pv-url-recorder.desktop\n";
    if (!ownFolders) return;
    environment_.set("XDG_DATA_HOME", data.string());
    environment_.set("XDG_CONFIG_HOME", config.string());
}

std::vector<std::string> URLRecorder::addresses() const {
    std::vector<std::string> lines;
    // Before the first launch the file does not exist: the open fails and the result is empty.
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> URLRecorder::waitForAddresses(size_t count, double timeoutSeconds) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    std::vector<std::string> lines = addresses();
    // On timeout the shorter list is returned without an error, so callers must check its size.
    while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        lines = addresses();
    }
    return lines;
}

}  // namespace pvtest
