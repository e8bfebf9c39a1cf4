/*
 * Loads a movie, or a still picture when the movie is not compatible, into texture tiles and then
 * passes the engine's start, idle, pause, stop and volume calls on to them. The load picks a tile
 * class, opens the file, builds a texture under the context lock and publishes texture and tiles
 * at its end. The later calls reach the tiles through one helper that does nothing unless movie
 * tiles are held, so a still picture or a failed load needs no special case. Base class
 * notifications such as willLoad, didLoad and didStop frame these steps.
 */
#include <PVCore/engine/PVEngineMovieItem.h>

#include <PVCore/PVCoreBundle.h>
#include <PVCore/document/PVFileRef.h>
#include <PVCore/items/PVMovieItem.h>
#include <PVCore/render/PVEngineAudioTransition.h>
#include <PVCore/render/PVTexture.h>
#include <PVCore/render/PVTextureTilesForImage.h>
#include <PVCore/render/PVTextureTilesForMovieExport.h>
#include <PVCore/render/PVTextureTilesForMoviePlayback.h>
#include <PVCore/render/PVTextureTilesForMovieScrubbing.h>

#include <Platform/foundation/UserDefaults.h>

#include <VQFoundation/VQLog.h>

#include <epoxy/gl.h>

namespace {

// Works on a copy taken by value, so only what goes to the base constructor loses its size and
// scale; the duration and the rest pass through unchanged.
PVEngineVisualItem::Parameters movieParameters(PVEngineVisualItem::Parameters parameters) {
    parameters.width = 0;
    parameters.height = 0;
    parameters.scale = 1.0;
    return parameters;
}

// Adding 0.5 before the cast rounds a volume of 0 or more to the nearest step: 0.5 gives 500. The
// starting volume -1 gives -999, which no volume from 0 to 1 can equal.
long thousandths(double volume) {
    return long(volume * 1000 + 0.5);
}

// Returns the base pointer whatever T is, so that the three branches of the choice in load have
// one common type.
template <class T>
std::shared_ptr<PVTextureTilesForMovie> makeMovieTiles(const std::string& path, const PVEngineVisualItem& item,
                                                       bool deinterlace) {
    auto tiles = platform::make<T>();
    tiles->initWithFile(path, item.colorSpace(), item.displayContext(), item.loadContext(), deinterlace);
    return tiles;
}

}  // namespace

PVEngineMovieItem::PVEngineMovieItem(Parameters parameters, std::shared_ptr<PVMovieItem> movieItem,
                                     TransitionPtr incomingTransition, TransitionPtr outgoingTransition,
                                     double frameRate, std::weak_ptr<PVPlaybackEngine> delegate,
                                     std::optional<std::string> audioDevice)
    : PVEngineVisualItem(movieParameters(std::move(parameters))),
      movieItem_(std::move(movieItem)),
      incomingAudioTransition_(incomingTransition ? std::move(incomingTransition)
                                                  : PVEngineAudioTransition::flatTransition()),
      outgoingAudioTransition_(outgoingTransition ? std::move(outgoingTransition)
                                                  : PVEngineAudioTransition::flatTransition()),
      videoFrameRate_(frameRate),
      delegate_(std::move(delegate)),
      audioDevice_(std::move(audioDevice)) {
    // The qualified call stores -1 directly, without the comparison and the forwarding of this
    // class's own setCurrentVolume.
    PVEngineGenericItem::setCurrentVolume(-1);
}

// The null transitions become flat ones in the constructor this delegates to, so neither
// transition is null here either.
PVEngineMovieItem::PVEngineMovieItem(std::shared_ptr<PVMovieItem> movieItem, double duration)
    : PVEngineMovieItem(Parameters{.duration = duration}, std::move(movieItem), nullptr, nullptr, 0, {}, std::nullopt) {}

// The frame reference lives until `use` returns, which keeps the tiles valid during the call. The
// cast gives null for no tiles and for the still picture, and `use` is then not called.
void PVEngineMovieItem::withMovieTiles(const std::function<void(PVTextureTilesForMovie&)>& use) const {
    FrameReference<PVTextureTiles> tiles = textureTilesForFrame();
    if (auto* movie = dynamic_cast<PVTextureTilesForMovie*>(tiles.get())) use(*movie);
}

bool PVEngineMovieItem::isMovieTexture() const {
    bool movie = false;
    withMovieTiles([&](PVTextureTilesForMovie&) { movie = true; });
    return movie;
}

// Each failure returns through didFailToLoad before setTexture and setTextureTiles, so a
// half-built picture is never published. The order is file, tiles, bitmap, upload, texture,
// shaders, publication.
void PVEngineMovieItem::load() {
    willLoad();
    std::shared_ptr<PVFileRef> file = movieItem_ ? movieItem_->fileRef() : nullptr;
    std::string path = file ? file->path() : std::string();
    if (path.empty()) return didFailToLoad("the movie has no file");
    const bool deinterlace = platform::UserDefaults::standard().boolForKey("deinterlaceVideo");

    std::shared_ptr<PVTextureTiles> tiles;
    std::shared_ptr<PVTextureTilesForMovie> movie;
    // Offline is tested first, so an item that is both offline and exporting gets scrubbing tiles.
    if (movieItem_->compatible()) {
        movie = offline()    ? makeMovieTiles<PVTextureTilesForMovieScrubbing>(path, *this, deinterlace)
                : isExport() ? makeMovieTiles<PVTextureTilesForMovieExport>(path, *this, deinterlace)
                             : makeMovieTiles<PVTextureTilesForMoviePlayback>(path, *this, deinterlace);
        // The in and out points are set before createBitmap below prepares the tiles.
        movie->setInPoint(movieItem_->inPoint());
        movie->setOutPoint(movieItem_->outPoint());
        // From here `tiles` serves both kinds of picture, while `movie` stays null for the still
        // picture; the steps below use that to tell them apart.
        tiles = movie;
    } else {
        VQLog("%s %s cannot be played; \"movie-not-compatible\" is shown instead", __PRETTY_FUNCTION__,
              movieItem_->description().c_str());
        // With no bundle or no such resource `tiles` stays null, and the load ends at the check
        // below.
        std::optional<std::filesystem::path> picture =
            PVCoreBundle::bundle() ? PVCoreBundle::bundle()->pathForResource("movie-not-compatible", "png") : std::nullopt;
        if (picture)
            tiles = PVTextureTiles::textureTilesWithFile<PVTextureTilesForImage>(picture->string(), 1.0, colorSpace(),
                                                                                displayContext(), loadContext());
    }
    if (!tiles) {
        VQLog("%s Couldn't create PVMovieTexture", __PRETTY_FUNCTION__);
        return didFailToLoad("no tiles");
    }
    tiles->setStageScale(stageScale());
    VQLogError(tiles->createBitmap(), "createBitmap", __FILE__, __LINE__);
    // A movie that cannot be opened or prepared (or a picture that cannot be read) is passed over.
    // Playback tiles get ready on the player's threads; one that did not open has no size.
    const bool opened = std::dynamic_pointer_cast<PVTextureTilesForMoviePlayback>(tiles)
                            ? movie->movieSize().width > 0
                            : tiles->bitmapIsLoaded();
    // Playback tiles come only from the movie branch, so `movie` is not null where its size is
    // read above.
    if (!opened) return didFailToLoad("the movie could not be opened");

    lockContext();
    bool uploaded = true;
    // Export tiles skip createTiles. Only the still picture is uploaded here; a movie's frames are
    // uploaded later by render, called from idle.
    if (!std::dynamic_pointer_cast<PVTextureTilesForMovieExport>(tiles)) tiles->createTiles();
    if (!movie) uploaded = tiles->loadTilesWithSleep(sleepDelay());
    unlockContext();
    // Tested after unlockContext, so that the early return cannot leave the context locked.
    if (!uploaded) return didFailToLoad("the picture could not be uploaded");

    std::shared_ptr<PVTexture> texture = PVTexture::texture();
    if (!texture) return didFailToLoad("no texture");
    texture->setTextureTiles(tiles);
    texture->setApplyColorCorrection(applyColorCorrection());
    texture->setTint(tint());
    texture->setSaturation(saturation());
    texture->setGamma(gamma());
    texture->setMask(mask());
    texture->setStrokeColor(strokeColor());
    texture->setStrokeWidth(strokeWidth());
    texture->setShouldAntialiasEdges(true);
    texture->setStrokePlacement(0);

    // The lock is taken a second time for the shaders. With a load context, glFinish waits until
    // its commands are complete, so that the texture is not handed over while GL work for it is
    // still pending.
    lockContext();
    texture->updateColorCorrection();
    texture->createFillShader();
    texture->createStrokeShader();
    if (loadContext()) glFinish();
    unlockContext();
    // Movie tiles are never shared: no tile cache, no new tiles for the stage view.
    setTexture(texture);
    // The tiles are set after the texture and before didLoad, so both are in place when the load
    // is reported as done.
    setTextureTiles(tiles);
    didLoad();
}

// didStartAtTime runs even without movie tiles, so a still picture also counts as started.
void PVEngineMovieItem::startAtTime(double time) {
    withMovieTiles([](PVTextureTilesForMovie& movie) { movie.start(); });
    didStartAtTime(time);
}

// The movie's own idle runs before the lock is taken; only render, which needs the GL context,
// runs under it. This keeps the time the loading queue can be held up short.
void PVEngineMovieItem::idle() {
    withMovieTiles([this](PVTextureTilesForMovie& movie) {
        movie.idle();
        lockContext();
        movie.render();
        unlockContext();
    });
}

void PVEngineMovieItem::pause() {
    withMovieTiles([](PVTextureTilesForMovie& movie) { movie.pause(); });
}

// As with starting, didStop is reported whether or not there was a movie to stop.
void PVEngineMovieItem::stop() {
    withMovieTiles([](PVTextureTilesForMovie& movie) { movie.stop(); });
    didStop();
}

void PVEngineMovieItem::unload() {
    willUnload();
    // Movie tiles are never in the tile cache.
    releasePicture();
}

double PVEngineMovieItem::volume() const {
    return movieItem_ ? movieItem_->volume() : 0.0;
}

// Steps too small to matter are dropped: from 0.5, a change to 0.5004 still gives 500 and returns,
// while 0.5006 gives 501 and is stored and forwarded.
void PVEngineMovieItem::setCurrentVolume(double volume) {
    if (thousandths(volume) == thousandths(currentVolume())) return;
    PVEngineGenericItem::setCurrentVolume(volume);
    withMovieTiles([volume](PVTextureTilesForMovie& movie) { movie.setVolume(volume); });
}

bool PVEngineMovieItem::duckingEnabled() const {
    return movieItem_ && movieItem_->duckingEnabled();
}

double PVEngineMovieItem::duckingFactor() const {
    return movieItem_ ? movieItem_->duckingFactor() : 0.0;
}

bool PVEngineMovieItem::isLoaded() const {
    return textureTiles() && !isLoading() && isBitmapLoaded() && isTextureLoaded();
}

// Not the exact opposite of isLoaded: while tiles are held and isLoading is true, both answer
// false.
bool PVEngineMovieItem::isUnloaded() const {
    return !textureTiles() && !isUnloading() && isBitmapUnloaded();
}
