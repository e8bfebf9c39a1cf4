/*
 * Wraps an OpenGL sync object: inserting creates it in the current context's command stream, the
 * waits and the query use it, and the destructor deletes it.
 */
#include <Platform/gl/Fence.h>

#include <Platform/gl/Context.h>
#include <Platform/gl/EGL.h>
#include <Platform/foundation/Log.h>

#include <algorithm>
#include <cmath>

namespace platform::gl {

std::unique_ptr<Fence> Fence::insert(bool flush) {
    if (!Context::isAnyContextCurrent()) {
        logLine("gl::Fence: no context is current");
        return nullptr;
    }
    // The version first: the extension search is slow, and sync objects are core from 3.2 on.
    if (epoxy_gl_version() < 32 && !epoxy_has_gl_extension("GL_ARB_sync")) {
        logLine("gl::Fence: the context has no sync objects (GL_ARB_sync)");
        return nullptr;
    }
    GLsync sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (!sync) return nullptr;
    if (flush) glFlush();
    return std::unique_ptr<Fence>(new Fence(sync));
}

Fence::~Fence() {
    if (!Context::isAnyContextCurrent()) {
        logLine("gl::Fence: destroyed with no context current; the sync object is leaked");
        return;
    }
    glDeleteSync(static_cast<GLsync>(sync_));
}

bool Fence::clientWait(double timeoutSeconds) {
    // Negative times become 0, which only polls; infinity and NaN become the one-hour maximum. For
    // example, 0.5 gives 500000000 ns.
    double nanoseconds = std::isfinite(timeoutSeconds) ? std::clamp(timeoutSeconds, 0.0, 3600.0) * 1e9 : 3600e9;
    // The flag flushes the current context's own commands first, so waiting for a fence inserted
    // there without a flush can still succeed.
    GLenum result = glClientWaitSync(static_cast<GLsync>(sync_), GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64(nanoseconds));
    return result == GL_ALREADY_SIGNALED || result == GL_CONDITION_SATISFIED;
}

void Fence::serverWait() {
    // OpenGL accepts no other flags or time-out here.
    glWaitSync(static_cast<GLsync>(sync_), 0, GL_TIMEOUT_IGNORED);
}

bool Fence::isSignaled() {
    GLint status = GL_UNSIGNALED;
    glGetSynciv(static_cast<GLsync>(sync_), GL_SYNC_STATUS, 1, nullptr, &status);
    return status == GL_SIGNALED;
}

}  // namespace platform::gl
