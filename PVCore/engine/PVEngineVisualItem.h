#pragma once
// PVEngineVisualItem: the base of the engine items that are drawn (images, PDF pages, titles and
// movies). It holds what the renderer needs of one picture on the stage: its texture tiles and the
// texture layer over them, the start and finish transforms of its move with the motion envelope,
// its opacity envelope, mask, border and colour correction, and this frame's transform and opacity.
// The renderer draws it only while loaded, not unloading, started and not stopped.
//
// Threads: made on the engine's thread, loaded and unloaded on the loading queue, given its frame
// values on the frame thread and read by the renderer. Every field is atomic or an atomic snapshot
// (objects behind shared pointers, the frame transform as one record), so no reader sees a torn
// value. Its GL work runs between lockContext and unlockContext on its load context; never call
// those on the frame thread, which must not wait for an upload. The frame thread takes the picture
// through textureForFrame / textureTilesForFrame, never through texture() / textureTiles(): those
// handles never drop the last reference on the frame thread (see FrameReference).
#include <PVCore/engine/PVEngineGenericItem.h>
#include <PVCore/engine/PVEngineTextureTilesCache.h>
#include <PVCore/model/PVTransformValues.h>

#include <Platform/image/ColorSpace.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class PVColor;
class PVEnvelope;
class PVFileRef;
class PVSimpleMask;
class PVSimpleTransform;
class PVTexture;
class PVTextureTiles;
namespace platform {
class DispatchQueue;
}
namespace platform::gl {
class Context;
}

class PVEngineVisualItem : public PVEngineGenericItem {
public:
    using ContextPtr = std::shared_ptr<platform::gl::Context>;
    using ColorSpacePtr = std::shared_ptr<const platform::image::ColorSpace>;
    using TransformPtr = std::shared_ptr<PVSimpleTransform>;
    using EnvelopePtr = std::shared_ptr<PVEnvelope>;
    using ColorPtr = std::shared_ptr<PVColor>;

    // What the engine's factories hand every visual item.
    struct Parameters {
        double duration = 0;
        double width = 0, height = 0;
        // Texture pixels per stage unit asked of the tiles.
        double scale = 1;
        ColorPtr stageColor;
        ColorSpacePtr colorSpace;
        ContextPtr displayContext, loadContext;
        EnvelopePtr motionEnvelope;
        // The item's own copies; the model's transforms are never changed through them.
        TransformPtr startTransform, finishTransform;
        EnvelopePtr opacityEnvelope;
        // Where a picture the frame thread still held at an unload is let go of (the engine's
        // loading queue); without one, the process's global queue.
        std::shared_ptr<platform::DispatchQueue> releaseQueue;
    };

    // A reference the frame thread holds while it uses one item's picture for a frame. It is never
    // the last one dropped there: when the item has let go of the picture meanwhile (an unload on
    // the loading queue), the handle gives its reference to the item's release queue, where the
    // picture's memory and GL objects go with the load context current. Frame thread only; it must
    // not outlive the frame.
    template <class T>
    class FrameReference {
    public:
        FrameReference(const PVEngineVisualItem& item, std::shared_ptr<T> object)
            : item_(&item), object_(std::move(object)) {}
        FrameReference(FrameReference&& other) noexcept
            : item_(other.item_), object_(std::move(other.object_)) {}
        FrameReference(const FrameReference&) = delete;
        FrameReference& operator=(const FrameReference&) = delete;
        FrameReference& operator=(FrameReference&&) = delete;
        ~FrameReference() {
            if (object_) item_->endFrameUse(std::move(object_));
        }
        T* get() const { return object_.get(); }
        T* operator->() const { return object_.get(); }
        explicit operator bool() const { return bool(object_); }

    private:
        const PVEngineVisualItem* item_;
        std::shared_ptr<T> object_;
    };

    // Called on the frame thread just after it took a picture for a frame: a test pauses the
    // frame there to let an unload run meanwhile.
    static inline std::atomic<void (*)()> frameUseHookForTesting{nullptr};

    // An item with nothing to draw yet (duration only).
    explicit PVEngineVisualItem(double duration);
    // Stores the parameters, stage scale 1, opacity 1, no frame transform; reads the pause between
    // tile uploads from the user default "loadThreadSleep" once.
    explicit PVEngineVisualItem(const Parameters& parameters);
    ~PVEngineVisualItem() override;

    // The picture is in memory, and its tiles are on the graphics card.
    virtual bool isBitmapLoaded() const;
    virtual bool isTextureLoaded() const;
    bool isLoaded() const override { return isBitmapLoaded() && isTextureLoaded(); }
    virtual bool isBitmapUnloaded() const;
    virtual bool isTextureUnloaded() const;
    bool isUnloaded() const override { return isBitmapUnloaded() && isTextureUnloaded(); }

    // Locks the load context and makes it current; nothing without one. Loading queue only.
    void lockContext();
    void unlockContext();

    // ---- Sizes and contexts ----
    double width() const { return width_.load(); }
    double height() const { return height_.load(); }
    double scale() const { return scale_.load(); }
    void setScale(double scale) { scale_.store(scale); }
    double stageScale() const { return stageScale_.load(); }
    void setStageScale(double scale) { stageScale_.store(scale); }
    ColorSpacePtr colorSpace() const { return colorSpace_; }
    ContextPtr displayContext() const { return displayContext_; }
    ContextPtr loadContext() const { return loadContext_; }
    // The share group of the contexts the item's textures live in (0 without contexts): the tile
    // cache answers only tiles of this group.
    std::uint64_t shareGroup() const;
    // Nanoseconds between two tile uploads.
    int32_t sleepDelay() const { return sleepDelay_; }

    // ---- Motion and opacity ----
    EnvelopePtr motionEnvelope() const { return motionEnvelope_.load(); }
    TransformPtr startTransform() const { return startTransform_.load(); }
    void setStartTransform(TransformPtr transform) { startTransform_.store(std::move(transform)); }
    TransformPtr finishTransform() const { return finishTransform_.load(); }
    void setFinishTransform(TransformPtr transform) { finishTransform_.store(std::move(transform)); }
    // This frame's transform; none before the first frame.
    std::optional<PVTransformValues> currentTransform() const { return currentTransform_.load(); }
    void setCurrentTransform(std::optional<PVTransformValues> transform) { currentTransform_.store(transform); }
    EnvelopePtr opacityEnvelope() const { return opacityEnvelope_.load(); }
    double currentOpacity() const { return currentOpacity_.load(); }
    void setCurrentOpacity(double opacity) { currentOpacity_.store(opacity); }
    std::shared_ptr<PVSimpleMask> mask() const { return mask_.load(); }
    void setMask(std::shared_ptr<PVSimpleMask> mask) { mask_.store(std::move(mask)); }
    // The mask's transform of this frame, one object per item whose values the frame pass sets.
    TransformPtr currentMaskTransform();

    // ---- Look ----
    bool applyColorCorrection() const { return applyColorCorrection_.load(); }
    void setApplyColorCorrection(bool apply) { applyColorCorrection_.store(apply); }
    ColorPtr tint() const { return tint_.load(); }
    void setTint(ColorPtr tint) { tint_.store(std::move(tint)); }
    double saturation() const { return saturation_.load(); }
    void setSaturation(double saturation) { saturation_.store(saturation); }
    double gamma() const { return gamma_.load(); }
    void setGamma(double gamma) { gamma_.store(gamma); }
    double strokeWidth() const { return strokeWidth_.load(); }
    void setStrokeWidth(double width) { strokeWidth_.store(width); }
    ColorPtr strokeColor() const { return strokeColor_.load(); }
    void setStrokeColor(ColorPtr color) { strokeColor_.store(std::move(color)); }
    bool isMirrored() const { return mirrored_.load(); }
    void setMirrored(bool mirrored) { mirrored_.store(mirrored); }
    ColorPtr stageColor() const { return stageColor_.load(); }

    // ---- The uploaded picture; none when unloaded ----
    // Not on the frame thread: its copy could be the last one (use the ...ForFrame handles there).
    std::shared_ptr<PVTextureTiles> textureTiles() const;
    void setTextureTiles(std::shared_ptr<PVTextureTiles> tiles);
    std::shared_ptr<PVTexture> texture() const;
    void setTexture(std::shared_ptr<PVTexture> texture);
    // The frame thread's way to the picture, for the length of one frame.
    FrameReference<PVTextureTiles> textureTilesForFrame() const;
    FrameReference<PVTexture> textureForFrame() const;

    // The pictures of the engine's preload slide when this item is let go: tiles they show again
    // stay in the tile cache. Set by the engine before it has the item unloaded.
    void setStillNeededPictures(PVEngineTextureTilesCache::PreloadSlide pictures) {
        stillNeededPictures_.store(std::move(pictures));
    }
    PVEngineTextureTilesCache::PreloadSlide stillNeededPictures() const { return stillNeededPictures_.load(); }

protected:
    // The texture over the tiles with the item's mask and border, the shared part of the image and
    // title loads: antialiased edges only for tiles larger than 4 x 4 units.
    std::shared_ptr<PVTexture> makeTextureOverTiles(const std::shared_ptr<PVTextureTiles>& tiles) const;
    // The end of a load that has tiles and a set-up texture: the texture's programs on the load
    // context (its colour correction first when asked), the new tiles to the shared engine, which
    // has the stage view draw each once, the tiles into the tile cache under the file's path, then
    // texture, tiles and didLoad.
    void finishLoadWithTiles(const std::shared_ptr<PVTextureTiles>& tiles, const std::shared_ptr<PVTexture>& texture,
                             const std::shared_ptr<PVFileRef>& file, bool updateColorCorrection);
    // Unload of a still picture after willUnload: the cache keeps tiles the preload slide still
    // needs (`stillNeeded` answers it) and drops the others stored under `file`; the item lets go
    // of tiles and texture on its load context, then didUnload.
    void unloadPicture(const std::shared_ptr<PVFileRef>& file, bool stillNeeded);
    // The item lets go of tiles and texture on its load context (their GL objects go at once),
    // then didUnload.
    void releasePicture();

private:
    template <class T>
    FrameReference<T> frameReferenceTo(std::shared_ptr<T> picture) const {
        FrameReference<T> reference(*this, std::move(picture));
        if (auto hook = frameUseHookForTesting.load()) hook();
        return reference;
    }
    // The end of a frame's use of the texture or the tiles: dropped here while the item still
    // holds them (so never the last reference), otherwise handed to the release queue.
    void endFrameUse(std::shared_ptr<void> picture) const;

    std::atomic<double> width_{0}, height_{0}, scale_{1}, stageScale_{1};
    const ColorSpacePtr colorSpace_;
    const ContextPtr displayContext_, loadContext_;
    const int32_t sleepDelay_;
    platform::Synchronized<ColorPtr> stageColor_;
    platform::Synchronized<EnvelopePtr> motionEnvelope_, opacityEnvelope_;
    platform::Synchronized<TransformPtr> startTransform_, finishTransform_;
    platform::Synchronized<std::optional<PVTransformValues>> currentTransform_;
    platform::Synchronized<TransformPtr> currentMaskTransform_;
    std::atomic<double> currentOpacity_{1};
    platform::Synchronized<std::shared_ptr<PVSimpleMask>> mask_;
    std::atomic<bool> applyColorCorrection_{false};
    platform::Synchronized<ColorPtr> tint_;
    std::atomic<double> saturation_{1}, gamma_{1};
    std::atomic<double> strokeWidth_{0};
    platform::Synchronized<ColorPtr> strokeColor_;
    std::atomic<bool> mirrored_{false};
    const std::shared_ptr<platform::DispatchQueue> releaseQueue_;
    // The picture. A change and a frame's check whether the item still holds its reference both
    // happen under the mutex, so the check cannot be overtaken by the unload's drop.
    mutable std::mutex pictureMutex_;
    std::shared_ptr<PVTextureTiles> textureTiles_;
    std::shared_ptr<PVTexture> texture_;
    platform::Synchronized<PVEngineTextureTilesCache::PreloadSlide> stillNeededPictures_;
};
