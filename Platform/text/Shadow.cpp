/*
 * Formats a shadow as one line by joining the text forms of its three fields.
 */
#include <Platform/text/Shadow.h>

#include <Platform/foundation/NumberText.h>

namespace platform::text {

std::string Shadow::description() const {
    return "offset=" + stringFromSize(shadowOffset) + " blur=" + shortestDouble(shadowBlurRadius) +
           " color=" + shadowColor.description();
}

}  // namespace platform::text
