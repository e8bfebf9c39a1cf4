#pragma once
// Context: one OpenGL context (EGL on Mesa, always the compatibility profile, whose legacy features
// the renderer uses: immediate mode, matrix stacks, rectangle textures, EXT frame buffer objects).
//
// Contexts are made offscreen (surfaceless, or on a pbuffer where the display has no surfaceless
// contexts), as a context that shares its objects with another (`makeShared`), or by adopting the
// context that the window system made for a window (`adoptCurrent`).
//
// Threads: every use of a context runs between `lockAndMakeCurrent()` and `unlock()`, from any
// thread. The lock is recursive; the outermost lock makes the context current on the calling thread
// and the outermost unlock releases it there, so another thread can take it next (an EGL context is
// current on one thread at most). Each thread keeps a stack of the contexts it locked: unlocking a
// context taken inside another makes the other current again. Lock order, outermost first: display
// contexts, then loading contexts; debug builds abort when a thread takes a display context while it
// holds a loading context. Never call GL without holding the lock of the context that is current,
// and never wait for a context's lock while holding a lock that its holder may wait for.
//
// Capabilities (`hasExtension`, `maxTextureSize`) are read at the first make-current and may be
// asked on any thread afterwards. The associated-object slot is thread-safe.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace platform::gl {

// Lock levels of contexts, outermost first.
enum class LockLevel { Display = 0, Loading = 1 };

struct OffscreenOptions {
    // A pbuffer of this size even when the display has surfaceless contexts; a context without a
    // surface draws only into frame buffer objects.
    bool pbuffer = false;
    int width = 1;
    int height = 1;
    LockLevel level = LockLevel::Display;
    // On Mesa's software renderer (its EGL software device) rather than the default device.
    bool softwareRenderer = false;
};

class Context {
public:
    using LockLevel = gl::LockLevel;
    using OffscreenOptions = gl::OffscreenOptions;

    // The EGL objects of one context, made by the factories below and handed to the constructor
    // (so that subclasses can be made from them).
    struct Handles;
    struct HandlesDeleter {
        void operator()(Handles* handles) const;
    };
    using HandlesPtr = std::unique_ptr<Handles, HandlesDeleter>;

    // Handles of a new offscreen context on the process's headless display (Mesa's surfaceless
    // platform, else the device platform; the software device when asked); nullptr and a log line when there is no display or no
    // context can be made.
    static HandlesPtr offscreenHandles(const OffscreenOptions& options);
    // Handles of a new context that shares its objects with this one, on the same display, without
    // a surface (or with a 1 x 1 pbuffer), at the loading level; nullptr and a log line on failure.
    HandlesPtr sharedHandles() const;

    static std::shared_ptr<Context> makeOffscreen(const OffscreenOptions& options = {});
    std::shared_ptr<Context> makeShared() const;

    // Takes over the context that is current on the calling thread (made by the window system) with
    // its draw surface, at the display level. `release` makes it no longer current for the window
    // system on this thread (called at once); `destroy` deletes it and runs from `invalidate()`.
    // nullptr and a log line when no EGL context is current.
    static std::shared_ptr<Context> adoptCurrent(const std::function<void()>& release, std::function<void()> destroy);

    explicit Context(HandlesPtr handles);
    virtual ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Takes the lock and makes the context current on this thread. Answers whether it is current;
    // the lock is taken in every case and must be released with unlock().
    bool lockAndMakeCurrent();
    // Releases one lock taken by this thread; the context this thread locked before becomes current
    // again, or, after the outermost unlock, none. An unlock without a lock is logged and ignored.
    void unlock();
    // For tests: called (on the waiting thread) when a thread is about to wait for a lock that
    // another thread holds. Pass an empty function to remove it.
    static void setLockWaitObserverForTesting(std::function<void(const Context&)> observer);
    // Whether this thread holds the lock.
    bool isLockedByCurrentThread() const;
    // The context the calling thread made current last, or nullptr.
    static Context* current();
    // Whether any OpenGL context is current on this thread (GL calls without one must not be made).
    static bool isAnyContextCurrent();

    LockLevel lockLevel() const { return level_; }
    // The share group: the same number for a context and every context made to share with it
    // (objects of one are names in the others), a different one for every other context; never 0.
    std::uint64_t shareGroup() const { return shareGroup_; }
    // Whether the context is still usable (an adopted context ends with its window).
    bool isValid() const;
    // Waits for the lock, destroys the context (adopted ones through their destroy function) and
    // leaves the object invalid: later locks take the mutex but make nothing current.
    void invalidate();

    // The capabilities, read at the first make-current (empty and 0 before it).
    bool hasExtension(std::string_view name) const;
    long maxTextureSize() const;
    std::string renderer() const;

    // Under the lock. The interval between buffer swaps in frames; answers whether the surface
    // takes it (an offscreen context has no swaps; some servers ignore the request).
    bool setSwapInterval(int interval);
    bool isDoubleBuffered() const;
    // Under the lock: shows what was drawn, glFlush for single buffering or a swap.
    void flushBuffer();

    // One object per key, kept as long as the context (or until replaced by nullptr).
    std::shared_ptr<void> associatedObject(const void* key) const;
    void setAssociatedObject(const void* key, std::shared_ptr<void> object);

protected:
    // Called on the locking thread each time a lock has made the context current (nested locks
    // included), with the lock held; subclasses run GL work left for the next lock here.
    virtual void didLockAndMakeCurrent() {}

private:
    bool makeCurrentOnThisThread();
    void readCapabilities();
    void checkLockOrder() const;
    void destroyHandles();

    // Set at construction; destroyed (and `valid_` cleared) under `lock_` by invalidate().
    HandlesPtr handles_;
    const LockLevel level_;
    const std::uint64_t shareGroup_;
    std::recursive_mutex lock_;
    std::atomic<bool> valid_{true};

    mutable std::mutex stateMutex_;
    bool capabilitiesRead_ = false;
    std::set<std::string, std::less<>> extensions_;
    long maxTextureSize_ = 0;
    std::string renderer_;
    std::map<const void*, std::shared_ptr<void>> associated_;
};

}  // namespace platform::gl
