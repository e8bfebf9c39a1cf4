/*
 * Joins name and reason into the what() text once, at construction.
 */
#include <Platform/foundation/Exception.h>

namespace platform {

// what_ is declared last, so it reads the filled members, not the moved-from parameters.
Exception::Exception(std::string name, std::string reason)
    : name_(std::move(name)), reason_(std::move(reason)), what_(name_ + ": " + reason_) {}

}  // namespace platform
