// PVPlaybackEngine(Layers): the settings' background and foreground pictures, turned once before
// the show into texture layers that the stage view draws under and over every slide. The tiles are
// made at no more than the size the layer is shown at on this stage view.
#include <PVCore/engine/PVPlaybackEngine.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/model/PVTransform.h>
#include <PVCore/render/PVOpenGLContext.h>
#include <PVCore/render/PVStageView.h>
#include <PVCore/render/PVTexture.h>
#include <PVCore/render/PVTextureTilesForImage.h>
#include <PVCore/render/PVTextureTilesForPDF.h>

#include <Platform/foundation/TypeIdentifier.h>
#include <Platform/foundation/UserDefaults.h>

#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <cmath>

// Builds the background and foreground textures and hands them to the stage view with the
// transform that fits them. Each create method reads its file and transform from the document's
// settings and passes a local copy of the transform values to createLayerTexture. That method
// picks the tile scale here, divides the zooms by it and loads the tiles. Texture and changed
// values belong together: tiles made at a smaller scale need the larger zoom to keep their size on
// the stage.
double PVPlaybackEngine::layerTextureScale(double stageScaleFactor, double zoom) {
    double scale = stageScaleFactor * zoom;
    // A zoom of 0 or NaN from a file would give tiles of no size and zooms divided by zero.
    if (!(std::isfinite(scale) && scale > 0)) return 1.0;
    // Capped at 1, so a picture is never tiled above its own size; a stage scale of 2 with zoom 1
    // gives 1 and leaves the zooms as they were.
    return std::min(scale, 1.0);
}

std::shared_ptr<PVTexture> PVPlaybackEngine::createLayerTexture(const std::string& path, const std::string& uti,
                                                                PVTransformValues& values) const {
    // Both callers already hold engineLock_, so it has to be a lock that the same thread can take
    // again.
    std::lock_guard lock(engineLock_);
    long sleep = platform::UserDefaults::standard().integerForKey("loadThreadSleep");
    // Only zoomx sets the scale, and both zooms are divided by it, which keeps their ratio. With a
    // stage scale of 0.5 and zooms of 0.8, the scale is 0.4 and both zooms become 2.
    double scale = layerTextureScale(stageScaleFactor_, values.zoomx);
    values.zoomx /= scale;
    values.zoomy /= scale;
    std::shared_ptr<PVTextureTiles> tiles;
    if (platform::TypeIdentifier::conformsTo(uti, platform::TypeIdentifier::PDF))
        tiles = PVTextureTiles::textureTilesWithFile<PVTextureTilesForPDF>(path, scale, colorSpace_, displayContext_,
                                                                          loadContext_);
    else
        tiles = PVTextureTiles::textureTilesWithFile<PVTextureTilesForImage>(path, scale, colorSpace_,
                                                                            displayContext_, loadContext_);
    tiles->setStageScale(stageScaleFactor_);
    // Completes the log sentence after "could not be", so it has to read as a participle.
    std::string failure;
    std::shared_ptr<PVTexture> texture = PVTexture::plainTextureWithTiles(tiles, sleep, &failure);
    if (!texture)
        VQLog("%s The layer picture '%s' could not be %s; the layer stays empty", __PRETTY_FUNCTION__, path.c_str(),
              failure.c_str());
    return texture;
}

void PVPlaybackEngine::createBackgroundTexture() {
    std::lock_guard lock(engineLock_);
    VQTrace(kVQLogDomainPlayback, 4, "%s", __PRETTY_FUNCTION__);
    std::shared_ptr<PVSettings> settings = document_ ? document_->settings() : nullptr;
    std::shared_ptr<PVMediaFileRef> file = settings ? settings->backgroundFile() : nullptr;
    // Leaves whatever background the stage view already has; nothing is cleared here.
    if (!file || !stageView_) return;
    std::shared_ptr<PVTransform> transform = settings->backgroundTransform();
    // A copy, so the division by the tile scale does not reach the document's transform.
    PVTransformValues values = transform ? transform->values() : PVTransformValues{};
    if (std::shared_ptr<PVTexture> texture = createLayerTexture(file->path(), file->uti(), values))
        stageView_->setBackgroundTexture(texture, values);
}

// The bool is ignored. Unlike the background, this layer also carries an opacity from the
// settings.
void PVPlaybackEngine::createForegroundTexture(bool) {
    std::lock_guard lock(engineLock_);
    VQTrace(kVQLogDomainPlayback, 4, "%s", __PRETTY_FUNCTION__);
    std::shared_ptr<PVSettings> settings = document_ ? document_->settings() : nullptr;
    std::shared_ptr<PVMediaFileRef> file = settings ? settings->foregroundFile() : nullptr;
    if (!file || !stageView_) return;
    platform::URL url = file->url();
    if (url.path().empty()) return;
    std::shared_ptr<PVTransform> transform = settings->foregroundTransform();
    PVTransformValues values = transform ? transform->values() : PVTransformValues{};
    if (std::shared_ptr<PVTexture> texture = createLayerTexture(url.path(), file->uti(), values))
        stageView_->setForegroundTexture(texture, values, float(settings->foregroundOpacity()));
}
