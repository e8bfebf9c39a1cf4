#include <PVCore/engine/PVEngineVisualItem.h>

#include <PVCore/document/PVFileRef.h>
#include <PVCore/engine/PVPlaybackEngine.h>
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVEnvelope.h>
#include <PVCore/model/PVSimpleMask.h>
#include <PVCore/model/PVSimpleTransform.h>
#include <PVCore/render/PVOpenGLContext.h>
#include <PVCore/render/PVTexture.h>
#include <PVCore/render/PVTextureTiles.h>

#include <Platform/foundation/DispatchQueue.h>
#include <Platform/foundation/UserDefaults.h>
#include <Platform/gl/Context.h>

#include <VQFoundation/VQLog.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <limits>

namespace {

// Tiles at most this many units wide or high get no antialiased edges (the soft edge would eat them).
constexpr double kSmallestAntialiasedSide = 4;

int32_t loadThreadSleep() {
    long sleep = platform::UserDefaults::standard().integerForKey("loadThreadSleep");
    return int32_t(std::clamp<long>(sleep, 0, std::numeric_limits<int32_t>::max()));
}

// Lets go of a picture's references with the load context current, so that the GL objects of
// the last ones go at once.
void releaseWithContextCurrent(const PVEngineVisualItem::ContextPtr& context, std::shared_ptr<void> first,
                               std::shared_ptr<void> second = nullptr) {
    if (context) context->lockAndMakeCurrent();
    first.reset();
    second.reset();
    if (context) {
        glFlush();
        context->unlock();
    }
}

}  // namespace

PVEngineVisualItem::PVEngineVisualItem(double duration) : PVEngineVisualItem(Parameters{.duration = duration}) {}

PVEngineVisualItem::PVEngineVisualItem(const Parameters& parameters)
    : PVEngineGenericItem(parameters.duration),
      width_(parameters.width),
      height_(parameters.height),
      scale_(parameters.scale),
      colorSpace_(parameters.colorSpace),
      displayContext_(parameters.displayContext),
      loadContext_(parameters.loadContext),
      sleepDelay_(loadThreadSleep()),
      stageColor_(parameters.stageColor),
      motionEnvelope_(parameters.motionEnvelope),
      opacityEnvelope_(parameters.opacityEnvelope),
      startTransform_(parameters.startTransform),
      finishTransform_(parameters.finishTransform),
      releaseQueue_(parameters.releaseQueue ? parameters.releaseQueue : platform::DispatchQueue::global()) {}

PVEngineVisualItem::~PVEngineVisualItem() = default;

bool PVEngineVisualItem::isBitmapLoaded() const {
    std::shared_ptr<PVTextureTiles> tiles = textureTiles();
    return tiles && tiles->bitmapIsLoaded();
}

bool PVEngineVisualItem::isTextureLoaded() const {
    std::shared_ptr<PVTextureTiles> tiles = textureTiles();
    return tiles && texture() && tiles->tilesAreLoaded();
}

bool PVEngineVisualItem::isBitmapUnloaded() const {
    return !textureTiles();
}

bool PVEngineVisualItem::isTextureUnloaded() const {
    std::shared_ptr<PVTextureTiles> tiles = textureTiles();
    return !tiles || tiles->tilesAreUnloaded();
}

std::shared_ptr<PVTextureTiles> PVEngineVisualItem::textureTiles() const {
    std::lock_guard lock(pictureMutex_);
    return textureTiles_;
}

void PVEngineVisualItem::setTextureTiles(std::shared_ptr<PVTextureTiles> tiles) {
    std::unique_lock lock(pictureMutex_);
    std::swap(textureTiles_, tiles);
    // The earlier tiles go after the mutex, so that a frame's check never waits for their release.
    lock.unlock();
}

std::shared_ptr<PVTexture> PVEngineVisualItem::texture() const {
    std::lock_guard lock(pictureMutex_);
    return texture_;
}

void PVEngineVisualItem::setTexture(std::shared_ptr<PVTexture> texture) {
    std::unique_lock lock(pictureMutex_);
    std::swap(texture_, texture);
    lock.unlock();
}

PVEngineVisualItem::FrameReference<PVTextureTiles> PVEngineVisualItem::textureTilesForFrame() const {
    return frameReferenceTo(textureTiles());
}

PVEngineVisualItem::FrameReference<PVTexture> PVEngineVisualItem::textureForFrame() const {
    return frameReferenceTo(texture());
}

void PVEngineVisualItem::endFrameUse(std::shared_ptr<void> picture) const {
    {
        std::lock_guard lock(pictureMutex_);
        // The item's own reference outlives this one.
        if (picture == textureTiles_ || picture == texture_) return picture.reset();
    }
    // Shared by the block's copies; the block itself takes the reference out, so no copy left
    // behind on the frame thread can hold it.
    auto box = std::make_shared<std::shared_ptr<void>>(std::move(picture));
    releaseQueue_->async([box, context = loadContext_] { releaseWithContextCurrent(context, std::exchange(*box, nullptr)); });
}

void PVEngineVisualItem::lockContext() {
    if (loadContext_) loadContext_->lockAndMakeCurrent();
}

void PVEngineVisualItem::unlockContext() {
    if (loadContext_) loadContext_->unlock();
}

PVEngineVisualItem::TransformPtr PVEngineVisualItem::currentMaskTransform() {
    TransformPtr transform = currentMaskTransform_.load();
    if (!transform) {
        transform = PVSimpleTransform::transformWithPosition({0, 0}, 1, 0);
        currentMaskTransform_.store(transform);
    }
    return transform;
}

std::shared_ptr<PVTexture> PVEngineVisualItem::makeTextureOverTiles(const std::shared_ptr<PVTextureTiles>& tiles) const {
    std::shared_ptr<PVTexture> texture = PVTexture::texture();
    if (!texture) return nullptr;
    texture->setTextureTiles(tiles);
    texture->setMask(mask());
    texture->setStrokeColor(strokeColor());
    texture->setStrokeWidth(strokeWidth());
    texture->setStrokePlacement(0);
    texture->setShouldAntialiasEdges(tiles->logicalWidth() > kSmallestAntialiasedSide &&
                                     tiles->logicalHeight() > kSmallestAntialiasedSide);
    return texture;
}

std::uint64_t PVEngineVisualItem::shareGroup() const {
    return PVEngineTextureTilesCache::shareGroupOfContexts(loadContext_.get(), displayContext_.get());
}

void PVEngineVisualItem::finishLoadWithTiles(const std::shared_ptr<PVTextureTiles>& tiles,
                                             const std::shared_ptr<PVTexture>& texture,
                                             const std::shared_ptr<PVFileRef>& file, bool updateColorCorrection) {
    lockContext();
    if (updateColorCorrection) texture->updateColorCorrection();
    texture->createFillShader();
    texture->createStrokeShader();
    if (loadContext_) glFinish();
    unlockContext();
    // Every tile, also of cached tiles: the stage view draws each new tile once before it is used.
    // Only the shared engine's own items: its stage view cannot name another group's textures.
    if (std::shared_ptr<PVPlaybackEngine> engine = PVPlaybackEngine::sharedInstance()) {
        std::shared_ptr<PVOpenGLContext> engineContext = engine->loadContext();
        if (engineContext && engineContext->shareGroup() == shareGroup())
            engine->enqueueNewTextureTiles(tiles->newTilesInfo());
    }
    PVEngineTextureTilesCache::sharedCache()->setTextureTiles(tiles, file);
    setTexture(texture);
    setTextureTiles(tiles);
    didLoad();
}

void PVEngineVisualItem::unloadPicture(const std::shared_ptr<PVFileRef>& file, bool stillNeeded) {
    if (stillNeeded) {
        VQTrace(kVQLogDomainPlayback, 3, "%s Texture for file '%s' is still needed. Do not unload...",
                __PRETTY_FUNCTION__, file ? file->displayName().c_str() : "");
    } else {
        PVEngineTextureTilesCache::sharedCache()->removeTextureTiles(textureTiles(), file);
    }
    releasePicture();
}

void PVEngineVisualItem::releasePicture() {
    std::shared_ptr<PVTextureTiles> tiles;
    std::shared_ptr<PVTexture> texture;
    {
        std::lock_guard lock(pictureMutex_);
        tiles = std::exchange(textureTiles_, nullptr);
        texture = std::exchange(texture_, nullptr);
    }
    // Unless a frame still holds them (it then hands them to the release queue), the last
    // references go here.
    releaseWithContextCurrent(loadContext_, std::move(tiles), std::move(texture));
    didUnload();
}
