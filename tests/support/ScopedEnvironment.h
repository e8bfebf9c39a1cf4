#pragma once
// Sets or removes environment variables for the life of the object and puts the old values back
// when it goes, so tests of environment-driven behaviour leave the process as they found it.
#include <optional>
#include <string>
#include <vector>

namespace pvtest {

class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace pvtest
