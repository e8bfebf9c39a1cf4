/*
 * Upper-cases UTF-8 through GLib, copying the result into a std::string.
 */
#include <Platform/text/TextCase.h>

#include <glib.h>

namespace platform::text {

std::string uppercaseString(std::string_view text) {
    // Validation with a length also rejects NUL bytes.
    if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return std::string(text);
    gchar* upper = g_utf8_strup(text.data(), gssize(text.size()));
    std::string result = upper ? upper : "";
    g_free(upper);
    return result;
}

}  // namespace platform::text
