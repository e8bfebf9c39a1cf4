/*
 * Puts a title's ready-drawn image on screen as texture tiles. The load first asks the shared tile
 * cache for tiles of the title's image file at its scale, and only on a miss copies the title's
 * in-memory image into a bitmap buffer and uploads it under the context lock. Both ways end in the
 * same texture set-up. The unload decides by the title's text whether the preload slide still
 * needs the tiles and hands that answer to the base class.
 */
#include <PVCore/engine/PVEngineTitleItem.h>

#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/items/PVTitleItem.h>
#include <PVCore/model/PVColor.h>
#include <PVCore/render/PVLockedBitmapBuffer.h>
#include <PVCore/render/PVTexture.h>
#include <PVCore/render/PVTextureTilesForExternalBitmapText.h>

#include <Platform/image/Image.h>

#include <VQFoundation/VQLog.h>

#include <mutex>

void PVEngineTitleItem::load() {
    willLoad();
    std::shared_ptr<PVTitleItem> title = titleItem();
    if (!title) return didFailToLoad("no title");
    std::shared_ptr<PVFileRef> file = title->cachedImageFile();
    // The share group limits the answer to tiles whose textures this item's contexts can use.
    std::shared_ptr<PVTextureTiles> tiles =
        PVEngineTextureTilesCache::sharedCache()->textureTilesForFileRef(file, title->cachedImageScale(), shareGroup());
    if (tiles) {
        VQTrace(kVQLogDomainPlayback, 3, "%s Existing texture for text '%s' at scale %d%% can be reused...",
                __PRETTY_FUNCTION__, title->string().c_str(), int(tiles->scale() * 100 + 0.5));
    } else {
        PVTitleItem::ImagePtr image;
        {
            // The title's lock covers only the fetching of the image; the slower drawing and
            // upload run without it.
            std::lock_guard lock(title->lock());
            image = title->cachedImage();
        }
        if (!image) {
            VQLog("%s Couldn't load cachedImage of _titleItem", __PRETTY_FUNCTION__);
        } else {
            double imageScale = title->cachedImageScale();
            std::shared_ptr<PVLockedBitmapBuffer> buffer =
                PVLockedBitmapBuffer::bitmapBufferWithWidth(image->width(), image->height(), colorSpace());
            if (!buffer) {
                VQLog("%s Couldn't create PVLockedBitmapBuffer", __PRETTY_FUNCTION__);
            } else {
                buffer->renderImage(*image, 0, false);
                tiles = PVTextureTilesForExternalBitmapImage::textureTilesWithBitmapBuffer<
                    PVTextureTilesForExternalBitmapText>(buffer, imageScale, displayContext(), loadContext(), colorSpace());
                if (!tiles) {
                    VQLog("%s Couldn't create PVExternalBitmapTextTexture", __PRETTY_FUNCTION__);
                } else {
                    tiles->setStageScale(stageScale());
                    lockContext();
                    tiles->createTiles();
                    // Failed tiles are dropped before the context is unlocked, so if this was the
                    // last reference, their clean-up still runs under the lock.
                    if (!tiles->loadTilesWithSleep(sleepDelay())) tiles.reset();
                    unlockContext();
                }
            }
        }
        // The bitmap leaves memory whatever happened; the file stays.
        title->setCachedImage(nullptr);
        // One test covers each failure above: no image, no buffer, no tiles or a failed upload all
        // leave `tiles` null.
        if (!tiles) return didFailToLoad("no title image");
    }
    std::shared_ptr<PVTexture> texture = makeTextureOverTiles(tiles);
    if (!texture) return didFailToLoad("no texture");
    // Fixed neutral values are set here, where the movie item passes on its own tint, saturation
    // and gamma; the title's colours are drawn as they are in its image.
    texture->setApplyColorCorrection(false);
    texture->setTint(PVColor::colorWithRed(1, 1, 1, 1));
    texture->setSaturation(1.0);
    texture->setGamma(1.0);
    texture->setShouldAntialiasEdges(false);
    finishLoadWithTiles(tiles, texture, file, false);
}

// File, tiles and text are fetched before unloadPicture, since the decision needs the tiles while
// the item still holds them. Without a title, a text or tiles, `stillNeeded` is false.
void PVEngineTitleItem::unload() {
    willUnload();
    std::shared_ptr<PVTitleItem> title = titleItem();
    std::shared_ptr<PVFileRef> file = title ? title->cachedImageFile() : nullptr;
    std::shared_ptr<PVTextureTiles> tiles = textureTiles();
    PVTitleItem::TextPtr text = title ? title->text() : nullptr;
    bool stillNeeded = tiles && text &&
                       PVEngineTextureTilesCache::sharedCache()->engineStillNeedsTextureTiles(tiles, *text,
                                                                                              stillNeededPictures());
    unloadPicture(file, stillNeeded);
}
