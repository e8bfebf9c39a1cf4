/*
 * Loads a picture into texture tiles, lays a texture over them and gives them up on unload. load
 * picks the file and asks the shared tile cache first; on a miss it decodes the file to a bitmap
 * and uploads that as tiles with the context locked. Both ways meet at makeTextureOverTiles and
 * finishLoadWithTiles, and a step that cannot go on ends the load through didFailToLoad. unload
 * asks the same cache whether the tiles are still needed before it lets the picture go.
 */
#include <PVCore/engine/PVEngineImageItem.h>

#include <PVCore/PVCoreBundle.h>
#include <PVCore/document/PVAbsoluteFileRef.h>
#include <PVCore/document/PVDocument.h>
#include <PVCore/items/PVImageItem.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/model/PVSimpleMask.h>
#include <PVCore/model/PVSimpleTransform.h>
#include <PVCore/model/PVTransform.h>
#include <PVCore/render/PVTexture.h>
#include <PVCore/render/PVTextureTilesForImage.h>
#include <PVCore/render/PVTextureTilesForPDF.h>

#include <Platform/foundation/Bundle.h>
#include <Platform/foundation/TypeIdentifier.h>

#include <VQFoundation/VQFileLock.h>
#include <VQFoundation/VQLog.h>

namespace {

// The stage width at which the "not-exportable" picture is shown at zoom 1.
constexpr double kNotExportableStageWidth = 1920.0;

double zoomOf(const std::shared_ptr<PVTransform>& transform) {
    return transform ? transform->zoom() : 1.0;
}

}  // namespace

// Only a placeholder whose picture was never replaced (count 0) can be held back: it is hidden in
// every export and in the player application, and shown elsewhere.
bool PVEngineImageItem::shouldRenderImage(const PVImageItem& item, bool exporting, const std::string& bundleIdentifier) {
    if (!item.isPlaceholder() || item.placeholderReplaceCount() != 0) return true;
    if (exporting) return false;
    return bundleIdentifier != kPlayerBundleIdentifier;
}

bool PVEngineImageItem::_shouldRenderImage() const {
    std::shared_ptr<PVImageItem> item = imageItem();
    if (!item) return true;
    return shouldRenderImage(*item, isExport(), platform::Bundle::mainBundle()->bundleIdentifier());
}

void PVEngineImageItem::load() {
    willLoad();
    std::shared_ptr<PVImageItem> item = imageItem();
    std::shared_ptr<PVFileRef> missing = missingImageFile();
    // The file from missingImageFile, when there is one, takes precedence over the item's own.
    std::shared_ptr<PVFileRef> file = missing ? missing : item ? item->fileRef() : nullptr;
    if (!file) return didFailToLoad("no file");
    std::shared_ptr<PVEngineTextureTilesCache> cache = PVEngineTextureTilesCache::sharedCache();
    std::shared_ptr<PVTextureTiles> tiles = cache->textureTilesForFileRef(file, scale(), shareGroup());
    if (tiles) {
        double cachedScale = tiles->scale();
        VQTrace(kVQLogDomainPlayback, 3, "%s Existing texture for file '%s' at scale %d%% can be reused...",
                __PRETTY_FUNCTION__, file->displayName().c_str(), int(cachedScale * 100 + 0.5));
        if (!missing && item) {
            // The cached tiles have their own scale: the zooms draw them at the item's size.
            std::shared_ptr<PVTransform> first = item->firstTransform();
            // A slide without animation uses the first transform for both ends, so the picture
            // keeps one zoom throughout.
            std::shared_ptr<PVTransform> last = slideIsAnimated() ? item->lastTransform() : first;
            // Dividing by the tiles' scale undoes it: an item at zoom 1 over tiles cached at 0.5
            // is drawn at zoom 2.
            if (TransformPtr start = startTransform()) start->setZoom(zoomOf(first) / cachedScale);
            if (TransformPtr finish = finishTransform()) finish->setZoom(zoomOf(last) / cachedScale);
        }
    } else {
        double tileScale = scale();
        // A picture that must not be shown is swapped for the bundled "not-exportable" one. From
        // here file, the tile scale and both transforms belong to that substitute, and the item's
        // own zooms no longer apply.
        if (!_shouldRenderImage()) {
            std::optional<std::filesystem::path> picture =
                PVCoreBundle::bundle() ? PVCoreBundle::bundle()->pathForResource("not-exportable", "png") : std::nullopt;
            if (!picture) return didFailToLoad("the picture \"not-exportable\" is missing");
            file = PVFileRef::fileRefWithPath<PVAbsoluteFileRef>(picture->string());
            tileScale = 1.0;
            std::shared_ptr<PVDocument> document = item ? item->document() : nullptr;
            std::shared_ptr<PVSettings> settings = document ? document->settings() : nullptr;
            // The substitute follows the stage width: a stage 3840 wide gives zoom 2, one 960 wide
            // gives 0.5. Without document settings it stays at 1.
            double zoom = settings ? settings->stageWidth() / kNotExportableStageWidth : 1.0;
            platform::Point startPosition{0, 0}, finishPosition{0, 0};
            // With a mask in use the substitute takes the mask's first and last positions, so it
            // moves as the mask does; otherwise both ends stay at 0, 0.
            if (std::shared_ptr<PVSimpleMask> itemMask = item ? item->mask() : nullptr;
                itemMask && itemMask->type() != PVMaskTypeNone) {
                if (auto first = itemMask->firstTransform()) startPosition = first->position();
                if (auto last = itemMask->lastTransform()) finishPosition = last->position();
            }
            setStartTransform(PVSimpleTransform::transformWithPosition(startPosition, zoom, 0));
            setFinishTransform(PVSimpleTransform::transformWithPosition(finishPosition, zoom, 0));
        }
        if (!file) return didFailToLoad("no file");
        std::string path = file->path();
        if (path.empty()) return didFailToLoad("the file has no path");
        // PDF files need their own tile class; every other type goes through the image one.
        if (platform::TypeIdentifier::conformsTo(file->uti(), platform::TypeIdentifier::PDF))
            tiles = PVTextureTiles::textureTilesWithFile<PVTextureTilesForPDF>(path, tileScale, colorSpace(),
                                                                              displayContext(), loadContext());
        else
            tiles = PVTextureTiles::textureTilesWithFile<PVTextureTilesForImage>(path, tileScale, colorSpace(),
                                                                                displayContext(), loadContext());
        if (!tiles) {
            VQLog("%s Couldn't create PVImageTexture", __PRETTY_FUNCTION__);
            return didFailToLoad("no tiles");
        }
        tiles->setStageScale(stageScale());
        int32_t status;
        {
            // The file lock covers only the decoding and is released at the end of this block,
            // before the context lock is taken, so the two are not held together here.
            VQFileLock fileLock(path);
            status = tiles->createBitmap();
        }
        // The status is only passed to the log; bitmapIsLoaded decides whether the load goes on.
        VQLogError(status, "createBitmap", __FILE__, __LINE__);
        // Nothing to upload: the item is passed over instead of holding the show.
        if (!tiles->bitmapIsLoaded()) return didFailToLoad("the picture could not be decoded");
        lockContext();
        tiles->createTiles();
        bool uploaded = tiles->loadTilesWithSleep(sleepDelay());
        // Unlocked before the result is tested, so that the failing return does not leave the
        // context locked.
        unlockContext();
        if (!uploaded) return didFailToLoad("the tiles could not be uploaded");
    }
    // Cached and newly made tiles both arrive here. The texture gets its colour settings before
    // finishLoadWithTiles receives it.
    std::shared_ptr<PVTexture> texture = makeTextureOverTiles(tiles);
    if (!texture) return didFailToLoad("no texture");
    texture->setApplyColorCorrection(applyColorCorrection());
    texture->setTint(tint());
    texture->setSaturation(saturation());
    texture->setGamma(gamma());
    finishLoadWithTiles(tiles, texture, file, true);
}

void PVEngineImageItem::unload() {
    willUnload();
    std::shared_ptr<PVImageItem> item = imageItem();
    std::shared_ptr<PVFileRef> file = item ? item->fileRef() : nullptr;
    std::shared_ptr<PVTextureTiles> tiles = textureTiles();
    // The cache is asked only when there are both tiles and a file; after a failed load, or
    // without an item, the answer is simply false. The tiles are fetched before unloadPicture
    // because the question is about them.
    bool stillNeeded = tiles && file &&
                       PVEngineTextureTilesCache::sharedCache()->engineStillNeedsTextureTiles(tiles, file,
                                                                                              stillNeededPictures());
    unloadPicture(file, stillNeeded);
}
