#pragma once
// Logging of an exception caught at a thread's entry point or at the edge of a run-loop callback,
// where it must not travel further: one log line with its name and reason, and the work goes on.
#include <exception>
#include <string>
#include <string_view>

namespace platform {

struct ExceptionDescription {
    std::string name;
    std::string reason;
};

// A platform::Exception's name and reason; a std::exception's class name and what(); for anything
// else "(not a std::exception)" and no reason.
ExceptionDescription describeException(const std::exception_ptr& exception);

// Call inside a catch block; logs "Exception <name> in <where>: <reason>" for the exception being
// handled (a platform::Exception, any std::exception, or anything else).
void logCaughtException(std::string_view where);

}  // namespace platform
