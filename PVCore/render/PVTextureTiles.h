#pragma once
// PVTextureTiles: one picture as OpenGL rectangle textures of at most 256 x 256 pixels, drawn as one
// picture centred on the stage origin under a stage transform. The pixels come from a locked
// bitmap (PVLockedBitmapBuffer) that each source fills in createBitmap (image files, PDF pages,
// existing bitmaps); the tiles are uploaded one at a time on a loading context that shares its
// objects with the stage's display context, with a pause between tiles so that the drawing thread
// keeps the GPU. The base class is never made by itself.
//
// Uploads copy each tile from its strip (glTexImage2D); after the last one a fence is set and
// flushed, and the first draw on the display context waits for it on the GPU, so no upload needs
// glFinish. Full 256 x 256 tiles take their names from the load context's pool when it is a
// PVOpenGLContext and give them back when released.
//
// Threads: the owner takes lockContext() around createTiles and the whole upload; each tile takes
// the lock again and releases it before its pause. Drawing runs on the thread that holds the display
// context's lock, at the same time as uploads and releases on another thread: the grid (names,
// counters, geometry) sits under the tiles' own leaf mutex, never held while a context lock is
// taken. Only tiles already uploaded and not yet released are drawn, so a released name, which the
// pool may already have handed to another picture, is never bound again. The same holds for the
// stage view's forced uploads, which draw bare names: a release first withdraws its names from
// the shared engine's queue of them, and a name such a draw may still read is deleted, not pooled. When the last reference
// goes on a thread that does not hold the load context's lock, the GL objects go to that context's
// release list (emptied at its next lock) instead of waiting for the lock. Sizes, the bitmap and
// the contexts may be read from any thread. Never take a context lock inside the drawing of tiles.
#include <PVCore/model/PVTransformValues.h>
#include <PVCore/render/PVLockedBitmapBuffer.h>
#include <PVCore/render/PVTextureTileInfo.h>

#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/NotificationCenter.h>
#include <Platform/foundation/Object.h>
#include <Platform/foundation/Synchronized.h>
#include <Platform/gl/Context.h>
#include <Platform/gl/Fence.h>
#include <Platform/image/ColorSpace.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

// Posted by the stage view when a display changed; every tiles object checks its context again.
inline constexpr const char* kPVOpenGLDidChangeNotification = "PVOpenGLDidChange";

class PVPlaybackEngine;

// GPU vertex format of the tile geometry: fixed sizes and offsets.
struct PVVector3 {
    float x, y, z;
};
struct PVVector2 {
    float u, v;
};
struct PVVertex {
    PVVector3 position;
    PVVector2 texCoord;
};
static_assert(sizeof(PVVertex) == 20, "PVVertex is 20 bytes without padding");
static_assert(offsetof(PVVertex, texCoord) == 12, "texture coordinates follow the three position floats");

class PVTextureTiles : public platform::Object {
public:
    using ContextPtr = std::shared_ptr<platform::gl::Context>;
    using ColorSpacePtr = std::shared_ptr<const platform::image::ColorSpace>;
    using BufferPtr = std::shared_ptr<PVLockedBitmapBuffer>;
    // Red, green, blue, alpha, premultiplied.
    using BaseColor = std::array<double, 4>;

    static constexpr double kTileSize = 256;
    // The longest pause between two uploads; longer ones (and negative ones) are clamped.
    static constexpr int64_t kMaxSleep = 999'999'999;

    PVTextureTiles() = default;
    ~PVTextureTiles() override;

    // Tiles of a file made by a source class T (PVTextureTilesForImage, PVTextureTilesForPDF) with
    // its initWithFile: logical size 0 x 0 until createBitmap sets the sizes.
    template <class T>
    static std::shared_ptr<T> textureTilesWithFile(const std::string& path, double scale, ColorSpacePtr colorSpace,
                                                   ContextPtr displayContext, ContextPtr loadContext) {
        static_assert(std::is_base_of_v<PVTextureTiles, T>, "tiles derive from PVTextureTiles");
        auto tiles = platform::make<T>();
        tiles->initWithFile(path, scale, std::move(colorSpace), std::move(displayContext), std::move(loadContext));
        return tiles;
    }

    // Logical size in stage units and pixels per unit; physical size = logical x scale. Retains
    // both contexts (a missing load context is logged: such tiles can be drawn but never uploaded),
    // reads "shouldUseVBO", checks the load context's capabilities and starts observing
    // "PVOpenGLDidChange".
    void initWithWidth(double width, double height, double scale, ContextPtr displayContext, ContextPtr loadContext,
                       ColorSpacePtr colorSpace);

    // ---- Contexts ----

    // Locks the load context and makes it current (nothing without one).
    void lockContext();
    void unlockContext();
    // The answer to "PVOpenGLDidChange": checkOpenGLCaps. Geometry already built is kept.
    void update();
    // Under the load context's lock: whether it offers GL_ARB_vertex_buffer_object.
    virtual void checkOpenGLCaps();

    // ---- Bitmap and tiles, in calling order ----

    // Makes the bitmap; the base makes an empty buffer of the physical size and answers 0.
    virtual int32_t createBitmap();
    virtual bool bitmapIsLoaded() const { return bitmapBuffer() != nullptr; }
    // Once: the grid of 256-pixel tiles, their texture names and geometry, under the load context's
    // lock. A picture of zero size, or tiles without a load context, get no tiles.
    virtual void createTiles();
    // Uploads the next tile, then pauses `sleep` nanoseconds outside the lock. NO without tiles or
    // when the tile lies outside the bitmap (logged); YES once all are uploaded.
    bool loadTileWithSleep(int64_t sleep);
    // Uploads until all are (YES) or one fails (NO).
    bool loadTilesWithSleep(int64_t sleep);
    // createBitmap, createTiles and loadTilesWithSleep, results ignored.
    void loadWithSleep(int64_t sleep);
    virtual bool tilesAreLoaded() const;
    // One record per tile, in tile order.
    std::vector<PVTextureTileInfo> newTilesInfo() const;
    PVTextureTileInfo tileInfo(unsigned long index) const;
    // Releases the next tile (its name back to the pool, or deleted), pausing inside the lock;
    // after the last one the tiles are disposed.
    bool unloadTileWithSleep(int64_t sleep);
    bool unloadTilesWithSleep(int64_t sleep);
    bool tilesAreUnloaded() const;
    // Frees the grid and the geometry; their GL objects are deleted with the load context current
    // (or left on its release list when this thread does not hold its lock).
    virtual void disposeTiles();
    void disposeGeometry();
    // Drops the bitmap; refuses (-50, logged, the bitmap kept) while tiles exist.
    virtual int32_t disposeBitmap();

    // ---- Drawing, on the thread that holds the display context's lock ----

    // For tests: called on the drawing thread after each draw of any tiles, once their grid is free
    // again. Pass an empty function to remove it.
    static void setDidDrawObserverForTesting(std::function<void(const PVTextureTiles&)> observer);
    // Draws every uploaded tile under the physical transform (the base colour and hilite are the
    // texture layer's; the current GL colour is used as it stands). With `optimize`, tiles wholly
    // off the stage are skipped.
    virtual void drawWithBaseColor(const BaseColor& baseColor, const PVTransformValues& transform,
                                   platform::Size stageSize, bool optimize, bool hilite);
    // Whether every tile is uploaded and all their texels are opaque (alpha 255): drawn at full
    // opacity, such tiles cover what lies beneath.
    bool isOpaque() const;
    // Which texels a draw shows, for pictures whose texels never change once uploaded: the grid
    // (a number unique in the process, new with each grid made) and how far its uploads and
    // releases have come. Two equal states draw the same pixels under the same transform.
    struct StillState {
        uint64_t grid = 0;
        unsigned long loadIndex = 0;
        unsigned long unloadIndex = 0;
        bool operator==(const StillState&) const = default;
    };
    // The state of a still picture's tiles (the base: every tile is uploaded once and never
    // rewritten); none for tiles whose texels change in place (movie frames).
    virtual std::optional<StillState> stillState() const;
    // Whether tile i's box under the physical transform intersects the stage rectangle centred on
    // the origin (rectangles that only touch do not).
    bool shouldDrawTile(unsigned long index, const PVTransformValues& physicalTransform,
                        platform::Size stageSize) const;
    // (x, y, zoomx x scale, -(zoomy x scale), rotation).
    virtual PVTransformValues physicalTransformForLogicalTransform(const PVTransformValues& transform) const;
    // Tile i's rectangle in units, centred on the origin (bitmap row 0 at the bottom).
    void zoomedBoundsForTile(unsigned long index, double& left, double& right, double& bottom, double& top) const;
    // The bounding box of tile i's four corners under the transform.
    platform::Rect enclosingBoundsForTile(unsigned long index, const PVTransformValues& transform) const;

    // ---- Grid arithmetic and stored tiles ----

    unsigned long calcTileCountX() const;
    unsigned long calcTileCountY() const;
    unsigned long calcTileCount() const { return calcTileCountX() * calcTileCountY(); }
    double calcTileOriginX(unsigned long column) const;
    double calcTileOriginY(unsigned long row) const;
    double calcTileWidth(unsigned long column) const;
    double calcTileHeight(unsigned long row) const;
    double tileOriginX(unsigned long index) const;
    double tileOriginY(unsigned long index) const;
    double tileWidth(unsigned long index) const;
    double tileHeight(unsigned long index) const;
    uint32_t tileID(unsigned long index) const;
    unsigned long tileBufferIndex(unsigned long index) const;
    unsigned long tileCount() const;
    unsigned long tileLoadIndex() const;
    unsigned long tileUnloadIndex() const;
    // A copy of the geometry array (6 vertices a tile; empty when none was built).
    std::vector<PVVertex> tileGeometry() const;
    uint32_t tileVBO() const;
    bool shouldUseVBO() const { return shouldUseVBO_; }
    bool hasVertexBufferObjects() const { return hasVertexBufferObjects_.load(); }

    // ---- Sizes ----

    // ((physical - 2 margin) / scale) in both directions.
    virtual platform::Size naturalSize() const;
    virtual platform::Size defaultMaskSize() const { return naturalSize(); }
    // Degrees that movie sources add to the rotation.
    virtual double rotationOffset() const { return 0; }

    double logicalWidth() const { return logicalWidth_.load(); }
    double logicalHeight() const { return logicalHeight_.load(); }
    double physicalWidth() const { return physicalWidth_.load(); }
    double physicalHeight() const { return physicalHeight_.load(); }
    double scale() const { return scale_.load(); }
    double margin() const { return margin_.load(); }
    void setMargin(double margin) { margin_.store(margin); }
    double stageScale() const { return stageScale_.load(); }
    void setStageScale(double stageScale) { stageScale_.store(stageScale); }
    ColorSpacePtr colorSpace() const { return colorSpace_.load(); }
    void setColorSpace(ColorSpacePtr colorSpace) { colorSpace_.store(std::move(colorSpace)); }
    BufferPtr bitmapBuffer() const { return bitmapBuffer_.load(); }
    void setBitmapBuffer(BufferPtr buffer) { bitmapBuffer_.store(std::move(buffer)); }
    ContextPtr displayContext() const { return displayContext_.load(); }
    ContextPtr loadContext() const { return loadContext_.load(); }

    // The largest scale up to `scale` at which a picture of width x height units, physical size
    // round(side x scale) + 2 margin, stays within what a locked bitmap holds: at most
    // PVLockedBitmapBuffer::kMaxPixels pixels and kMaxWidth pixels a row. `scale` when it fits.
    static double scaleWithinBitmapLimits(double width, double height, double scale, double margin);

protected:
    // The sizes a source decides in createBitmap.
    void setLogicalSize(double width, double height);
    void setPhysicalSize(double width, double height);
    void setScale(double scale) { scale_.store(scale); }
    void setHasVertexBufferObjects(bool has) { hasVertexBufferObjects_.store(has); }
    // Deletes texture names and fences made on the load context, as disposeTiles does with the grid's.
    void deleteTextures(std::vector<uint32_t> names, std::vector<std::unique_ptr<platform::gl::Fence>> fences = {});
    // Calls the draw observer set for tests.
    void didDraw() const;

private:
    // The grid, under gridMutex_.
    struct Grid {
        unsigned long count = 0;
        // Unique in the process for each grid made (0 for none): see StillState.
        uint64_t stamp = 0;
        unsigned long loadIndex = 0;
        unsigned long unloadIndex = 0;
        std::vector<uint32_t> ids;
        std::vector<double> originX, originY, width, height;
        std::vector<unsigned long> bufferIndex;
        std::vector<PVVertex> geometry;
        uint32_t vbo = 0;
        // Uploaded tiles with a texel less than opaque.
        unsigned long translucentTiles = 0;
        // Set after the last upload; the first draw waits for it on the display context.
        std::unique_ptr<platform::gl::Fence> uploadFence;
        // Set after each draw, unflushed: until it signals, that draw may still read the textures,
        // so their names are deleted instead of pooled for another picture.
        std::unique_ptr<platform::gl::Fence> drawFence;
    };
    // What disposing leaves to delete in a context.
    struct Leftovers {
        std::vector<uint32_t> textures;
        std::vector<uint32_t> buffers;
        std::vector<std::unique_ptr<platform::gl::Fence>> fences;
        bool empty() const { return textures.empty() && buffers.empty() && fences.empty(); }
    };

    bool isFullTile(const Grid& grid, unsigned long index) const;
    // Whether no draw of the tiles may still be pending on the GPU (asked with a context current).
    static bool drawsAreDone(Grid& grid);
    // Tile i's entry of one of the grid's arrays, under the mutex; `none` past the grid.
    template <class T>
    T storedAt(const std::vector<T> Grid::*array, unsigned long index, T none) const {
        std::lock_guard guard(gridMutex_);
        return index < grid_.count ? (grid_.*array)[index] : none;
    }
    void boundsLocked(const Grid& grid, unsigned long index, double& left, double& right, double& bottom,
                      double& top) const;
    platform::Rect enclosingBoundsLocked(const Grid& grid, unsigned long index,
                                         const PVTransformValues& transform) const;
    bool shouldDrawTileLocked(const Grid& grid, unsigned long index, const PVTransformValues& physicalTransform,
                              platform::Size stageSize) const;
    void createGeometryLocked(Grid& grid);
    // The draw under the grid's mutex; whether anything was drawn.
    bool drawLocked(const PVTransformValues& transform, platform::Size stageSize, bool optimize);
    // Takes the geometry's GL objects out of the grid.
    static void takeGeometry(Grid& grid, Leftovers& leftovers);
    // Deletes in the load context when this thread holds its lock; else hands them to its release
    // list (a PVOpenGLContext), or waits for its lock.
    void deleteLeftovers(Leftovers leftovers);
    // The names of tiles not yet released go back to the pool or to `leftovers`; the grid empties.
    void releaseAllTilesLocked(Grid& grid, Leftovers& leftovers, const std::shared_ptr<PVPlaybackEngine>& engine);
    // Takes the names off the shared engine's queue of forced uploads (the stage view draws each
    // new tile once) before they are released; whether a draw of one may still be pending, so
    // that it is deleted instead of pooled.
    static bool withdrawFromForcedUploads(const std::shared_ptr<PVPlaybackEngine>& engine,
                                          const std::vector<uint32_t>& names);
    static void sleepNanoSeconds(int64_t sleep);

    std::atomic<double> logicalWidth_{0}, logicalHeight_{0};
    std::atomic<double> physicalWidth_{0}, physicalHeight_{0};
    std::atomic<double> margin_{0};
    std::atomic<double> scale_{1};
    std::atomic<double> stageScale_{1};
    platform::Synchronized<ColorSpacePtr> colorSpace_;
    platform::Synchronized<BufferPtr> bitmapBuffer_;
    platform::Synchronized<ContextPtr> displayContext_;
    platform::Synchronized<ContextPtr> loadContext_;
    bool shouldUseVBO_ = false;
    std::atomic<bool> hasVertexBufferObjects_{false};
    platform::NotificationCenter::ObserverToken observer_ = 0;

    mutable std::mutex gridMutex_;
    Grid grid_;
};
