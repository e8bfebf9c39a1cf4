#pragma once
// Exception: a programming error or malformed input that unwinds, with a name and a reason.
// Never let one cross a thread's entry point or a C callback: catch, log and go on.
#include <exception>
#include <string>

namespace platform {

class Exception : public std::exception {
public:
    Exception(std::string name, std::string reason);

    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }
    const char* what() const noexcept override { return what_.c_str(); }

    // Names used by the platform layer itself.
    static constexpr const char* InvalidArgument = "InvalidArgumentException";
    static constexpr const char* Range = "RangeException";
    static constexpr const char* TypeMismatch = "TypeMismatchException";
    static constexpr const char* InternalInconsistency = "InternalInconsistencyException";
    static constexpr const char* Malformed = "MalformedDataException";
    static constexpr const char* UndefinedKey = "UndefinedKeyException";

private:
    std::string name_;
    std::string reason_;
    std::string what_;
};

}  // namespace platform
