// PVPlaybackEngine(Loading): the bridge between the model and the engine items. It turns a slide's
// visual and audio items into engine items, starts their loads on the loading queue before the
// slide's checkpoint, tells the checkpoint test whether the preloaded slide is ready, moves audio
// items between the four audio lists as checkpoints pass, and works out where a sound is when the
// show reaches it part-way through.
#include <PVCore/engine/PVPlaybackEngine.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/document/PVFileRef.h>
#include <PVCore/engine/PVEngineAudioItem.h>
#include <PVCore/document/PVAbsoluteFileRef.h>
#include <PVCore/engine/PVEngineImageItem.h>
#include <PVCore/engine/PVEngineMovieItem.h>
#include <PVCore/engine/PVEngineTitleItem.h>
#include <PVCore/engine/PVEngineVisualItem.h>
#include <PVCore/engine/PVProposedScale.h>
#include <PVCore/items/PVAudioItem.h>
#include <PVCore/items/PVImageItem.h>
#include <PVCore/items/PVMovieItem.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/items/PVTitleItem.h>
#include <PVCore/items/PVVisualItem.h>
#include <PVCore/model/PVAnimationEnvelope.h>
#include <PVCore/model/PVOpacityEnvelope.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/model/PVSimpleTransform.h>
#include <PVCore/model/PVTransform.h>
#include <PVCore/render/PVOpenGLContext.h>
#include <PVCore/render/PVStageView.h>
#include <PVCore/render/PVEngineAudioTransition.h>
#include <PVCore/render/PVEngineTransitionFactory.h>

#include <Platform/foundation/Bundle.h>
#include <Platform/foundation/CaughtException.h>
#include <Platform/foundation/Types.h>

#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// A loading-queue block: an exception is logged and the queue goes on.
void runLoadingBlock(const char* what, const std::function<void()>& block) {
    try {
        block();
    } catch (...) {
        platform::logCaughtException(what);
    }
}

// A texture scale from a document: one that is not finite counts 1, one near zero the least the
// tiles are made at (the zooms are divided by it).
double usableScale(double scale) {
    if (!std::isfinite(scale)) return 1.0;
    return std::max(scale, kMinimumProposedScale);
}

// What every engine visual item gets from its model item and slide: the duration, the own copies of
// the first and the finish transform (the last one on a moving slide) with their zooms divided by
// the texture scale, the envelopes and the stage colour.
PVEngineVisualItem::Parameters visualItemParameters(const PVVisualItem& item, const std::shared_ptr<PVSlide>& slide,
                                                    double scale, const std::shared_ptr<PVSettings>& settings) {
    std::shared_ptr<PVTransform> first = item.firstTransform();
    std::shared_ptr<PVTransform> last = slide && slide->isAnimated() ? item.lastTransform() : first;
    auto copy = [](const std::shared_ptr<PVTransform>& transform) {
        return transform ? PVSimpleTransform::transformWithTransform(*transform)
                         : PVSimpleTransform::transformWithPosition({0, 0}, 1, 0);
    };
    PVEngineVisualItem::Parameters parameters;
    parameters.duration = slide ? slide->duration() : 0.0;
    parameters.scale = scale;
    parameters.stageColor = settings ? settings->backgroundColor() : nullptr;
    parameters.motionEnvelope = item.objectInAnimationsAtIndex(0);
    parameters.startTransform = copy(first);
    parameters.finishTransform = copy(last);
    parameters.opacityEnvelope = item.opacityEnvelope();
    // The tiles are made at `scale` pixels per unit: the zooms draw them back at the item's size.
    for (const auto& transform : {parameters.startTransform, parameters.finishTransform})
        transform->setZoom(transform->zoom() / scale);
    return parameters;
}

// Border, mask and mirroring of the model item, and the stage view's scale.
void copyLookFromVisualItem(PVEngineVisualItem& engineItem, const PVVisualItem& item,
                            const std::shared_ptr<PVStageView>& stageView) {
    engineItem.setStrokeColor(item.strokeColor());
    engineItem.setMask(item.mask());
    engineItem.setMirrored(item.isMirrored());
    engineItem.setStageScale(stageView ? double(stageView->stageScale()) : 1.0);
}

// Colour correction and border width, for pictures and movies (titles have their own).
void copyColorCorrectionFromVisualItem(PVEngineVisualItem& engineItem, const PVVisualItem& item) {
    engineItem.setApplyColorCorrection(item.applyColorCorrection());
    engineItem.setTint(item.tint());
    engineItem.setSaturation(item.saturation());
    engineItem.setGamma(item.gamma());
    engineItem.setStrokeWidth(item.strokeWidth());
}

long slideIndexFrom(unsigned long index) {
    return index >= (unsigned long)platform::NotFound ? -1 : long(index);
}

template <class List, class Item>
bool holdsAudioItem(const List& list, const Item& model) {
    return std::any_of(list.begin(), list.end(), [&](const auto& item) { return item->audioItem() == model; });
}

}  // namespace

void PVPlaybackEngine::renderTitles() {
    std::lock_guard lock(engineLock_);
    std::vector<std::shared_ptr<PVTitleItem>> titles;
    for (const std::shared_ptr<PVModelElement>& element : document_->slides())
        if (auto slide = std::dynamic_pointer_cast<PVSlide>(element))
            for (const std::shared_ptr<PVVisualItem>& item : slide->visualItems())
                if (auto title = std::dynamic_pointer_cast<PVTitleItem>(item); title && !title->isHidden())
                    titles.push_back(title);
    if (std::none_of(titles.begin(), titles.end(), [](const auto& title) { return title->cachedImageFileNeedsUpdate(); }))
        return;
    for (const std::shared_ptr<PVTitleItem>& title : titles) {
        try {
            if (title->cachedImageFileNeedsUpdate() && title->cachedImageNeedsUpdate()) title->createCachedImageAsync(false);
            // The engine item reads the image back from its file; one that could not be written (a
            // read-only package) stays in memory instead of being lost.
            if (!title->cachedImageFileNeedsUpdate()) title->setCachedImageNeedsUpdate();
        } catch (...) {
            platform::ExceptionDescription exception = platform::describeException(std::current_exception());
            VQLog("%s caught exception while try to render %s (%s: %s)", __PRETTY_FUNCTION__,
                  title->description().c_str(), exception.name.c_str(), exception.reason.c_str());
        }
    }
}

double PVPlaybackEngine::proposedScaleForVisualItem(const std::shared_ptr<PVVisualItem>& item) const {
    std::lock_guard lock(engineLock_);
    if (!item) return 1.0;
    double backing = stageView_ ? stageView_->backingScaleFactor() : 1.0;
    return PVProposedScaleForVisualItem(*item, backing, stageScaleFactor_);
}

std::shared_ptr<PVEngineVisualItem> PVPlaybackEngine::engineImageItemForVisualItem(
    const std::shared_ptr<PVVisualItem>& visualItem, const std::shared_ptr<PVSlide>& slide) {
    std::lock_guard lock(engineLock_);
    auto item = std::dynamic_pointer_cast<PVImageItem>(visualItem);
    if (!item) return nullptr;
    double scale = usableScale(proposedScaleForVisualItem(item));
    PVEngineVisualItem::Parameters parameters = visualItemParameters(*item, slide, scale, document_ ? document_->settings() : nullptr);
    parameters.colorSpace = colorSpace_;
    parameters.displayContext = displayContext_;
    parameters.loadContext = loadContext_;
    parameters.releaseQueue = loadingQueue_;
    std::shared_ptr<PVFileRef> missingImage;
    std::shared_ptr<PVFileRef> fileRef = item->fileRef();
    if (!fileRef || !fileRef->fileExists()) {
        const char* name = isFullScreen() ? "missing-image-fullscreen" : "missing-image";
        VQLog("%s The file of %s is missing; \"%s.png\" is shown instead", __PRETTY_FUNCTION__,
              item->description().c_str(), name);
        // A picture of the program's own, beside it; a program without it logs the failed load.
        missingImage = PVFileRef::fileRefWithPath<PVAbsoluteFileRef>(
            (platform::Bundle::mainBundle()->bundlePath() / (std::string(name) + ".png")).string());
        parameters.scale = 1.0;
        parameters.startTransform = PVSimpleTransform::transformWithPosition({0, 0}, 1, 0);
        parameters.finishTransform = PVSimpleTransform::transformWithPosition({0, 0}, 1, 0);
    }
    auto engineItem = platform::make<PVEngineImageItem>(parameters);
    copyLookFromVisualItem(*engineItem, *item, stageView_);
    engineItem->setImageItem(item);
    engineItem->setMissingImageFile(missingImage);
    engineItem->setSlideIsAnimated(slide && slide->isAnimated());
    copyColorCorrectionFromVisualItem(*engineItem, *item);
    return engineItem;
}

std::shared_ptr<PVEngineVisualItem> PVPlaybackEngine::engineMovieItemForVisualItem(
    const std::shared_ptr<PVVisualItem>& visualItem, const std::shared_ptr<PVSlide>& slide) {
    std::lock_guard lock(engineLock_);
    auto item = std::dynamic_pointer_cast<PVMovieItem>(visualItem);
    if (!item) return nullptr;
    PVEngineVisualItem::Parameters parameters = visualItemParameters(*item, slide, 1.0, document_ ? document_->settings() : nullptr);
    parameters.colorSpace = colorSpace_;
    parameters.displayContext = displayContext_;
    parameters.loadContext = movieLoadContext_;
    parameters.releaseQueue = loadingQueue_;
    // The sound comes in with its slide's transition and goes out with the next slide's.
    long index = slide ? long(slide->index()) : -1;
    std::shared_ptr<PVSlide> next = index >= 0 && index + 1 < slideCount_ ? slideAtIndex(index + 1)
                                    : shouldLoopAround()                  ? slideAtIndex(0)
                                                                          : nullptr;
    std::shared_ptr<PVEngineAudioTransition> incoming =
        slide ? PVEngineTransitionFactory::incomingAudioTransitionForTransitionItem(slide->transitionItem()) : nullptr;
    std::shared_ptr<PVEngineAudioTransition> outgoing =
        next ? PVEngineTransitionFactory::outgoingAudioTransitionForTransitionItem(next->transitionItem()) : nullptr;
    auto engineItem = platform::make<PVEngineMovieItem>(parameters, item, std::move(incoming), std::move(outgoing), fps_,
                                                        weakSelf(), audioDeviceUID_);
    copyLookFromVisualItem(*engineItem, *item, stageView_);
    copyColorCorrectionFromVisualItem(*engineItem, *item);
    return engineItem;
}

std::shared_ptr<PVEngineVisualItem> PVPlaybackEngine::engineTitleItemForVisualItem(
    const std::shared_ptr<PVVisualItem>& visualItem, const std::shared_ptr<PVSlide>& slide) {
    std::lock_guard lock(engineLock_);
    auto item = std::dynamic_pointer_cast<PVTitleItem>(visualItem);
    if (!item) return nullptr;
    PVEngineVisualItem::Parameters parameters = visualItemParameters(*item, slide, usableScale(item->cachedImageScale()), document_ ? document_->settings() : nullptr);
    parameters.colorSpace = colorSpace_;
    parameters.displayContext = displayContext_;
    parameters.loadContext = loadContext_;
    parameters.releaseQueue = loadingQueue_;
    auto engineItem = platform::make<PVEngineTitleItem>(parameters);
    copyLookFromVisualItem(*engineItem, *item, stageView_);
    engineItem->setTitleItem(item);
    engineItem->setStrokeWidth(0);
    engineItem->setApplyColorCorrection(false);
    return engineItem;
}

std::shared_ptr<PVEngineAudioItem> PVPlaybackEngine::engineAudioItemForAudioItem(const std::shared_ptr<PVAudioItem>& item) {
    std::lock_guard lock(engineLock_);
    if (!item) return nullptr;
    unsigned long firstIndex = platform::NotFound, lastIndex = platform::NotFound;
    item->getFirstSlideIndex(&firstIndex, &lastIndex);
    long first = slideIndexFrom(firstIndex), last = slideIndexFrom(lastIndex);
    auto transitionItemAt = [this](long index) -> std::shared_ptr<PVTransitionItem> {
        std::shared_ptr<PVSlide> slide = slideAtIndex(index);
        return slide ? slide->transitionItem() : nullptr;
    };
    // In through its first slide's transition (none for the opening slide of a show that does not
    // loop), out through the transition after its last slide (slide 0's when the show loops).
    std::shared_ptr<PVEngineAudioTransition> incoming =
        first == 0 && !shouldLoopAround()
            ? PVEngineAudioTransition::flatTransition()
            : PVEngineTransitionFactory::incomingAudioTransitionForTransitionItem(transitionItemAt(first));
    std::shared_ptr<PVEngineAudioTransition> outgoing;
    if (last >= 0 && last < slideCount_ - 1)
        outgoing = PVEngineTransitionFactory::outgoingAudioTransitionForTransitionItem(transitionItemAt(last + 1));
    else if (shouldLoopAround())
        outgoing = PVEngineTransitionFactory::outgoingAudioTransitionForTransitionItem(transitionItemAt(0));
    else
        outgoing = PVEngineAudioTransition::flatTransition();
    return platform::make<PVEngineAudioItem>(item, std::move(incoming), std::move(outgoing), fps_, weakSelf(),
                                             audioDeviceUID_);
}

// ---- Visual preload ----

std::shared_ptr<PVEngineVisualItem> PVPlaybackEngine::engineVisualItemForVisualItem(
    const std::shared_ptr<PVVisualItem>& item, const std::shared_ptr<PVSlide>& slide) {
    if (item->isKindOfClassNamed("PVImageItem")) return engineImageItemForVisualItem(item, slide);
    if (item->isKindOfClassNamed("PVMovieItem")) return engineMovieItemForVisualItem(item, slide);
    if (item->isKindOfClassNamed("PVTitleItem")) return engineTitleItemForVisualItem(item, slide);
    return nullptr;
}

void PVPlaybackEngine::preloadVisualItemsAtSlideIndex(long index) {
    std::lock_guard lock(engineLock_);
    if (preloadVisualItems_) {
        VQTrace(kVQLogDomainPlayback, 3, "%s Previously preloaded visual items will be discarded...", __PRETTY_FUNCTION__);
        for (const std::shared_ptr<PVEngineVisualItem>& item : *preloadVisualItems_) {
            markPicturesStillNeeded(item);
            // A load still waiting on the queue sees this and does nothing.
            item->willUnload();
            loadingQueue_->async([item] { runLoadingBlock("the unload of a discarded preload", [&] { item->unload(); }); });
        }
        preloadVisualItems_.reset();
    }
    std::shared_ptr<PVSlide> slide = slideAtIndex(index);
    if (!slide) return;
    VQTrace(kVQLogDomainPlayback, 3, "%s %ld", __PRETTY_FUNCTION__, index);
    VisualItems items = willLoadVisualItemsOfSlide(slide);
    for (const std::shared_ptr<PVEngineVisualItem>& item : items)
        loadingQueue_->async([item] {
            runLoadingBlock("the load of an engine item", [&] {
                if (!item->isUnloading()) item->load();
            });
        });
    preloadVisualItems_ = std::move(items);
}

PVPlaybackEngine::VisualItems PVPlaybackEngine::willLoadVisualItemsOfSlide(const std::shared_ptr<PVSlide>& slide) {
    std::lock_guard lock(engineLock_);
    VisualItems items;
    if (!slide) return items;
    for (const std::shared_ptr<PVVisualItem>& visualItem : slide->visualItems()) {
        if (visualItem->isHidden()) continue;
        std::shared_ptr<PVEngineVisualItem> item = engineVisualItemForVisualItem(visualItem, slide);
        if (!item) continue;
        item->willLoad();
        items.push_back(item);
    }
    return items;
}

bool PVPlaybackEngine::areVisualItemsLoaded() const {
    std::lock_guard lock(engineLock_);
    if (preloadIndex_ < 0) return true;
    std::shared_ptr<PVSlide> slide = slideAtIndex(preloadIndex_);
    if (!slide || slide->countOfVisualItems() == 0) return true;
    if (!preloadVisualItems_) return false;
    return std::all_of(preloadVisualItems_->begin(), preloadVisualItems_->end(), [](const auto& item) {
        return (item->isBitmapLoaded() && item->isTextureLoaded()) || item->hasFailedToLoad();
    });
}

// ---- Audio preload ----

void PVPlaybackEngine::preloadAudioItemsAtSlideIndex(long index) {
    std::lock_guard lock(engineLock_);
    if (!isValidSlideIndex(index)) return;
    VQTrace(kVQLogDomainPlayback, 3, "%s", __PRETTY_FUNCTION__);
    std::vector<std::shared_ptr<PVAudioItem>> playing;
    if (auto elements = document_->audioItemsPlayingAtIndex((unsigned long)index))
        for (const std::shared_ptr<PVSlideElement>& element : *elements)
            if (auto item = std::dynamic_pointer_cast<PVAudioItem>(element)) playing.push_back(item);
    AudioItems items;
    for (const std::shared_ptr<PVEngineAudioItem>& item : preloadAudioItems_) {
        // Loaded for the slide of an earlier preload (a jump before that slide came in). It stays
        // while the new slide would load it too; a sound that plays on from the incoming or current
        // list (the next pass's copy of a show-long sound after a jump away from that pass) goes.
        if (std::find(playing.begin(), playing.end(), item->audioItem()) != playing.end() &&
            audioItemNeedsLoading(item->audioItem())) {
            // Its sound moves to where the show now reaches it, after its load on the same queue.
            loadingQueue_->async([weak = weakSelf(), item, index] {
                runLoadingBlock("the new start of a kept engine audio item", [&] {
                    std::shared_ptr<PVPlaybackEngine> engine = weak.lock();
                    if (!engine) return;
                    double looped = 0;
                    const double position = engine->positionOfAudioItem(item, index, &looped);
                    item->setStartPosition(position);
                    item->setLoopedTime(looped);
                    item->setPosition(position);
                });
            });
            items.push_back(item);
            continue;
        }
        // The slide does not play it: dropped on the main thread without waiting.
        platform::DispatchQueue::main()->async([item] { item->unload(); });
    }
    for (const std::shared_ptr<PVAudioItem>& model : playing) {
        // One engine item per sound: a kept one is not made again.
        if (holdsAudioItem(items, model) || !audioItemNeedsLoading(model)) continue;
        std::shared_ptr<PVFileRef> fileRef = model->fileRef();
        if (!fileRef || !fileRef->fileExists()) continue;
        std::shared_ptr<PVEngineAudioItem> item = engineAudioItemForAudioItem(model);
        if (!item) continue;
        item->willLoad();
        loadingQueue_->async([weak = weakSelf(), item, index] {
            runLoadingBlock("the load of an engine audio item", [&] {
                std::shared_ptr<PVPlaybackEngine> engine = weak.lock();
                if (!engine) return;
                double looped = 0;
                item->setStartPosition(engine->positionOfAudioItem(item, index, &looped));
                item->load();
                // After the load, so that it reaches the player.
                item->setLoopedTime(looped);
            });
        });
        items.push_back(item);
    }
    preloadAudioItems_ = std::move(items);
}

bool PVPlaybackEngine::audioItemNeedsLoading(const std::shared_ptr<PVAudioItem>& item) const {
    std::lock_guard lock(engineLock_);
    if (!item) return false;
    unsigned long first = platform::NotFound, last = platform::NotFound;
    item->getFirstSlideIndex(&first, &last);
    // Music over the whole of a looping show gets a second engine item for the next pass while
    // the last slide is incoming and the preload is that pass's first slide (not the target of a
    // jump back, which the present item plays on into).
    if (slideIndexFrom(last) == slideCount_ - 1 && slideIndexFrom(first) == 0 && shouldLoopAround() &&
        incomingIndex_ == slideCount_ - 1 && preloadIndex_ == 0)
        return true;
    return !holdsAudioItem(incomingAudioItems_, item) && !holdsAudioItem(currentAudioItems_, item);
}

bool PVPlaybackEngine::areAudioItemsLoaded() const {
    std::lock_guard lock(engineLock_);
    return std::all_of(preloadAudioItems_.begin(), preloadAudioItems_.end(),
                       [](const auto& item) { return item->isLoaded() || item->hasFailedToLoad(); });
}

// ---- Moves at a checkpoint ----

void PVPlaybackEngine::moveIncomingToCurrentAudioItems() {
    std::lock_guard lock(engineLock_);
    currentAudioItems_.insert(currentAudioItems_.end(), incomingAudioItems_.begin(), incomingAudioItems_.end());
    incomingAudioItems_.clear();
}

void PVPlaybackEngine::moveCurrentToOutgoingAudioItems() {
    std::lock_guard lock(engineLock_);
    bool looped = didLoopAround();
    AudioItems ending;
    std::erase_if(currentAudioItems_, [&](const std::shared_ptr<PVEngineAudioItem>& item) {
        if (!looped && item->isSlideIndexInLifetime(incomingIndex_)) return false;
        ending.push_back(item);
        return true;
    });
    outgoingAudioItems_ = std::move(ending);
}

void PVPlaybackEngine::movePreloadedToIncomingAudioItems() {
    std::lock_guard lock(engineLock_);
    incomingAudioItems_.insert(incomingAudioItems_.end(), preloadAudioItems_.begin(), preloadAudioItems_.end());
    preloadAudioItems_.clear();
}

// ---- Where a sound is at a checkpoint ----

double PVPlaybackEngine::positionOfAudioItem(const std::shared_ptr<PVEngineAudioItem>& item, long checkpointIndex,
                                             double* loopedTime) const {
    double looped = 0;
    double position = 0;
    if (item) {
        double in = item->inPoint();
        double out = item->outPoint();
        long first = item->slideIndex();
        if (first == checkpointIndex || first < 0 || checkpointIndex < 0 || !document_) {
            position = in;
        } else {
            const std::shared_ptr<PVAudioItem>& model = item->audioItem();
            double start = document_->checkpointTimeAtIndex((unsigned long)first) +
                           (model ? model->effectiveFadeinOffset() : 0.0);
            double t = document_->checkpointTimeAtIndex((unsigned long)checkpointIndex);
            double loop = out - in;
            // Whole loops that ended before t (strictly), counted without walking them one by one.
            if (item->loops() && loop > 0 && std::isfinite(loop) && t - start > loop && std::isfinite(t - start))
                looped = (std::ceil((t - start) / loop) - 1) * loop;
            position = in + (t - (start + looped));
        }
    }
    if (loopedTime) *loopedTime = looped;
    return position;
}

// ---- Stopping ----

void PVPlaybackEngine::stopVisualItems(const VisualItems& items) {
    for (const std::shared_ptr<PVEngineVisualItem>& item : items) {
        VQTrace(kVQLogDomainPlayback, 3, "%s %p", __PRETTY_FUNCTION__, static_cast<const void*>(item.get()));
        item->stop();
        markPicturesStillNeeded(item);
        item->unload();
    }
}

void PVPlaybackEngine::markPicturesStillNeeded(const ItemPtr& item) const {
    std::lock_guard lock(engineLock_);
    auto visualItem = std::dynamic_pointer_cast<PVEngineVisualItem>(item);
    if (!visualItem) return;
    double backing = stageView_ ? stageView_->backingScaleFactor() : 1.0;
    visualItem->setStillNeededPictures(
        PVEngineTextureTilesCache::preloadSlideWithSlide(slideAtIndex(preloadIndex_), backing, stageScaleFactor_));
}

void PVPlaybackEngine::stopAudioItems(const AudioItems& items) {
    for (const std::shared_ptr<PVEngineAudioItem>& item : items) {
        VQTrace(kVQLogDomainPlayback, 3, "%s", __PRETTY_FUNCTION__);
        if (item->isStarted()) stopAudioItem(item);
    }
}

void PVPlaybackEngine::stopAudioItem(const std::shared_ptr<PVEngineAudioItem>& item) {
    if (!item) return;
    item->stop();
    item->unload();
}
