/*
 * Reads the value as a decimal integer and runs the action while enabled.
 */
#include <Platform/app/Control.h>

#include <cstdlib>

namespace platform::app {

long Control::intValue() const {
    return std::strtol(value_.c_str(), nullptr, 10);
}

void Control::performClick() {
    if (enabled_ && action_) action_(*this);
}

}  // namespace platform::app
