/*
 * Cuts a picture's bitmap into a grid of rectangle textures and draws them as one layer. A picture
 * goes through createBitmap, createTiles and then loadTileWithSleep until tilesAreLoaded, and
 * leaves through unloadTilesWithSleep or disposeTiles. loadIndex and unloadIndex advance through
 * the grid in tile order, and drawLocked draws what lies between them, so a picture can be drawn
 * while it is still loading. gridMutex_ guards the grid between the loading and the drawing
 * threads. Where the load context's lock is needed too, it is taken before gridMutex_, and what a
 * disposal leaves over is deleted after the mutex is free.
 */
#include <PVCore/render/PVTextureTiles.h>

#include <PVCore/engine/PVPlaybackEngine.h>
#include <PVCore/model/PVThread.h>
#include <PVCore/render/PVOpenGL.h>
#include <PVCore/render/PVOpenGLContext.h>
#include <VQFoundation/VQLog.h>

#include <Platform/foundation/UserDefaults.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace {

constexpr double kTile = PVTextureTiles::kTileSize;
// Grids beyond these are refused (the bitmaps cannot be that large either).
constexpr double kMaxSide = 131072;

// Rounds up, so a partly filled last tile counts: 600 pixels in tiles of 256 give 3. NaN,
// infinite, zero, negative and oversized lengths give 0, which createTiles takes as no grid; the
// test also keeps the cast to an integer in range.
unsigned long tilesAlong(double pixels) {
    if (!std::isfinite(pixels) || !(pixels > 0) || pixels > kMaxSide) return 0;
    return (unsigned long)std::ceil(pixels / kTile);
}

// One observer serves every PVTextureTiles in the process, so it has a mutex of its own, apart
// from any grid's.
std::mutex gDidDrawObserverMutex;
std::function<void(const PVTextureTiles&)> gDidDrawObserver;

// Rectangles that only touch, or of zero width or height, do not intersect.
bool intersects(const platform::Rect& a, const platform::Rect& b) {
    if (!(a.size.width > 0 && a.size.height > 0 && b.size.width > 0 && b.size.height > 0)) return false;
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

// Whether every pixel of the w x h B,G,R,A block has alpha 255.
bool isOpaqueBGRA(const uint8_t* pixels, uint64_t w, uint64_t h, uint64_t rowBytes) {
    for (uint64_t y = 0; y < h; ++y) {
        const uint8_t* row = pixels + y * rowBytes;
        // ANDing the alphas leaves 0xFF only when each of them is 0xFF; a single 0xFE in the row
        // clears a bit for good. The test comes once per row, so a translucent picture is found
        // out without reading the rest.
        uint8_t all = 0xFF;
        for (uint64_t x = 0; x < w; ++x) all &= row[4 * x + 3];
        if (all != 0xFF) return false;
    }
    return true;
}

}  // namespace

// The tiles go before the bitmap, the order that disposeBitmap insists on. The observer is removed
// first; a notification already under way finds the weak pointer expired and does nothing.
PVTextureTiles::~PVTextureTiles() {
    if (observer_) platform::NotificationCenter::defaultCenter().removeObserver(observer_);
    disposeTiles();
    setBitmapBuffer(nullptr);
}

// Must run on an object already owned by a shared_ptr, since weak_from_this would otherwise give
// an empty pointer and update would never be called. The physical size follows from the logical
// one: 400 x 300 at scale 2 gives 800 x 600 pixels.
void PVTextureTiles::initWithWidth(double width, double height, double scale, ContextPtr displayContext,
                                   ContextPtr loadContext, ColorSpacePtr colorSpace) {
    // The scale is a divisor in boundsLocked and naturalSize, so zero, negative and non-finite
    // values must not get through.
    if (!std::isfinite(scale) || !(scale > 0)) {
        VQLog("%s: scale %g replaced by 1", __PRETTY_FUNCTION__, scale);
        scale = 1;
    }
    setScale(scale);
    setLogicalSize(width, height);
    setPhysicalSize(width * scale, height * scale);
    setStageScale(1);
    setMargin(0);
    displayContext_.store(std::move(displayContext));
    loadContext_.store(std::move(loadContext));
    colorSpace_.store(std::move(colorSpace));
    if (!this->loadContext()) VQLog("%s: inLoadContext == nil", __PRETTY_FUNCTION__);
    shouldUseVBO_ = platform::UserDefaults::standard().boolForKey("shouldUseVBO");
    // Comes after the contexts are stored, because it asks the load context for its extensions.
    checkOpenGLCaps();
    std::weak_ptr<platform::Object> weak = weak_from_this();
    // The block holds the object weakly: a strong pointer here would keep the tiles alive for as
    // long as the notification centre holds the block.
    observer_ = platform::NotificationCenter::defaultCenter().addObserverForName(
        kPVOpenGLDidChangeNotification, {}, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) static_cast<PVTextureTiles&>(*self).update();
        });
}

// ---- Contexts ----

void PVTextureTiles::lockContext() {
    if (auto context = loadContext()) context->lockAndMakeCurrent();
}

void PVTextureTiles::unlockContext() {
    if (auto context = loadContext()) context->unlock();
}

// Looks at the capabilities again, but does not remake the geometry of an existing grid;
// drawLocked copes with either outcome.
void PVTextureTiles::update() {
    checkOpenGLCaps();
}

void PVTextureTiles::checkOpenGLCaps() {
    auto context = loadContext();
    if (!context) {
        setHasVertexBufferObjects(false);
        return;
    }
    const bool current = context->lockAndMakeCurrent();
    // The extension is asked for only when the context could be made current; otherwise the answer
    // is no, and drawing takes the path without vertex arrays.
    setHasVertexBufferObjects(current && context->hasExtension("GL_ARB_vertex_buffer_object"));
    context->unlock();
}

// ---- Bitmap ----

int32_t PVTextureTiles::createBitmap() {
    // Rounded up so that a fractional last pixel still has a texel: a physical width of 300.5 gets
    // 301 columns. Negative sizes become 0. On failure the status is returned and the buffer set
    // before stays in place.
    auto buffer = PVLockedBitmapBuffer::bitmapBufferWithWidth(uint64_t(std::ceil(std::max(0.0, physicalWidth()))),
                                                              uint64_t(std::ceil(std::max(0.0, physicalHeight()))),
                                                              colorSpace());
    const int32_t status = buffer->allocateBitmapBuffers();
    if (status == kPVRenderNoError) setBitmapBuffer(std::move(buffer));
    return status;
}

int32_t PVTextureTiles::disposeBitmap() {
    {
        std::lock_guard guard(gridMutex_);
        // Tiles still to be uploaded read their pixels from the bitmap, so it may not go while a
        // grid exists, even a fully uploaded one.
        if (grid_.count > 0) {
            VQLog("%s: Disposing bitmap before textures were disposed...", __PRETTY_FUNCTION__);
            return kPVRenderParameterError;
        }
    }
    setBitmapBuffer(nullptr);
    return kPVRenderNoError;
}

// ---- Grid ----

unsigned long PVTextureTiles::calcTileCountX() const { return tilesAlong(physicalWidth()); }
unsigned long PVTextureTiles::calcTileCountY() const { return tilesAlong(physicalHeight()); }

// Columns count from the bitmap's left edge in physical pixels, so column 2 starts at 512 with
// tiles of 256. A column outside the grid gives 0, the same answer as the first column.
double PVTextureTiles::calcTileOriginX(unsigned long column) const {
    return column < calcTileCountX() ? kTile * double(column) : 0;
}

double PVTextureTiles::calcTileOriginY(unsigned long row) const {
    return row < calcTileCountY() ? kTile * double(row) : 0;
}

// The last column takes what is left: 600 pixels give widths of 256, 256 and 88. The remainder may
// be fractional, as the physical size is not rounded.
double PVTextureTiles::calcTileWidth(unsigned long column) const {
    const unsigned long count = calcTileCountX();
    if (column >= count) return 0;
    return column + 1 < count ? kTile : physicalWidth() - kTile * double(count - 1);
}

double PVTextureTiles::calcTileHeight(unsigned long row) const {
    const unsigned long count = calcTileCountY();
    if (row >= count) return 0;
    return row + 1 < count ? kTile : physicalHeight() - kTile * double(count - 1);
}

// Exact comparison is right here: inner tiles are assigned kTile itself, and a last tile counts as
// full only when its remainder is exactly that. Just full tiles go to or come from the pool, so
// its textures are interchangeable in size.
bool PVTextureTiles::isFullTile(const Grid& grid, unsigned long index) const {
    return grid.width[index] == kTile && grid.height[index] == kTile;
}

// A true answer makes the callers delete these textures instead of pooling them. Without an
// engine, or with no names, there is nothing to withdraw and the answer is false.
bool PVTextureTiles::withdrawFromForcedUploads(const std::shared_ptr<PVPlaybackEngine>& engine,
                                               const std::vector<uint32_t>& names) {
    return engine && !names.empty() && engine->withdrawNewTextureTiles(names);
}

// Tells whether the GPU has finished reading the tiles, which matters before a texture goes back
// to the pool, where another picture may take it and overwrite its texels. Tiles never drawn have
// no fence and are free at once. With no context current the fence cannot be asked, so the answer
// is the cautious no.
bool PVTextureTiles::drawsAreDone(Grid& grid) {
    if (!grid.drawFence) return true;
    return platform::gl::Context::isAnyContextCurrent() && grid.drawFence->isSignaled();
}

// Makes the grid and its texture names but uploads no texels; loadTileWithSleep does that. An
// existing grid is left as it is, so a changed size takes effect only after disposeTiles.
void PVTextureTiles::createTiles() {
    auto context = loadContext();
    if (!context) {
        VQLog("%s: no load context to make tiles on", __PRETTY_FUNCTION__);
        return;
    }
    auto* pool = dynamic_cast<PVOpenGLContext*>(context.get());
    lockContext();
    {
        std::lock_guard guard(gridMutex_);
        Grid& g = grid_;
        const unsigned long countX = calcTileCountX(), countY = calcTileCountY();
        if (g.count == 0 && countX * countY > 0) {
            static std::atomic<uint64_t> lastStamp{0};
            g.count = countX * countY;
            // Every grid made gets a number of its own, starting at 1. stillState compares it, so
            // a remade grid is told from the former one even when GL hands out the same texture
            // names again.
            g.stamp = lastStamp.fetch_add(1) + 1;
            g.loadIndex = g.unloadIndex = 0;
            g.translucentTiles = 0;
            g.ids.assign(g.count, 0);
            g.originX.assign(g.count, 0);
            g.originY.assign(g.count, 0);
            g.width.assign(g.count, 0);
            g.height.assign(g.count, 0);
            g.bufferIndex.assign(g.count, 0);
            for (unsigned long y = 0; y < countY; ++y) {
                for (unsigned long x = 0; x < countX; ++x) {
                    // Tiles are numbered row by row: with 3 columns, column 1 of row 2 is tile 7.
                    const unsigned long i = y * countX + x;
                    g.originX[i] = calcTileOriginX(x);
                    g.originY[i] = calcTileOriginY(y);
                    g.width[i] = calcTileWidth(x);
                    g.height[i] = calcTileHeight(y);
                    // Strips are 4096 pixels wide, a multiple of 256: a tile never straddles two.
                    g.bufferIndex[i] = (unsigned long)(g.originX[i] / double(PVLockedBitmapBuffer::kStripWidth));
                }
            }
            for (unsigned long i = 0; i < g.count; ++i) {
                if (pool && isFullTile(g, i)) g.ids[i] = pool->getTextureFromPool();
                // Covers edge tiles, contexts without a pool and a pool that had nothing to give,
                // all of which leave the name at 0.
                if (g.ids[i] == 0) glGenTextures(1, &g.ids[i]);
            }
            VQTrace(kVQLogDomainOpenGL, 3, "_tileCount = %lu", g.count);
            for (unsigned long i = 0; i < g.count; ++i)
                VQTrace(kVQLogDomainOpenGL, 3, "\t_tileID[%lu] = %lu", i, (unsigned long)g.ids[i]);
            createGeometryLocked(g);
        }
    }
    unlockContext();
}

// Gives the tile's edges relative to the picture's centre, in pixels divided by the scale. For 512
// pixels at scale 2, tile 0 runs from (0 - 256) / 2 = -128 to (256 - 256) / 2 = 0.
// physicalTransformForLogicalTransform multiplies the scale back in, so both must use the same
// one. The caller holds gridMutex_.
void PVTextureTiles::boundsLocked(const Grid& g, unsigned long i, double& left, double& right, double& bottom,
                                  double& top) const {
    const double s = scale(), halfWidth = physicalWidth() / 2, halfHeight = physicalHeight() / 2;
    left = (g.originX[i] - halfWidth) / s;
    right = (g.originX[i] + g.width[i] - halfWidth) / s;
    bottom = (g.originY[i] - halfHeight) / s;
    top = (g.originY[i] + g.height[i] - halfHeight) / s;
}

// Lays out six vertices per tile in tile order, so tile i starts at vertex 6 * i, which is what
// drawLocked passes to glDrawArrays. Left empty without vertex buffer support, and drawLocked then
// sends the corners one by one. The caller holds gridMutex_ and has the load context current.
void PVTextureTiles::createGeometryLocked(Grid& g) {
    if (!hasVertexBufferObjects() || g.count == 0) return;
    g.geometry.resize(size_t(g.count) * 6);
    for (unsigned long i = 0; i < g.count; ++i) {
        double left, right, bottom, top;
        boundsLocked(g, i, left, right, bottom, top);
        const float l = float(left), r = float(right), b = float(bottom), t = float(top);
        const float w = float(g.width[i]), h = float(g.height[i]);
        // Two triangles; texture coordinates in pixels, as rectangle textures take them.
        const PVVertex tile[6] = {{{l, b, 0}, {0, 0}}, {{r, t, 0}, {w, h}}, {{l, t, 0}, {0, h}},
                                  {{l, b, 0}, {0, 0}}, {{r, t, 0}, {w, h}}, {{r, b, 0}, {w, 0}}};
        std::copy(std::begin(tile), std::end(tile), g.geometry.begin() + long(i) * 6);
    }
    // The array stays in memory as well: drawLocked reads it directly when no buffer is used, and
    // takes an empty one as a sign to draw without arrays.
    if (shouldUseVBO_) {
        glGenBuffers(1, &g.vbo);
        glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(g.geometry.size() * sizeof(PVVertex)), g.geometry.data(),
                     GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
}

// ---- Upload ----

void PVTextureTiles::sleepNanoSeconds(int64_t sleep) {
    // Negative pauses become 0 and long ones are cut to kMaxSleep; this matters most in
    // unloadTileWithSleep, which pauses with the context locked.
    sleep = std::clamp<int64_t>(sleep, 0, kMaxSleep);
    if (sleep > 0) PVThread::sleepNanoSeconds(sleep);
}

// Uploads at most one tile, the one at loadIndex, and then pauses with the context unlocked so
// that others can use it in between. True also when nothing was left to upload; false without a
// grid or context, for a tile outside the bitmap, or once releasing has begun.
bool PVTextureTiles::loadTileWithSleep(int64_t sleep) {
    {
        std::lock_guard guard(gridMutex_);
        if (grid_.count == 0) return false;
        if (grid_.loadIndex >= grid_.count) return true;
    }
    if (!loadContext()) return false;
    const BufferPtr buffer = bitmapBuffer();
    bool uploaded = false;
    lockContext();
    {
        std::lock_guard guard(gridMutex_);
        Grid& g = grid_;
        // Checked again because the grid was unguarded while this thread waited for the context:
        // another thread may have uploaded the last tile, begun releasing or disposed of the
        // tiles.
        if (g.count > 0 && g.loadIndex < g.count && g.unloadIndex == 0) {
            const unsigned long i = g.loadIndex, s = g.bufferIndex[i];
            // The origin counts across the whole bitmap, the pixel pointer within one strip.
            // Column 17 starts at 4352, which is strip 1 at x = 4352 - 4096 = 256. Strips divide
            // the width only, so y needs no such step.
            const uint64_t x = uint64_t(g.originX[i]) % PVLockedBitmapBuffer::kStripWidth, y = uint64_t(g.originY[i]);
            // A fractional edge tile gets a whole texel for its last part: a width of 44.5 uploads
            // 45 columns.
            const uint64_t w = uint64_t(std::ceil(g.width[i])), h = uint64_t(std::ceil(g.height[i]));
            if (!buffer || s >= buffer->bufferCount() || x + w > buffer->bufferWidthAtIndex(s) ||
                y + h > buffer->bufferHeightAtIndex(s)) {
                VQLog("%s: tile %lu (%g, %g, %g x %g) lies outside the bitmap", __PRETTY_FUNCTION__, i, g.originX[i],
                      g.originY[i], g.width[i], g.height[i]);
            } else {
                const uint64_t rowBytes = buffer->bufferRowBytesAtIndex(s);
                const uint8_t* pixels = buffer->bufferPointerAtIndex(s) + y * rowBytes + x * 4;
                glEnable(GL_TEXTURE_RECTANGLE_ARB);
                glBindTexture(GL_TEXTURE_RECTANGLE_ARB, g.ids[i]);
                // The tile is a window into a wider strip, so GL must step by the strip's row
                // length, given in pixels, not by the tile's width. It is set back to 0 below,
                // since the setting belongs to the context and would skew later uploads.
                glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(rowBytes / 4));
                glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
                glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
                glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
                glTexParameteri(GL_TEXTURE_RECTANGLE_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
                glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA8, GLsizei(w), GLsizei(h), 0, GL_BGRA,
                             GL_UNSIGNED_INT_8_8_8_8_REV, pixels);
                // Counted here, while the pixels are at hand; isOpaque later needs only to see
                // that the count is 0.
                if (!isOpaqueBGRA(pixels, w, h, rowBytes)) ++g.translucentTiles;
                glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
                glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
                glDisable(GL_TEXTURE_RECTANGLE_ARB);
                ++g.loadIndex;
                // The display context waits for this before its first draw of the tiles.
                if (g.loadIndex == g.count) g.uploadFence = platform::gl::Fence::insert();
                uploaded = true;
            }
        }
    }
    unlockContext();
    // The pause follows a real upload only, so a failure returns at once.
    if (uploaded) sleepNanoSeconds(sleep);
    return uploaded;
}

bool PVTextureTiles::loadTilesWithSleep(int64_t sleep) {
    // A failed tile ends the loop; loadIndex has not moved, so trying again here would repeat the
    // same failure for ever.
    while (!tilesAreLoaded()) {
        if (!loadTileWithSleep(sleep)) return false;
    }
    return true;
}

void PVTextureTiles::loadWithSleep(int64_t sleep) {
    createBitmap();
    createTiles();
    loadTilesWithSleep(sleep);
}

bool PVTextureTiles::tilesAreLoaded() const {
    std::lock_guard guard(gridMutex_);
    // An empty grid is not loaded, whereas tilesAreUnloaded calls it unloaded; code that waits for
    // a picture can therefore not take a disposed one for a finished one.
    return grid_.count > 0 && grid_.loadIndex >= grid_.count;
}

// An index past the grid gives texture name 0 and no size, so a caller can ask after the tiles
// were disposed of.
PVTextureTileInfo PVTextureTiles::tileInfo(unsigned long index) const {
    std::lock_guard guard(gridMutex_);
    if (index >= grid_.count) return {0, 0, 0};
    return {grid_.ids[index], grid_.width[index], grid_.height[index]};
}

std::vector<PVTextureTileInfo> PVTextureTiles::newTilesInfo() const {
    std::lock_guard guard(gridMutex_);
    std::vector<PVTextureTileInfo> infos;
    infos.reserve(grid_.count);
    for (unsigned long i = 0; i < grid_.count; ++i) infos.push_back({grid_.ids[i], grid_.width[i], grid_.height[i]});
    return infos;
}

// ---- Release ----

bool PVTextureTiles::unloadTileWithSleep(int64_t sleep) {
    // Also true for an empty grid, so releasing twice does no harm.
    if (tilesAreUnloaded()) return true;
    auto context = loadContext();
    auto* pool = dynamic_cast<PVOpenGLContext*>(context.get());
    std::shared_ptr<PVPlaybackEngine> engine = PVPlaybackEngine::sharedInstance();
    bool last = false;
    lockContext();
    {
        std::lock_guard guard(gridMutex_);
        Grid& g = grid_;
        if (g.unloadIndex < g.count) {
            // The index moves on under the same lock that drawLocked takes, so no later draw can
            // bind this name. It also stops further uploads, which require unloadIndex to be 0.
            const unsigned long i = g.unloadIndex++;
            const bool drawnForUpload = withdrawFromForcedUploads(engine, {g.ids[i]});
            // A texture is pooled only if it is full size, no draw may still be reading it and the
            // engine did not report it as drawn for upload. Deleting needs no such care, as GL
            // lets commands already issued finish with the texture.
            if (pool && isFullTile(g, i) && drawsAreDone(g) && !drawnForUpload) pool->returnTextureToPool(g.ids[i]);
            else if (context) glDeleteTextures(1, &g.ids[i]);
            g.ids[i] = 0;
        }
        last = g.unloadIndex >= g.count;
    }
    // The pause keeps the lock; the drawing thread only waits for the grid, which is free now.
    sleepNanoSeconds(sleep);
    // Drops the geometry, the fences and the grid itself. With the context's lock still held by
    // this thread, deleteLeftovers deletes at once instead of handing the work to the pool.
    if (last) disposeTiles();
    unlockContext();
    return true;
}

bool PVTextureTiles::unloadTilesWithSleep(int64_t sleep) {
    while (!tilesAreUnloaded()) unloadTileWithSleep(sleep);
    return true;
}

bool PVTextureTiles::tilesAreUnloaded() const {
    std::lock_guard guard(gridMutex_);
    return grid_.unloadIndex >= grid_.count;
}

// The buffer name is swapped for 0 as it moves to the leftovers, so a second call cannot delete it
// twice.
void PVTextureTiles::takeGeometry(Grid& g, Leftovers& leftovers) {
    if (g.vbo != 0) leftovers.buffers.push_back(std::exchange(g.vbo, 0));
    g.geometry.clear();
    g.geometry.shrink_to_fit();
}

// Empties the grid at once, with gridMutex_ held by the caller. Full tiles go to the pool where
// allowed; the other names and the fences go into leftovers, because deleting them needs the
// context and its lock must not be awaited under this mutex. Tiles below unloadIndex are already
// gone and are passed over.
void PVTextureTiles::releaseAllTilesLocked(Grid& g, Leftovers& leftovers,
                                           const std::shared_ptr<PVPlaybackEngine>& engine) {
    auto* pool = dynamic_cast<PVOpenGLContext*>(loadContext().get());
    const std::vector<uint32_t> names(g.ids.begin() + long(std::min(g.unloadIndex, g.count)), g.ids.end());
    const bool drawnForUpload = withdrawFromForcedUploads(engine, names);
    const bool poolable = pool && drawsAreDone(g) && !drawnForUpload;
    for (unsigned long i = g.unloadIndex; i < g.count; ++i) {
        if (g.ids[i] == 0) continue;
        if (poolable && isFullTile(g, i)) pool->returnTextureToPool(g.ids[i]);
        else leftovers.textures.push_back(g.ids[i]);
    }
    takeGeometry(g, leftovers);
    for (auto* fence : {&g.uploadFence, &g.drawFence})
        if (*fence) leftovers.fences.push_back(std::move(*fence));
    // A fresh grid has no tiles, which is what lets createTiles build a new one.
    g = Grid{};
}

void PVTextureTiles::disposeTiles() {
    std::shared_ptr<PVPlaybackEngine> engine = PVPlaybackEngine::sharedInstance();
    Leftovers leftovers;
    {
        std::lock_guard guard(gridMutex_);
        releaseAllTilesLocked(grid_, leftovers, engine);
    }
    // After the guard's scope on purpose: this may wait for the context, whose holder may in turn
    // be waiting for the grid.
    deleteLeftovers(std::move(leftovers));
}

void PVTextureTiles::disposeGeometry() {
    Leftovers leftovers;
    {
        std::lock_guard guard(gridMutex_);
        takeGeometry(grid_, leftovers);
    }
    deleteLeftovers(std::move(leftovers));
}

void PVTextureTiles::deleteTextures(std::vector<uint32_t> names, std::vector<std::unique_ptr<platform::gl::Fence>> fences) {
    Leftovers leftovers;
    leftovers.textures = std::move(names);
    leftovers.fences = std::move(fences);
    deleteLeftovers(std::move(leftovers));
}

// Deletes GL objects by whichever route suits the caller. If the context has a pool and this
// thread does not hold its lock, the pool takes the names over for later, so the caller need not
// wait. Otherwise the context is locked and they are deleted here.
void PVTextureTiles::deleteLeftovers(Leftovers leftovers) {
    if (leftovers.empty()) return;
    auto context = loadContext();
    if (!context) {
        VQLog("%s: no load context to delete %zu textures and %zu buffers in", __PRETTY_FUNCTION__,
              leftovers.textures.size(), leftovers.buffers.size());
        return;
    }
    auto* pool = dynamic_cast<PVOpenGLContext*>(context.get());
    if (pool && !context->isLockedByCurrentThread()) {
        pool->releaseLater(std::move(leftovers.textures), std::move(leftovers.buffers), std::move(leftovers.fences));
        return;
    }
    if (context->lockAndMakeCurrent()) {
        if (!leftovers.textures.empty())
            glDeleteTextures(GLsizei(leftovers.textures.size()), leftovers.textures.data());
        if (!leftovers.buffers.empty()) glDeleteBuffers(GLsizei(leftovers.buffers.size()), leftovers.buffers.data());
        // Dropped while the context is still current, as the fences are GL objects too.
        leftovers.fences.clear();
    }
    context->unlock();
}

// ---- Drawing ----

PVTransformValues PVTextureTiles::physicalTransformForLogicalTransform(const PVTransformValues& t) const {
    const double s = scale();
    // The height's zoom is negated because bitmap rows run downwards while the stage's y axis
    // points up. At scale 2, zooms of 1 and 1 become 2 and -2.
    return {t.x, t.y, t.zoomx * s, -(t.zoomy * s), t.rotation};
}

void PVTextureTiles::zoomedBoundsForTile(unsigned long index, double& left, double& right, double& bottom,
                                         double& top) const {
    std::lock_guard guard(gridMutex_);
    left = right = bottom = top = 0;
    if (index < grid_.count) boundsLocked(grid_, index, left, right, bottom, top);
}

// Turns the tile's corners, then zooms, then moves them, and takes the upright rectangle around
// them. At 90 degrees with zoom 1, the corner (10, 0) goes to (0, -10). Taking the least and
// greatest values also handles the negative height zoom, which swaps top and bottom.
platform::Rect PVTextureTiles::enclosingBoundsLocked(const Grid& g, unsigned long index,
                                                     const PVTransformValues& t) const {
    double left, right, bottom, top;
    boundsLocked(g, index, left, right, bottom, top);
    const double a = t.rotation * M_PI / 180, c = std::cos(a), s = std::sin(a);
    double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
    for (auto [x, y] : {std::pair{left, bottom}, {left, top}, {right, top}, {right, bottom}}) {
        const double px = (x * c + y * s) * t.zoomx + t.x, py = (-x * s + y * c) * t.zoomy + t.y;
        minX = std::min(minX, px), maxX = std::max(maxX, px);
        minY = std::min(minY, py), maxY = std::max(maxY, py);
    }
    return platform::Rect::make(minX, minY, maxX - minX, maxY - minY);
}

platform::Rect PVTextureTiles::enclosingBoundsForTile(unsigned long index, const PVTransformValues& transform) const {
    std::lock_guard guard(gridMutex_);
    if (index >= grid_.count) return {};
    return enclosingBoundsLocked(grid_, index, transform);
}

// The stage is centred on the origin, so one of 1920 x 1080 spans -960 to 960 and -540 to 540. The
// transform must be the physical one; a logical one would give bounds too small by the scale. A
// turned tile may pass although just its enclosing rectangle reaches the stage, which costs a draw
// but loses no pixel.
bool PVTextureTiles::shouldDrawTileLocked(const Grid& g, unsigned long index, const PVTransformValues& t,
                                          platform::Size stage) const {
    return intersects(enclosingBoundsLocked(g, index, t),
                      platform::Rect::make(-stage.width / 2, -stage.height / 2, stage.width, stage.height));
}

bool PVTextureTiles::isOpaque() const {
    std::lock_guard guard(gridMutex_);
    // False until the last tile is uploaded and again once releasing starts, since missing tiles
    // would let the background through.
    return grid_.count > 0 && grid_.loadIndex == grid_.count && grid_.unloadIndex == 0 && grid_.translucentTiles == 0;
}

std::optional<PVTextureTiles::StillState> PVTextureTiles::stillState() const {
    std::lock_guard guard(gridMutex_);
    // The stamp names the grid and the two indices the range of tiles drawn, so equal states mean
    // the same textures on screen.
    return StillState{grid_.stamp, grid_.loadIndex, grid_.unloadIndex};
}

bool PVTextureTiles::shouldDrawTile(unsigned long index, const PVTransformValues& physicalTransform,
                                    platform::Size stageSize) const {
    std::lock_guard guard(gridMutex_);
    return index < grid_.count && shouldDrawTileLocked(grid_, index, physicalTransform, stageSize);
}

void PVTextureTiles::drawWithBaseColor(const BaseColor&, const PVTransformValues& transform, platform::Size stageSize,
                                       bool optimize, bool) {
    if (!platform::gl::Context::isAnyContextCurrent()) return;
    // The observer is called after drawLocked has let go of gridMutex_, so it may ask these tiles
    // for their count or sizes.
    if (drawLocked(transform, stageSize, optimize)) didDraw();
}

void PVTextureTiles::didDraw() const {
    std::function<void(const PVTextureTiles&)> observer;
    {
        std::lock_guard guard(gDidDrawObserverMutex);
        // Copied so that it runs outside the mutex; an observer that replaces itself would
        // otherwise block on it.
        observer = gDidDrawObserver;
    }
    if (observer) observer(*this);
}

void PVTextureTiles::setDidDrawObserverForTesting(std::function<void(const PVTextureTiles&)> observer) {
    std::lock_guard guard(gDidDrawObserverMutex);
    gDidDrawObserver = std::move(observer);
}

bool PVTextureTiles::drawLocked(const PVTransformValues& transform, platform::Size stageSize, bool optimize) {
    std::lock_guard guard(gridMutex_);
    Grid& g = grid_;
    if (g.count == 0) return false;
    // The textures were filled on the load context, so the GPU must finish that before this
    // context samples them. One wait is enough, hence the reset. While tiles are still loading
    // there is no fence yet.
    if (g.uploadFence) {
        g.uploadFence->serverWait();
        g.uploadFence.reset();
    }
    // Only uploaded tiles that are not released yet.
    const unsigned long first = g.unloadIndex, end = g.loadIndex;
    if (first >= end) return false;
    const PVTransformValues physical = physicalTransformForLogicalTransform(transform);
    auto skipped = [&](unsigned long i) { return optimize && !shouldDrawTileLocked(g, i, physical, stageSize); };
    PVOpenGL::setTransform(physical);
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    glDisable(GL_LINE_SMOOTH);
    glDisable(GL_POLYGON_SMOOTH);
    // Both are tested because support may change after the grid was made: if it goes, the stored
    // geometry is ignored; if it comes, the geometry is still empty.
    if (!hasVertexBufferObjects() || g.geometry.empty()) {
        for (unsigned long i = first; i < end; ++i) {
            if (skipped(i)) continue;
            double l, r, b, t;
            boundsLocked(g, i, l, r, b, t);
            const double w = g.width[i], h = g.height[i];
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, g.ids[i]);
            glBegin(GL_TRIANGLES);
            glTexCoord2d(0, 0), glVertex3d(l, b, 0);
            glTexCoord2d(w, h), glVertex3d(r, t, 0);
            glTexCoord2d(0, h), glVertex3d(l, t, 0);
            glTexCoord2d(0, 0), glVertex3d(l, b, 0);
            glTexCoord2d(w, h), glVertex3d(r, t, 0);
            glTexCoord2d(w, 0), glVertex3d(r, b, 0);
            glEnd();
        }
    } else {
        const bool buffered = shouldUseVBO_ && g.vbo != 0;
        // Offsets into the bound buffer, or addresses in the array.
        const uintptr_t base = buffered ? 0 : reinterpret_cast<uintptr_t>(g.geometry.data());
        // Must come before the pointer calls, which record the buffer bound at that moment and
        // read their last argument as an offset into it.
        if (buffered) glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
        glVertexPointer(3, GL_FLOAT, sizeof(PVVertex),
                        reinterpret_cast<const void*>(base + offsetof(PVVertex, position)));
        glTexCoordPointer(2, GL_FLOAT, sizeof(PVVertex),
                          reinterpret_cast<const void*>(base + offsetof(PVVertex, texCoord)));
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        for (unsigned long i = first; i < end; ++i) {
            if (skipped(i)) continue;
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, g.ids[i]);
            glDrawArrays(GL_TRIANGLES, GLint(i * 6), 6);
        }
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        // With a buffer left bound, later code passing plain addresses would have them read as
        // offsets.
        if (buffered) glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
    PVOpenGL::restoreTransform();
    // Replaces the fence of the draw before: once this one has passed, the earlier draws in the
    // same context are done as well. drawsAreDone asks it before textures are pooled.
    g.drawFence = platform::gl::Fence::insert(false);
    return true;
}

// ---- Stored tiles and sizes ----

double PVTextureTiles::tileOriginX(unsigned long index) const { return storedAt(&Grid::originX, index, 0.0); }
double PVTextureTiles::tileOriginY(unsigned long index) const { return storedAt(&Grid::originY, index, 0.0); }
double PVTextureTiles::tileWidth(unsigned long index) const { return storedAt(&Grid::width, index, 0.0); }
double PVTextureTiles::tileHeight(unsigned long index) const { return storedAt(&Grid::height, index, 0.0); }
uint32_t PVTextureTiles::tileID(unsigned long index) const { return storedAt(&Grid::ids, index, uint32_t(0)); }

unsigned long PVTextureTiles::tileBufferIndex(unsigned long index) const {
    return storedAt(&Grid::bufferIndex, index, 0ul);
}

unsigned long PVTextureTiles::tileCount() const {
    std::lock_guard guard(gridMutex_);
    return grid_.count;
}

unsigned long PVTextureTiles::tileLoadIndex() const {
    std::lock_guard guard(gridMutex_);
    return grid_.loadIndex;
}

unsigned long PVTextureTiles::tileUnloadIndex() const {
    std::lock_guard guard(gridMutex_);
    return grid_.unloadIndex;
}

// Returns a copy made under the lock, so the list stays valid when the tiles are disposed of.
// Empty when the grid was made without vertex buffer support.
std::vector<PVVertex> PVTextureTiles::tileGeometry() const {
    std::lock_guard guard(gridMutex_);
    return grid_.geometry;
}

uint32_t PVTextureTiles::tileVBO() const {
    std::lock_guard guard(gridMutex_);
    return grid_.vbo;
}

// The margin is in physical pixels and comes off both sides before the scale is divided out: 1020
// x 520 pixels with a margin of 10 at scale 2 give 500 x 250.
platform::Size PVTextureTiles::naturalSize() const {
    const double s = scale(), m = margin();
    return {(physicalWidth() - 2 * m) / s, (physicalHeight() - 2 * m) / s};
}

// Returns the scale itself if the bitmap fits, otherwise a smaller one. The height has no limit of
// its own and is held by the pixel count. An empty picture keeps its scale, which also avoids
// dividing by zero below.
double PVTextureTiles::scaleWithinBitmapLimits(double width, double height, double scale, double margin) {
    const double maxPixels = double(PVLockedBitmapBuffer::kMaxPixels);
    const double maxWidth = double(PVLockedBitmapBuffer::kMaxWidth);
    auto physical = [margin](double side, double s) { return std::round(side * s) + 2 * margin; };
    auto fits = [&](double s) {
        const double w = physical(width, s), h = physical(height, s);
        return w <= maxWidth && w * h <= maxPixels;
    };
    if (!(width > 0) || !(height > 0) || fits(scale)) return scale;
    // Area grows with the square of the scale, hence the root: were the limit 3,000,000 pixels, a
    // 4000 x 3000 picture would start from sqrt(3 / 12) = 0.5.
    double s = std::min({scale, std::sqrt(maxPixels / (width * height)), (maxWidth - 2 * margin) / width});
    // Rounding and the margin may still leave it a pixel or two over.
    for (int step = 0; step < 100000 && s > 0 && !fits(s); ++step) s *= 0.9999;
    // A margin wider than the width limit makes the estimate negative; the caller then gets 0.
    return std::max(s, 0.0);
}

void PVTextureTiles::setLogicalSize(double width, double height) {
    logicalWidth_.store(width);
    logicalHeight_.store(height);
}

// Width and height are stored one after the other, so another thread may briefly see a new width
// with an old height. Set them before createTiles: the grid keeps the tile sizes of that moment,
// while boundsLocked reads the current size for the centre.
void PVTextureTiles::setPhysicalSize(double width, double height) {
    physicalWidth_.store(width);
    physicalHeight_.store(height);
}
