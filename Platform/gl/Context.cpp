/*
 * Creates or adopts EGL contexts for desktop OpenGL and lets one thread at a time work with each.
 * The factories fill a Handles, which the Context holds until invalidate or the destructor
 * releases its contents through destroyHandles. Drawing goes between lockAndMakeCurrent and
 * unlock: the first takes the lock, pushes the context on a per-thread stack and makes it current;
 * the second removes it and makes the context now on top current again. A separate mutex guards
 * the capabilities and the associated objects, so these can be read without holding the context's
 * lock.
 */
#include <Platform/gl/Context.h>

#include <Platform/gl/EGL.h>
#include <Platform/foundation/Log.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace platform::gl {

// The EGL side of a context and who owns it. The two owns flags tell destroyHandles what to
// destroy; deleting the struct itself releases nothing in EGL, so a factory that fails halfway
// must destroy the context it made.
struct Context::Handles {
    EGLDisplay display = EGL_NO_DISPLAY;
    // Stays null for an adopted context whose configuration cannot be found; setSwapInterval then
    // answers false.
    EGLConfig config = nullptr;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    bool ownsContext = true;
    bool ownsSurface = false;
    // Set only for an adopted context that had a draw surface; swapping and swap intervals depend
    // on it.
    bool windowSurface = false;
    LockLevel level = LockLevel::Display;
    std::uint64_t shareGroup = newShareGroup();  // a shared context takes its source's
    std::function<void()> destroy;  // adopted contexts

    static std::uint64_t newShareGroup() {
        // Atomic because contexts may be made on several threads at once. The first group is 1.
        static std::atomic<std::uint64_t> last{0};
        return ++last;
    }
};

void Context::HandlesDeleter::operator()(Handles* handles) const {
    delete handles;
}

namespace {

// The contexts this thread locked, innermost last (a context appears once per lock).
thread_local std::vector<Context*> tLocked;

// Guards the observer, which one thread may replace while another is about to call it.
std::mutex gLockWaitObserverMutex;
std::function<void(const Context&)> gLockWaitObserver;

const EGLint kCompatibilityAttributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                           EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};

// Answers EGL_NO_CONTEXT on failure, leaving the EGL error for the caller to log. The API is bound
// first because eglCreateContext makes a context for the API bound on the calling thread, and that
// starts out as OpenGL ES.
EGLContext createCompatibilityContext(EGLDisplay display, EGLConfig config, EGLContext share) {
    eglBindAPI(EGL_OPENGL_API);
    // The profile attributes exist only from EGL 1.5 or with the extension; elsewhere they would
    // make the creation fail, so an empty list is passed.
    bool canAskProfile = displayHasExtension(display, "EGL_KHR_create_context") || eglVersionAtLeast(display, 1, 5);
    const EGLint none[] = {EGL_NONE};
    return eglCreateContext(display, config, share, canAskProfile ? kCompatibilityAttributes : none);
}

// Prefers a configuration with a 24-bit depth and an 8-bit stencil buffer, and settles for colour
// and alpha alone when there is none.
std::optional<EGLConfig> chooseOffscreenConfig(EGLDisplay display) {
    const EGLint withDepth[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8, EGL_NONE};
    const EGLint plain[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                            EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE};
    for (const EGLint* attributes : {withDepth, plain}) {
        EGLConfig config = nullptr;
        EGLint count = 0;
        // eglChooseConfig also succeeds when nothing matches, so the count has to be checked too.
        if (eglChooseConfig(display, attributes, &config, 1, &count) && count > 0) return config;
    }
    return std::nullopt;
}

EGLSurface createPbuffer(EGLDisplay display, EGLConfig config, int width, int height) {
    // A width or height of 0 or less becomes 1.
    const EGLint attributes[] = {EGL_WIDTH, std::max(width, 1), EGL_HEIGHT, std::max(height, 1), EGL_NONE};
    return eglCreatePbufferSurface(display, config, attributes);
}

}  // namespace

Context::HandlesPtr Context::offscreenHandles(const OffscreenOptions& options) {
    const HeadlessDisplay& headless = options.softwareRenderer ? softwareDisplay() : headlessDisplay();
    if (headless.display == EGL_NO_DISPLAY) {
        logFormat("gl::Context: no %s EGL display: %s", options.softwareRenderer ? "software" : "headless",
                  headless.error.c_str());
        return nullptr;
    }
    std::optional<EGLConfig> config = chooseOffscreenConfig(headless.display);
    if (!config) {
        logFormat("gl::Context: the headless display has no RGBA8 OpenGL configuration (%s)", eglErrorName());
        return nullptr;
    }
    HandlesPtr handles(new Handles);
    handles->display = headless.display;
    handles->config = *config;
    handles->level = options.level;
    handles->context = createCompatibilityContext(headless.display, *config, EGL_NO_CONTEXT);
    if (handles->context == EGL_NO_CONTEXT) {
        logFormat("gl::Context: eglCreateContext failed (%s)", eglErrorName());
        return nullptr;
    }
    // Without surfaceless contexts eglMakeCurrent needs a surface, so a pbuffer is made even when
    // the options do not ask for one.
    if (options.pbuffer || !displayHasExtension(headless.display, "EGL_KHR_surfaceless_context")) {
        handles->surface = createPbuffer(headless.display, *config, options.width, options.height);
        if (handles->surface == EGL_NO_SURFACE) {
            logFormat("gl::Context: eglCreatePbufferSurface %dx%d failed (%s)", options.width, options.height,
                      eglErrorName());
            eglDestroyContext(headless.display, handles->context);
            return nullptr;
        }
        handles->ownsSurface = true;
    }
    return handles;
}

Context::HandlesPtr Context::sharedHandles() const {
    // An invalidated context holds EGL_NO_CONTEXT, and passing that as the share source would
    // quietly give a context that shares nothing.
    if (!isValid()) {
        logLine("gl::Context: cannot share a context that no longer exists");
        return nullptr;
    }
    HandlesPtr handles(new Handles);
    handles->display = handles_->display;
    handles->config = handles_->config;
    handles->level = LockLevel::Loading;
    handles->shareGroup = handles_->shareGroup;
    handles->context = createCompatibilityContext(handles_->display, handles_->config, handles_->context);
    if (handles->context == EGL_NO_CONTEXT) {
        logFormat("gl::Context: eglCreateContext sharing with %p failed (%s)", handles_->context, eglErrorName());
        return nullptr;
    }
    if (!displayHasExtension(handles_->display, "EGL_KHR_surfaceless_context")) {
        // One pixel is enough: the surface is there only so that the context can be made current.
        handles->surface = createPbuffer(handles_->display, handles_->config, 1, 1);
        if (handles->surface == EGL_NO_SURFACE) {
            logFormat("gl::Context: no surfaceless contexts and no pbuffer for a shared context (%s)", eglErrorName());
            eglDestroyContext(handles_->display, handles->context);
            return nullptr;
        }
        handles->ownsSurface = true;
    }
    return handles;
}

std::shared_ptr<Context> Context::makeOffscreen(const OffscreenOptions& options) {
    auto handles = offscreenHandles(options);
    return handles ? std::make_shared<Context>(std::move(handles)) : nullptr;
}

std::shared_ptr<Context> Context::makeShared() const {
    auto handles = sharedHandles();
    return handles ? std::make_shared<Context>(std::move(handles)) : nullptr;
}

// Wraps the context current on this thread without owning it: `destroy` runs when the Context lets
// go of it, in place of eglDestroyContext. When there is nothing to adopt, neither callback is
// called.
std::shared_ptr<Context> Context::adoptCurrent(const std::function<void()>& release, std::function<void()> destroy) {
    if (!eglLibraryLoads()) {
        logLine("gl::Context: no EGL library, nothing to adopt");
        return nullptr;
    }
    EGLContext context = eglGetCurrentContext();
    if (context == EGL_NO_CONTEXT) {
        logLine("gl::Context: no EGL context is current to adopt");
        return nullptr;
    }
    HandlesPtr handles(new Handles);
    handles->display = eglGetCurrentDisplay();
    handles->context = context;
    handles->surface = eglGetCurrentSurface(EGL_DRAW);
    handles->ownsContext = false;
    handles->windowSurface = handles->surface != EGL_NO_SURFACE;
    handles->destroy = std::move(destroy);
    EGLint configID = 0;
    eglQueryContext(handles->display, context, EGL_CONFIG_ID, &configID);
    // EGL answers the context's configuration only as an ID, so the handle is looked up by that
    // ID.
    const EGLint byID[] = {EGL_CONFIG_ID, configID, EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(handles->display, byID, &handles->config, 1, &count) || count < 1) handles->config = nullptr;
    // Called last, since everything above reads what is current on this thread and `release` may
    // change that.
    if (release) release();
    return std::make_shared<Context>(std::move(handles));
}

// The level and the group are read through the member, as the parameter is empty after the move;
// handles_ must therefore be declared before both.
Context::Context(HandlesPtr handles)
    : handles_(std::move(handles)), level_(handles_->level), shareGroup_(handles_->shareGroup) {}

Context::~Context() {
    if (isLockedByCurrentThread()) {
        logLine("gl::Context: a context is destroyed while this thread holds its lock");
        // The lock counts per thread, so each entry removed needs one unlock: a context locked
        // twice gives n = 2 and two unlocks.
        for (auto n = std::erase(tLocked, this); n > 0; --n) lock_.unlock();
    }
    std::lock_guard guard(lock_);
    destroyHandles();
}

// Called with lock_ held. A second call does nothing, so the destructor may follow invalidate.
void Context::destroyHandles() {
    if (!valid_.load()) return;
    // Associated objects may own GL objects of this context: they go while it is current.
    std::map<const void*, std::shared_ptr<void>> associated;
    {
        // Swapped out so that the objects are destroyed without stateMutex_ held; making the
        // context current, or a destructor asking for an extension, may need that mutex.
        std::lock_guard guard(stateMutex_);
        associated.swap(associated_);
    }
    if (!associated.empty()) {
        // Takes lock_ again on top of the caller's hold, which works only because the lock is
        // recursive. valid_ must still be true here, or the context would not be made current.
        lockAndMakeCurrent();
        associated.clear();
        unlock();
    }
    valid_.store(false);
    Handles& h = *handles_;
    // EGL puts off destroying a context or surface while it is current, so this thread lets go of
    // it first.
    if (eglGetCurrentContext() == h.context) eglMakeCurrent(h.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (h.ownsSurface) eglDestroySurface(h.display, h.surface);
    if (h.ownsContext) eglDestroyContext(h.display, h.context);
    if (h.destroy) h.destroy();
    h.surface = EGL_NO_SURFACE;
    h.context = EGL_NO_CONTEXT;
}

// Waits until no other thread holds the lock. The Context object lives on, but can no longer be
// made current or shared.
void Context::invalidate() {
    std::lock_guard guard(lock_);
    destroyHandles();
}

bool Context::isValid() const {
    return valid_.load();
}

// Answers from this thread's lock stack, not from EGL: a context made current by other means is
// not seen, while a locked one counts even if making it current failed.
Context* Context::current() {
    return tLocked.empty() ? nullptr : tLocked.back();
}

void Context::setLockWaitObserverForTesting(std::function<void(const Context&)> observer) {
    std::lock_guard guard(gLockWaitObserverMutex);
    gLockWaitObserver = std::move(observer);
}

bool Context::isAnyContextCurrent() {
    return eglLibraryLoads() && eglGetCurrentContext() != EGL_NO_CONTEXT;
}

bool Context::isLockedByCurrentThread() const {
    return std::find(tLocked.begin(), tLocked.end(), this) != tLocked.end();
}

// Two threads taking a display and a loading context in opposite orders could wait for each other
// for ever, so debug builds abort on the wrong order even when no wait happens. Contexts of equal
// level are not checked against each other.
void Context::checkLockOrder() const {
#ifndef NDEBUG
    // Locking again a context this thread already holds cannot block, so the order does not
    // matter.
    if (isLockedByCurrentThread()) return;
    for (const Context* held : tLocked) {
        if (held->level_ > level_) {
            logFormat("gl::Context: lock order violation: a display context (%p) is locked while this thread holds "
                      "the loading context %p",
                      static_cast<const void*>(this), static_cast<const void*>(held));
            std::abort();
        }
    }
#endif
}

bool Context::makeCurrentOnThisThread() {
    if (!valid_.load()) return false;
    Handles& h = *handles_;
    // Skips a needless switch. The surface is compared too, as the same context may be current
    // with another one.
    if (eglGetCurrentContext() == h.context && eglGetCurrentSurface(EGL_DRAW) == h.surface) return true;
    eglBindAPI(EGL_OPENGL_API);
    if (!eglMakeCurrent(h.display, h.surface, h.surface, h.context)) {
        logFormat("gl::Context: eglMakeCurrent failed (%s)", eglErrorName());
        return false;
    }
    readCapabilities();
    return true;
}

// Each call needs its own unlock, even when it answers false: the lock is held and the stack entry
// made before the context is made current.
bool Context::lockAndMakeCurrent() {
    checkLockOrder();
    // Tried first so that the observer hears only of locks that really have to wait.
    if (!lock_.try_lock()) {
        std::function<void(const Context&)> observer;
        {
            std::lock_guard guard(gLockWaitObserverMutex);
            // Copied and called outside the mutex, so an observer may block or replace itself
            // without holding up other threads.
            observer = gLockWaitObserver;
        }
        if (observer) observer(*this);
        lock_.lock();
    }
    tLocked.push_back(this);
    bool current = makeCurrentOnThisThread();
    if (current) didLockAndMakeCurrent();
    else if (valid_.load()) logLine("gl::Context: locked without being current");
    return current;
}

void Context::unlock() {
    // Searches from the innermost entry. With A, B, A on the stack, unlocking A removes the last
    // one and B becomes current again; unlocking B instead leaves A on top.
    auto held = std::find(tLocked.rbegin(), tLocked.rend(), this);
    if (held == tLocked.rend()) {
        logLine("gl::Context: unlock of a context this thread has not locked; ignored");
        return;
    }
    tLocked.erase(std::next(held).base());
    if (!tLocked.empty()) {
        tLocked.back()->makeCurrentOnThisThread();
    } else if (valid_.load() && eglGetCurrentContext() == handles_->context) {
        // Has to come before lock_.unlock(): a context can be current on one thread only, so a
        // waiting thread that got the lock earlier would fail to make it current.
        eglMakeCurrent(handles_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    lock_.unlock();
}

// Needs the context current, as it asks GL. Runs its queries once per Context; later calls return
// at the flag.
void Context::readCapabilities() {
    std::lock_guard guard(stateMutex_);
    if (capabilitiesRead_) return;
    capabilitiesRead_ = true;
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        if (auto name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)))) extensions_.emplace(name);
    }
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    maxTextureSize_ = size;
    if (auto name = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer_ = name;
}

bool Context::hasExtension(std::string_view name) const {
    std::lock_guard guard(stateMutex_);
    return extensions_.find(name) != extensions_.end();
}

long Context::maxTextureSize() const {
    std::lock_guard guard(stateMutex_);
    return maxTextureSize_;
}

std::string Context::renderer() const {
    std::lock_guard guard(stateMutex_);
    // The copy is made while the mutex is held, so the caller's string does not depend on later
    // changes.
    return renderer_;
}

// False for pbuffer and surfaceless contexts, which makes flushBuffer use glFlush for them.
bool Context::isDoubleBuffered() const {
    if (!valid_.load() || !handles_->windowSurface) return false;
    EGLint buffer = 0;
    return eglQuerySurface(handles_->display, handles_->surface, EGL_RENDER_BUFFER, &buffer) &&
           buffer == EGL_BACK_BUFFER;
}

// The lock is required because eglSwapInterval acts on the surface current on the calling thread.
bool Context::setSwapInterval(int interval) {
    if (!valid_.load() || !handles_->windowSurface || !isLockedByCurrentThread()) return false;
    if (!eglSwapInterval(handles_->display, interval)) return false;
    EGLint minimum = 0, maximum = 0;
    if (!handles_->config || !eglGetConfigAttrib(handles_->display, handles_->config, EGL_MIN_SWAP_INTERVAL, &minimum) ||
        !eglGetConfigAttrib(handles_->display, handles_->config, EGL_MAX_SWAP_INTERVAL, &maximum))
        return false;
    // EGL clamps the interval to the configuration's range and still reports success. With a
    // maximum of 1, asking for 2 sets 1 and answers false here.
    return minimum <= interval && interval <= maximum;
}

void Context::flushBuffer() {
    if (!valid_.load() || !isLockedByCurrentThread()) return;
    if (isDoubleBuffered()) {
        if (!eglSwapBuffers(handles_->display, handles_->surface))
            logFormat("gl::Context: eglSwapBuffers failed (%s)", eglErrorName());
    } else {
        glFlush();
    }
}

// The returned pointer shares ownership, so the object outlives a replacement made meanwhile.
std::shared_ptr<void> Context::associatedObject(const void* key) const {
    std::lock_guard guard(stateMutex_);
    auto it = associated_.find(key);
    return it == associated_.end() ? nullptr : it->second;
}

// A null object removes the entry, or does nothing if there is none.
void Context::setAssociatedObject(const void* key, std::shared_ptr<void> object) {
    // Declared before the guard so that it is destroyed after the mutex is released: the old
    // object's destructor may then call back into this context.
    std::shared_ptr<void> old;
    std::lock_guard guard(stateMutex_);
    auto it = associated_.find(key);
    if (it != associated_.end()) {
        old = std::move(it->second);
        if (object) it->second = std::move(object);
        else associated_.erase(it);
    } else if (object) {
        associated_.emplace(key, std::move(object));
    }
}

}  // namespace platform::gl
