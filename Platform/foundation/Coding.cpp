/*
 * Maps class names to their class chain and factory in one process-wide table, guarded by a mutex;
 * registering a name again replaces its entry.
 */
#include <Platform/foundation/Coding.h>

#include <Platform/foundation/Exception.h>

#include <map>
#include <mutex>

namespace platform {

namespace {

struct Registry {
    std::mutex mutex;
    // The transparent comparator lets find() take a string_view without building a string.
    std::map<std::string, Coding::ClassInfo, std::less<>> classes;
};

Registry& registry() {
    static Registry* instance = new Registry;  // never destroyed: background work may decode during exit
    return *instance;
}

}  // namespace

void Coding::registerClass(const std::string& className, std::vector<std::string> classes, Factory make) {
    if (classes.empty() || classes.front() != className)
        throw Exception(Exception::InvalidArgument,
                        "the class chain of " + className + " must begin with the class itself");
    if (!make) throw Exception(Exception::InvalidArgument, "no factory for " + className);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.classes[className] = ClassInfo{std::move(classes), std::move(make)};
}

std::optional<Coding::ClassInfo> Coding::registeredClass(std::string_view className) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.classes.find(className);
    if (it == r.classes.end()) return std::nullopt;
    // Returns a copy, so the caller can run the factory after the lock is released, and a later
    // registration of the name does not change it.
    return it->second;
}

}  // namespace platform
