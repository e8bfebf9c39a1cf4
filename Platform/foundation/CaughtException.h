#pragma once
// Logging of an exception caught at a thread's entry point or at the edge of a run-loop callback,
// where it must not travel further: one log line with its name and reason, and the work goes on.
#include <string_view>

namespace platform {

// Call inside a catch block; logs "Exception <name> in <where>: <reason>" for the exception being
// handled (a platform::Exception, any std::exception, or anything else).
void logCaughtException(std::string_view where);

}  // namespace platform
