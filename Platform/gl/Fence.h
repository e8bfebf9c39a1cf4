#pragma once
// Fence: a point in one context's command stream (GL_ARB_sync) that another context or thread can
// wait for, so that a texture uploaded on a loading context is complete before the display context
// draws it.
//
// Insert and wait while some context of the share group is current (the sync object is shared by
// the group). A fence is deleted with the context that is current when it goes; one destroyed with
// no context current is logged and leaked.
#include <memory>

namespace platform::gl {

class Fence {
public:
    // Inserts a fence after the commands issued so far on the current context and flushes them.
    // Without the flush, the fence can signal only once the context's commands are flushed by
    // other means (the end of a frame); until then other contexts see it unsignaled. Some drivers
    // (Mesa's among them) flush at every fence anyway, so a fence may signal without one. nullptr when
    // no context is current or the context has no sync objects.
    static std::unique_ptr<Fence> insert(bool flush = true);
    ~Fence();
    Fence(const Fence&) = delete;
    Fence& operator=(const Fence&) = delete;

    // Blocks the calling thread until the commands before the fence are done or the time-out has
    // passed; answers whether they are done.
    bool clientWait(double timeoutSeconds);
    // Makes the current context's later commands wait for the fence on the GPU side, without
    // blocking the thread.
    void serverWait();
    // Whether the commands before the fence are done, without waiting.
    bool isSignaled();

private:
    explicit Fence(void* sync) : sync_(sync) {}
    void* sync_;
};

}  // namespace platform::gl
