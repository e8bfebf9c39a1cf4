#include <Platform/foundation/CaughtException.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/Log.h>

#include <exception>
#include <string>

namespace platform {

void logCaughtException(std::string_view where) {
    std::string name = "(unknown)";
    std::string reason;
    std::exception_ptr current = std::current_exception();
    if (!current) reason = "logCaughtException called outside a catch block";
    else try {
        std::rethrow_exception(current);
    } catch (const Exception& e) {
        name = e.name();
        reason = e.reason();
    } catch (const std::exception& e) {
        name = "std::exception";
        reason = e.what();
    } catch (...) {
    }
    std::string line = "Exception " + name + " in " + std::string(where) + ": " + reason;
    logLine(line);
}

}  // namespace platform
