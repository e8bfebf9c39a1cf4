/*
 * Renders one still picture of a slide into a caller's bitmap by driving the playback engine
 * through a single idle pass. renderSlide builds an export stage view over the bitmap's buffer,
 * starts an engine on the slide, stores the wanted time, runs provideIdleTime and copies the image
 * out before cleaning up. The idle pass takes the preloaded items across a finished cut, sets
 * their parameters for the stored time and draws. The item lists are handled under the engine
 * lock, while the slide pointer has its own mutex.
 */
#include <PVCore/engine/PVPreviewRenderingEngine.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/engine/PVEngineMovieItem.h>
#include <PVCore/engine/PVEngineVisualItem.h>
#include <PVCore/items/PVMovieItem.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/items/PVTitleItem.h>
#include <PVCore/items/PVVisualItem.h>
#include <PVCore/render/PVEngineCutTransition.h>
#include <PVCore/render/PVExportStageView.h>
#include <PVCore/render/PVStageView.h>
#include <PVCore/render/PVTextureTilesForMovieScrubbing.h>

#include <Platform/foundation/CaughtException.h>

#include <VQFoundation/VQLog.h>
#include <VQMedia/VQBitmapContext.h>

// The slide and the document's update permission are recorded before the base initializer runs, so
// the saved flag is the one found on entry. A null document saves false. On failure both stay set
// and the caller gets false.
bool PVPreviewRenderingEngine::initWithDocument(const std::shared_ptr<PVDocument>& document,
                                                const std::shared_ptr<PVSlide>& slide,
                                                const std::shared_ptr<PVStageView>& stageView,
                                                std::shared_ptr<const platform::image::ColorSpace> colorSpace) {
    setSlide(slide);
    updatesAllowedBefore_ = document && document->allowsUpdatingDataModel();
    if (!PVPlaybackEngine::initWithDocument(document, nullptr, std::nullopt, std::nullopt, stageView,
                                            std::move(colorSpace), 60.0, 0.0, PVEngineOptionDefault))
        return false;
    setLoopCount(1);
    return true;
}

PVPreviewRenderingEngine::~PVPreviewRenderingEngine() = default;

void PVPreviewRenderingEngine::cleanup() {
    PVPlaybackEngine::cleanup();
    // Put back after the base cleanup, so that this value is the one that stands.
    if (std::shared_ptr<PVDocument> document = this->document()) document->setAllowsUpdatingDataModel(updatesAllowedBefore_);
}

bool PVPreviewRenderingEngine::renderSlide(const PVSlide& constSlide, double engineTime, VQBitmapContext& bitmap) {
    // shared_from_this needs the slide to be owned by a shared_ptr already; a slide on the stack
    // would throw here. The const is cast away because the engine takes a mutable slide.
    auto slide = std::const_pointer_cast<PVSlide>(std::static_pointer_cast<const PVSlide>(constSlide.shared_from_this()));
    std::shared_ptr<PVDocument> document = slide->document();
    if (!document || !bitmap.buffer()) return false;
    auto view = platform::make<PVExportStageView>(document, bitmap.buffer(), bitmap.width(), bitmap.height(),
                                                  bitmap.rowBytes());
    view->setShouldCreateTransitionShaders(false);
    view->setMotionBlurCount(1);
    if (!view->glEnterAtTopLevel(true)) {
        view->glExit();
        VQLog("%s: no OpenGL context for a %lu x %lu preview", __PRETTY_FUNCTION__, bitmap.width(), bitmap.height());
        return false;
    }
    view->prepareOpenGL();
    view->resizeGL();
    view->analyzeGPU();
    bool rendered = false;
    if (auto engine = PVPlaybackEngine::make<PVPreviewRenderingEngine>(document, slide, view, bitmap.colorspace())) {
        const unsigned long index = slide->index();
        // A slide without an index becomes -1, and passNextCheckPoint uses time 0 for a negative
        // incoming index. Index 4 stays 4.
        const long slideIndex = index == platform::NotFound ? -1 : long(index);
        engine->createBackgroundTexture();
        engine->createForegroundTexture(false);
        engine->playFromSlide(slideIndex, slideIndex, false);
        // Must come before provideIdleTime, which reads the stored time and draws for it.
        engine->setCurrentTime(engineTime);
        engine->provideIdleTime();
        view->copyImageToBuffer();
        // The document's update flag is restored here, not in the defaulted destructor, so an
        // early return added above would leave the flag unrestored by this class. It also runs
        // while the GL context is still entered.
        engine->cleanup();
        rendered = true;
    } else {
        VQLog("%s: no preview engine for slide %s", __PRETTY_FUNCTION__, slide->uuid().c_str());
    }
    view->glExit();
    return rendered;
}

// Returns a shared copy, so the caller's slide stays alive even if setSlide replaces it straight
// afterwards.
std::shared_ptr<PVSlide> PVPreviewRenderingEngine::slide() const {
    std::lock_guard guard(slideMutex_);
    return slide_;
}

void PVPreviewRenderingEngine::setSlide(std::shared_ptr<PVSlide> slide) {
    std::lock_guard guard(slideMutex_);
    slide_ = std::move(slide);
}

// Only stores the time; nothing is redrawn until the next provideIdleTime.
void PVPreviewRenderingEngine::setCurrentTime(double time) {
    storeCurrentTime(time);
}

// The order matters: movies are readied while still in the preload list, the checkpoint pass comes
// next, and the movie parameters are then applied to the incoming items. The time is read once so
// that all three setters and the frame agree. Methods called here take the engine lock again, so
// it has to be recursive.
void PVPreviewRenderingEngine::provideIdleTime() {
    std::lock_guard lock(engineLock());
    const double t = currentTime();
    _preloadMovieItems();
    runPreCheckPointOperations();
    passNextCheckPoint();
    setFadeParamsForTime(t);
    setVisualParamsForTime(t);
    setMovieParamsForTime(t);
    drawFrame();
}

void PVPreviewRenderingEngine::passNextCheckPoint() {
    std::lock_guard lock(engineLock());
    VQTrace(kVQLogDomainPlayback, 3, "%s preload=%ld", __PRETTY_FUNCTION__, preloadSlideIndex());
    auto cut = platform::make<PVEngineCutTransition>(nullptr, stageView());
    cut->setReversed(false);
    // Fraction 1.0 puts the cut at its end, so the still shows no transition in progress.
    cut->setFraction(1.0);
    passCheckPointToPreloadWithTransition(cut);

    const long incoming = incomingSlideIndex();
    std::shared_ptr<PVDocument> document = this->document();
    // Without an incoming slide or a document, the items start at time 0.
    const double t0 = incoming >= 0 && document ? document->checkpointTimeAtIndex((unsigned long)incoming) : 0.0;
    const VisualItems items = incomingVisualItems();
    for (const auto& item : items)
        if (!std::dynamic_pointer_cast<PVEngineMovieItem>(item)) item->startAtTime(t0);
    // Movies start later than the other items by the part of the cut before its start fraction.
    // With t0 = 10, a duration of 2 and a start fraction of 0.5, movies would start at 11 and the
    // rest at 10.
    const double movieStart = t0 + cut->duration() * cut->startFraction();
    for (const auto& item : items)
        if (std::dynamic_pointer_cast<PVEngineMovieItem>(item)) item->startAtTime(movieStart);
}

void PVPreviewRenderingEngine::setFadeParamsForTime(double) {
    setFadeOpacity(0);
}

// An empty optional means there is no slide at this index; an empty list means a slide with
// nothing to load.
std::optional<PVPlaybackEngine::VisualItems> PVPreviewRenderingEngine::_loadVisualItemsAtSlideIndex(long index) {
    std::lock_guard lock(engineLock());
    std::shared_ptr<PVSlide> slide = isValidSlideIndex(index) ? slideAtIndex(index) : nullptr;
    if (!slide) return std::nullopt;
    VisualItems items = willLoadVisualItemsOfSlide(slide);
    for (const auto& item : items) {
        item->load();
        // Scrubbing tiles have a picture only once rendered.
        if (auto scrubbing = std::dynamic_pointer_cast<PVTextureTilesForMovieScrubbing>(item->textureTiles())) {
            item->lockContext();
            scrubbing->render();
            item->unlockContext();
        }
    }
    return items;
}

void PVPreviewRenderingEngine::_unloadEngineVisualItems(const VisualItems& items) {
    for (const auto& item : items) {
        item->willUnload();
        item->unload();
    }
}

// The previous preload is unloaded and cleared before the new one is loaded, so the two sets are
// not held together. An invalid index therefore leaves no preload at all.
void PVPreviewRenderingEngine::preloadVisualItemsAtSlideIndex(long index) {
    std::lock_guard lock(engineLock());
    if (std::optional<VisualItems> previous = preloadVisualItems()) {
        for (const auto& item : *previous) item->unload();
        setPreloadVisualItems(std::nullopt);
    }
    std::optional<VisualItems> items = _loadVisualItemsAtSlideIndex(index);
    if (items) setPreloadVisualItems(std::move(items));
}

void PVPreviewRenderingEngine::renderTitles() {
    std::shared_ptr<PVSlide> slide = this->slide();
    if (!slide) return;
    for (const std::shared_ptr<PVVisualItem>& item : slide->visualItems()) {
        auto title = std::dynamic_pointer_cast<PVTitleItem>(item);
        if (!title || !title->cachedImageNeedsUpdate()) continue;
        // Caught per title, so one title that fails is logged and the remaining ones are still
        // rendered.
        try {
            title->createCachedImageAsync(false);
        } catch (...) {
            platform::ExceptionDescription exception = platform::describeException(std::current_exception());
            VQLog("%s caught exception while try to render %s (%s: %s)", __PRETTY_FUNCTION__,
                  title->description().c_str(), exception.name.c_str(), exception.reason.c_str());
        }
    }
}

namespace {

// Moves the movie to engine time t of its slide: t - the item's start + the movie's in point.
void positionMovieAtTime(PVEngineMovieItem& movie, double t) {
    auto tiles = std::dynamic_pointer_cast<PVTextureTilesForMovie>(movie.textureTiles());
    if (!tiles) return;
    const double inPoint = movie.movieItem() ? movie.movieItem()->inPoint() : 0.0;
    // With t = 12, a start of 10 and an in point of 3, the position is 5.
    tiles->setPosition(t - movie.startTime() + inPoint);
}

}  // namespace

// Takes the base class's item and switches movies to offline mode. Other items, and a null result,
// pass through unchanged.
std::shared_ptr<PVEngineVisualItem> PVPreviewRenderingEngine::engineMovieItemForVisualItem(
    const std::shared_ptr<PVVisualItem>& item, const std::shared_ptr<PVSlide>& slide) {
    std::shared_ptr<PVEngineVisualItem> engineItem = PVPlaybackEngine::engineMovieItemForVisualItem(item, slide);
    if (auto movie = std::dynamic_pointer_cast<PVEngineMovieItem>(engineItem)) movie->setOffline(true);
    return engineItem;
}

// Brings movies whose tiles are not loaded yet to the current time. The position is provisional:
// setMovieParamsForTime sets it again once passNextCheckPoint has started the items.
void PVPreviewRenderingEngine::_preloadMovieItems() {
    std::lock_guard lock(engineLock());
    const std::optional<VisualItems> items = preloadVisualItems();
    if (!items) return;
    const double t = currentTime();
    for (const auto& item : *items) {
        auto movie = std::dynamic_pointer_cast<PVEngineMovieItem>(item);
        if (!movie) continue;
        std::shared_ptr<PVTextureTiles> tiles = movie->textureTiles();
        if (tiles && tiles->tilesAreLoaded()) continue;
        positionMovieAtTime(*movie, t);
        movie->setCurrentVolume(0);
        movie->idle();
    }
}

// Works on the incoming items, so it has to follow passNextCheckPoint. Each movie is positioned
// before it idles, since idling works from the position just set.
void PVPreviewRenderingEngine::setMovieParamsForTime(double t) {
    std::lock_guard lock(engineLock());
    for (const auto& item : incomingVisualItems()) {
        auto movie = std::dynamic_pointer_cast<PVEngineMovieItem>(item);
        if (!movie) continue;
        positionMovieAtTime(*movie, t);
        // The scrubbing tiles make and upload the frame of the new position.
        movie->idle();
    }
}
