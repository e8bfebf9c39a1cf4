/*
 * Each change first records the value the variable had before this object touched it, and the
 * destructor writes those records back.
 */
#include <tests/support/ScopedEnvironment.h>

#include <algorithm>
#include <cstdlib>

namespace pvtest {

ScopedEnvironment::~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
        else unsetenv(it->first.c_str());
    }
}

void ScopedEnvironment::remember(const std::string& name) {
    bool known = std::any_of(saved_.begin(), saved_.end(), [&](const auto& entry) { return entry.first == name; });
    // Only the first record counts: with A=0 outside, setting A to 1 and then 2 still restores 0.
    if (known) return;
    const char* value = std::getenv(name.c_str());
    // nullopt marks a variable that did not exist, which is removed again rather than left empty.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
}

}  // namespace pvtest
