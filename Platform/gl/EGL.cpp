/*
 * Opens EGL displays that need no window system and answers small questions about EGL's version,
 * extensions and errors. Both openers check first that libEGL loads, then read the extensions EGL
 * offers before any display exists, and only then ask for a display and initialize it. Each
 * outcome, failure included, is kept in a function-local static, so the work runs once, at the
 * first request, and a failed attempt is not repeated.
 */
#include <Platform/gl/EGL.h>

#include <dlfcn.h>

#include <cstdio>
#include <string_view>
#include <vector>

namespace platform::gl {

namespace {

// Compares whole words of a space-separated list, since one extension name can be the beginning of
// another: in "EGL_AB EGL_A" a search for "EGL_A" passes over the first word and matches the
// second. A null list, which eglQueryString returns on failure, counts as empty.
bool listHas(const char* list, std::string_view name) {
    if (!list) return false;
    std::string_view rest(list);
    while (!rest.empty()) {
        size_t end = rest.find(' ');
        if (rest.substr(0, end) == name) return true;
        // The last word has no space after it. Going on would compute npos + 1, which wraps to 0,
        // and the loop would never advance.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

HeadlessDisplay openHeadlessDisplay() {
    HeadlessDisplay result;
    if (!eglLibraryLoads()) {
        result.error = "libEGL.so.1 cannot be loaded";
        return result;
    }
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!listHas(client, "EGL_EXT_platform_base")) {
        result.error = "EGL offers no platform displays (EGL_EXT_platform_base)";
        return result;
    }
    std::string tried;
    // Keeps the display on success; otherwise adds the reason to `tried`, so that the final error
    // names each failed attempt, joined by "; ". A missing display skips eglInitialize, so the
    // error name then comes from the call that should have supplied it.
    auto initialize = [&](EGLDisplay display, const char* what) {
        EGLint major = 0, minor = 0;
        if (display != EGL_NO_DISPLAY && eglInitialize(display, &major, &minor)) {
            result.display = display;
            return true;
        }
        tried += std::string(tried.empty() ? "" : "; ") + what + ": " + eglErrorName();
        return false;
    };
    // The core eglGetPlatformDisplay aborts in epoxy's dispatcher: use the EXT entry point.
    if (listHas(client, "EGL_MESA_platform_surfaceless") &&
        initialize(eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr),
                   "surfaceless"))
        return result;
    if (listHas(client, "EGL_EXT_platform_device") && listHas(client, "EGL_EXT_device_enumeration")) {
        EGLDeviceEXT device = nullptr;
        EGLint count = 0;
        // Room for one device is passed, so `count` comes back as at most 1 and the first device
        // is the only candidate.
        if (eglQueryDevicesEXT(1, &device, &count) && count > 0 &&
            initialize(eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, device, nullptr), "device"))
            return result;
        // `count` is also still 0 when the query itself failed. With a device present,
        // `initialize` has already noted its reason.
        if (count == 0) tried += std::string(tried.empty() ? "" : "; ") + "no EGL device";
    }
    result.error = tried.empty() ? "neither the surfaceless nor the device platform is offered" : tried;
    return result;
}

HeadlessDisplay openSoftwareDisplay() {
    HeadlessDisplay result;
    if (!eglLibraryLoads()) {
        result.error = "libEGL.so.1 cannot be loaded";
        return result;
    }
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!listHas(client, "EGL_EXT_platform_device") || !listHas(client, "EGL_EXT_device_enumeration")) {
        result.error = "EGL offers no device platform";
        return result;
    }
    EGLint count = 0;
    // With no array the call only reports how many devices there are, which sizes the vector for
    // the second call.
    if (!eglQueryDevicesEXT(0, nullptr, &count) || count <= 0) {
        result.error = "no EGL device";
        return result;
    }
    std::vector<EGLDeviceEXT> devices(size_t(count), nullptr);
    // `count` is overwritten with the number of entries filled in, and this bounds the loop.
    eglQueryDevicesEXT(count, devices.data(), &count);
    // The first device marked as software decides the outcome: if it does not initialize, the
    // search ends with that error and no later device is tried.
    for (EGLint i = 0; i < count; ++i) {
        if (!listHas(eglQueryDeviceStringEXT(devices[size_t(i)], EGL_EXTENSIONS), "EGL_MESA_device_software"))
            continue;
        EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, devices[size_t(i)], nullptr);
        EGLint major = 0, minor = 0;
        if (display != EGL_NO_DISPLAY && eglInitialize(display, &major, &minor)) {
            result.display = display;
            return result;
        }
        result.error = std::string("the software device does not initialize: ") + eglErrorName();
        return result;
    }
    result.error = "no EGL device offers EGL_MESA_device_software";
    return result;
}

}  // namespace

bool eglLibraryLoads() {
    // The handle is never closed, so a library that loaded stays loaded for the rest of the
    // process.
    static const bool loads = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_LOCAL) != nullptr;
    return loads;
}

const HeadlessDisplay& headlessDisplay() {
    static const HeadlessDisplay display = openHeadlessDisplay();
    return display;
}

const HeadlessDisplay& softwareDisplay() {
    static const HeadlessDisplay display = openSoftwareDisplay();
    return display;
}

bool displayHasExtension(EGLDisplay display, const char* name) {
    return listHas(eglQueryString(display, EGL_EXTENSIONS), name);
}

// Reads the two leading numbers of the version string and ignores the text after them. The minor
// number counts only when the majors are equal: 1.5 satisfies 1.4, and 2.0 satisfies 1.5 although
// 0 is less than 5. An unreadable version answers false.
bool eglVersionAtLeast(EGLDisplay display, int major, int minor) {
    const char* version = eglQueryString(display, EGL_VERSION);
    int haveMajor = 0, haveMinor = 0;
    if (!version || std::sscanf(version, "%d.%d", &haveMajor, &haveMinor) != 2) return false;
    return haveMajor > major || (haveMajor == major && haveMinor >= minor);
}

// eglGetError resets the error as it reads it, so call this once, directly after the failed call;
// a second call would give "EGL_SUCCESS".
const char* eglErrorName() {
    switch (eglGetError()) {
        case EGL_SUCCESS: return "EGL_SUCCESS";
        case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
        case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
        case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
        case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
        case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
        case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
        case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
        case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
        case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
        case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
        case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
        case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
        case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
        case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
        default: return "unknown EGL error";
    }
}

}  // namespace platform::gl
