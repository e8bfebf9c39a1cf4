#pragma once
// A desktop whose default application for http, https and mailto addresses records each address it
// is given in a file: an application entry in a temporary $XDG_DATA_HOME/applications, made the
// default in $XDG_CONFIG_HOME/mimeapps.list. Make it before the process (or a child started after
// it) first asks GIO for applications; the environment is restored when it goes. Given the two
// folders, it writes its files there and leaves the environment alone (for a child's own).
#include <tests/support/ScopedEnvironment.h>
#include <tests/support/TestSupport.h>

#include <filesystem>
#include <string>
#include <vector>

namespace pvtest {

class URLRecorder {
public:
    URLRecorder();
    URLRecorder(const std::filesystem::path& dataHome, const std::filesystem::path& configHome);
    // The addresses recorded so far, in order.
    std::vector<std::string> addresses() const;
    // Waits (generously) until at least `count` addresses are recorded; answers them.
    std::vector<std::string> waitForAddresses(size_t count, double timeoutSeconds = 30) const;

private:
    TemporaryDirectory folder_;
    ScopedEnvironment environment_;
    std::filesystem::path record_;
};

}  // namespace pvtest
