/*
 * Turns an exception of whatever type into a name and a reason by rethrowing it and letting typed
 * handlers sort it out, so that a catch (...) block can log it as one line.
 */
#include <Platform/foundation/CaughtException.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/Log.h>
#include <Platform/foundation/TypeName.h>

#include <typeinfo>

namespace platform {

ExceptionDescription describeException(const std::exception_ptr& exception) {
    try {
        // A null pointer must not reach this, since rethrowing one is undefined;
        // logCaughtException checks before calling.
        std::rethrow_exception(exception);
    } catch (const Exception& e) {
        return {e.name(), e.reason()};
    } catch (const std::exception& e) {
        return {demangledTypeName(typeid(e)), e.what()};
    } catch (...) {
        return {"(not a std::exception)", {}};
    }
}

void logCaughtException(std::string_view where) {
    std::exception_ptr current = std::current_exception();
    ExceptionDescription description =
        current ? describeException(current)
                : ExceptionDescription{"(unknown)", "logCaughtException called outside a catch block"};
    logLine("Exception " + description.name + " in " + std::string(where) + ": " + description.reason);
}

}  // namespace platform
