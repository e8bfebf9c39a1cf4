#pragma once
// PVOpenGLContext: a windowless context that shares its objects (textures, programs, buffers) with a
// display context, so that pictures are uploaded off the drawing thread. The engine makes a load
// context and a movie load context from the stage view's context; each keeps a pool of reusable
// 256 x 256 texture names for the texture tiles, and beside it a release list: GL objects that a
// thread without the context's lock let go of (the last reference to tiles dropped on the drawing
// thread), deleted at the context's next lock.
//
// Threads: made unlocked on any thread; every use runs between lockAndMakeCurrent() and unlock()
// (recursive, see platform::gl::Context). The texture pool is meant for the threads that hold the
// context's lock, and guarded by its own mutex as well. Loading work never draws on the display
// context, and a loading thread never takes the display context's lock inside this one's.
#include <Platform/gl/Context.h>
#include <Platform/gl/Fence.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class PVOpenGLContext : public platform::gl::Context {
public:
    // A new context sharing the display context's objects, set up for uploads (identity matrices,
    // a 1 x 1 viewport, unpack alignment 1, fixed-function features off, flat shading) with a 1 x 1
    // frame buffer as its drawable; returned unlocked. nullptr (logged) when no context can be made.
    // An incomplete frame buffer is logged and the context returned all the same.
    static std::shared_ptr<PVOpenGLContext> sharedContextWithContext(const platform::gl::Context& displayContext);

    // The platform initializer's part: the context from its handles and an empty pool.
    explicit PVOpenGLContext(HandlesPtr handles);
    // Deletes every pooled texture name and the frame buffer with the context current.
    ~PVOpenGLContext() override;

    // Under the lock: makes a 1 x 1 RGBA8 frame buffer and binds it as the drawable; answers whether
    // it is complete (logged otherwise).
    bool attachFrameBufferObjectDrawable();
    uint32_t frameBufferObject() const { return frameBufferObject_; }
    uint32_t renderBufferObject() const { return renderBufferObject_; }

    // Under the lock. The last pooled name (a pooled 0 is dropped), else a newly generated one.
    uint32_t getTextureFromPool();
    // Appends the name; the pool has no bound (callers return only full 256 x 256 tile textures).
    void returnTextureToPool(uint32_t texture);
    // Takes the lock, deletes every pooled name and empties the pool.
    void releaseTexturePool();
    std::vector<uint32_t> texturePool() const;
    void setTexturePool(std::vector<uint32_t> pool);

    // Any thread, without the lock: texture and buffer names and fences to delete at the next lock
    // (or when the context goes).
    void releaseLater(std::vector<uint32_t> textures, std::vector<uint32_t> buffers,
                      std::vector<std::unique_ptr<platform::gl::Fence>> fences);
    // Whether anything waits on the release list.
    bool hasPendingReleases() const { return pendingReleases_.load(); }

protected:
    // Empties the release list.
    void didLockAndMakeCurrent() override;

private:
    void setUpLoadingState();
    struct ReleaseList {
        std::vector<uint32_t> textures;
        std::vector<uint32_t> buffers;
        std::vector<std::unique_ptr<platform::gl::Fence>> fences;
    };

    uint32_t frameBufferObject_ = 0;
    uint32_t renderBufferObject_ = 0;
    mutable std::mutex poolMutex_;
    std::vector<uint32_t> texturePool_;
    ReleaseList releaseList_;  // under poolMutex_
    std::atomic<bool> pendingReleases_{false};
};
