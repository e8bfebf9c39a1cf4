#pragma once
// The EGL side of Platform/gl, for its own sources only: epoxy's EGL and GL entry points, the
// process's headless display and small queries. Not a public header.
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <string>

namespace platform::gl {

// Whether libEGL can be loaded at all (epoxy aborts on its first call when it cannot).
bool eglLibraryLoads();

// The display for offscreen contexts, opened once per process and never terminated: Mesa's
// surfaceless platform, else the first EGL device. On failure `display` is EGL_NO_DISPLAY and
// `error` says why.
struct HeadlessDisplay {
    EGLDisplay display = EGL_NO_DISPLAY;
    std::string error;
};
const HeadlessDisplay& headlessDisplay();
// The display of Mesa's software device (the EGL device offering `EGL_MESA_device_software`),
// opened once per process; `error` says why there is none.
const HeadlessDisplay& softwareDisplay();

bool displayHasExtension(EGLDisplay display, const char* name);
bool eglVersionAtLeast(EGLDisplay display, int major, int minor);
// The name of the calling thread's last EGL error ("EGL_BAD_ACCESS").
const char* eglErrorName();

}  // namespace platform::gl
