/*
 * Builds an upload context that shares objects with a display context, and manages the GL names
 * that threads hand back to it. Names to be reused go through the pool; names to be destroyed wait
 * in the release list until the context is next made current, when didLockAndMakeCurrent deletes
 * them. One mutex guards both lists, and it is held only around list operations, never during a GL
 * call or while the context's lock is being taken.
 */
#include <PVCore/render/PVOpenGLContext.h>

#include <VQFoundation/VQLog.h>

#include <epoxy/gl.h>

#include <iterator>

std::shared_ptr<PVOpenGLContext> PVOpenGLContext::sharedContextWithContext(const platform::gl::Context& displayContext) {
    auto handles = displayContext.sharedHandles();
    if (!handles) {
        VQLog("%s: no context sharing with the display context could be made", __PRETTY_FUNCTION__);
        return nullptr;
    }
    auto context = std::make_shared<PVOpenGLContext>(std::move(handles));
    if (!context->lockAndMakeCurrent()) {
        // The unlock is paired with the attempt even when that fails, as everywhere in this class.
        context->unlock();
        VQLog("%s: the new context cannot be made current", __PRETTY_FUNCTION__);
        return nullptr;
    }
    context->setUpLoadingState();
    context->attachFrameBufferObjectDrawable();
    context->unlock();
    return context;
}

PVOpenGLContext::PVOpenGLContext(HandlesPtr handles) : platform::gl::Context(std::move(handles)) {}

PVOpenGLContext::~PVOpenGLContext() {
    releaseTexturePool();
    // With no frame buffer objects and nothing waiting, the context need not be made current. The
    // release list has to be emptied here, since the base destructor can no longer reach this
    // class's didLockAndMakeCurrent.
    if (frameBufferObject_ == 0 && renderBufferObject_ == 0 && !hasPendingReleases()) return;
    // The lock empties the release list.
    if (lockAndMakeCurrent()) {
        glDeleteFramebuffers(1, &frameBufferObject_);
        glDeleteRenderbuffers(1, &renderBufferObject_);
    }
    unlock();
}

void PVOpenGLContext::setUpLoadingState() {
    glViewport(0, 0, 1, 1);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Rows are read without padding: five RGB pixels take 15 bytes, where the default alignment of
    // 4 would step 16.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (GLenum feature : {GL_BLEND, GL_FOG, GL_LIGHTING, GL_DITHER, GL_CULL_FACE, GL_TEXTURE_1D, GL_TEXTURE_2D,
                           GL_TEXTURE_3D, GL_TEXTURE_RECTANGLE_ARB, GL_LINE_STIPPLE, GL_POLYGON_STIPPLE, GL_ALPHA_TEST,
                           GL_DEPTH_TEST, GL_STENCIL_TEST})
        glDisable(feature);
    glFrontFace(GL_CCW);
    glShadeModel(GL_FLAT);
    glPixelZoom(1, 1);
    glPolygonOffset(1, 1);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
}

bool PVOpenGLContext::attachFrameBufferObjectDrawable() {
    glGenFramebuffers(1, &frameBufferObject_);
    glBindFramebuffer(GL_FRAMEBUFFER, frameBufferObject_);
    glGenRenderbuffers(1, &renderBufferObject_);
    glBindRenderbuffer(GL_RENDERBUFFER, renderBufferObject_);
    // Without storage the attachment would leave the frame buffer incomplete.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 1, 1);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderBufferObject_);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE) return true;
    VQLog("%s - Failed to create an FBO (status %d)...", __PRETTY_FUNCTION__, int(status));
    return false;
}

uint32_t PVOpenGLContext::getTextureFromPool() {
    {
        std::lock_guard guard(poolMutex_);
        if (!texturePool_.empty()) {
            uint32_t texture = texturePool_.back();
            texturePool_.pop_back();
            // After a popped 0 the next entry is not tried: a pool of {5, 0} yields a new name and
            // keeps 5.
            if (texture != 0) return texture;
        }
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    return texture;
}

void PVOpenGLContext::returnTextureToPool(uint32_t texture) {
    std::lock_guard guard(poolMutex_);
    texturePool_.push_back(texture);
}

void PVOpenGLContext::releaseTexturePool() {
    std::vector<uint32_t> pool;
    {
        std::lock_guard guard(poolMutex_);
        // Emptied before the context is locked, because didLockAndMakeCurrent may take poolMutex_,
        // which is not recursive; holding it across the lock would deadlock.
        pool.swap(texturePool_);
    }
    if (pool.empty()) return;
    if (lockAndMakeCurrent()) glDeleteTextures(GLsizei(pool.size()), pool.data());
    unlock();
}

void PVOpenGLContext::releaseLater(std::vector<uint32_t> textures, std::vector<uint32_t> buffers,
                                   std::vector<std::unique_ptr<platform::gl::Fence>> fences) {
    std::lock_guard guard(poolMutex_);
    auto append = [](auto& to, auto& from) { std::move(from.begin(), from.end(), std::back_inserter(to)); };
    append(releaseList_.textures, textures);
    append(releaseList_.buffers, buffers);
    append(releaseList_.fences, fences);
    pendingReleases_.store(true);
}

void PVOpenGLContext::didLockAndMakeCurrent() {
    if (!pendingReleases_.load()) return;
    ReleaseList list;
    {
        std::lock_guard guard(poolMutex_);
        std::swap(list, releaseList_);
        // Cleared in the same locked step as the swap. Cleared later, it could wipe out the flag
        // of a release added in between, whose names would then wait for a further releaseLater.
        pendingReleases_.store(false);
    }
    if (!list.textures.empty()) glDeleteTextures(GLsizei(list.textures.size()), list.textures.data());
    if (!list.buffers.empty()) glDeleteBuffers(GLsizei(list.buffers.size()), list.buffers.data());
    list.fences.clear();  // deleted in this context
}

std::vector<uint32_t> PVOpenGLContext::texturePool() const {
    std::lock_guard guard(poolMutex_);
    return texturePool_;
}

void PVOpenGLContext::setTexturePool(std::vector<uint32_t> pool) {
    std::lock_guard guard(poolMutex_);
    // Changes the list only and makes no GL call, so the context need not be current.
    texturePool_ = std::move(pool);
}
