/*
 * Keeps texture tiles in nested maps, from share group to file path to scale in whole percent, and
 * finds them again by nearness of scale. Storing and removing build the same keys from the tiles
 * themselves, so both reach the same entry. Methods that touch the maps hold the mutex, and those
 * that drop tiles move them into a local first, so that their release happens after unlocking. The
 * still-needed tests read only their arguments, a list gathered beforehand from the preload slide,
 * and take no lock.
 */
#include <PVCore/engine/PVEngineTextureTilesCache.h>

#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/engine/PVProposedScale.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/items/PVTitleItem.h>

#include <climits>
#include <cmath>

namespace {

// Whether q lies within [0.9 s, 2 s].
bool withinWindow(double q, double s) { return 0.9 * s <= q && q <= 2 * s; }

// No tiles count as scale 0, which keyForScale turns into "0".
double scaleOf(const PVEngineTextureTilesCache::TilesPtr& tiles) { return tiles ? tiles->scale() : 0; }

}  // namespace

// The first call creates the cache; the language makes the initialisation of a local static
// thread-safe, so simultaneous first calls get the same instance.
std::shared_ptr<PVEngineTextureTilesCache> PVEngineTextureTilesCache::sharedCache() {
    // Never destroyed: loading work may still reach it while the process exits.
    static const auto* shared =
        new std::shared_ptr<PVEngineTextureTilesCache>(platform::make<PVEngineTextureTilesCache>());
    return *shared;
}

// The load context wins when both are given. Look-ups and stores must both derive the group this
// way, or tiles would be filed where the asker does not look.
std::uint64_t PVEngineTextureTilesCache::shareGroupOfContexts(const platform::gl::Context* loadContext,
                                                              const platform::gl::Context* displayContext) {
    if (loadContext) return loadContext->shareGroup();
    return displayContext ? displayContext->shareGroup() : 0;
}

std::uint64_t PVEngineTextureTilesCache::shareGroupOfTiles(const TilesPtr& tiles) {
    if (!tiles) return 0;
    return shareGroupOfContexts(tiles->loadContext().get(), tiles->displayContext().get());
}

// Only a null reference gives no key, and the callers then do nothing or answer that nothing was
// found or needed.
std::optional<std::string> PVEngineTextureTilesCache::keyForFileRef(const std::shared_ptr<PVFileRef>& fileRef) {
    if (!fileRef) return std::nullopt;
    return fileRef->path();
}

// Scales that round to the same percent share one entry: 0.996 and 1.004 both give "100". The
// negated comparison is also true for NaN, which gets "0".
std::string PVEngineTextureTilesCache::keyForScale(double scale) {
    const double percent = scale * 100 + 0.5;
    // A scale no integer holds (NaN, huge) gets the key of its bound.
    if (!(percent > double(INT_MIN))) return std::to_string(percent < 0 ? INT_MIN : 0);
    // The upper bound is tested before the cast, because converting a double that int cannot hold
    // is undefined.
    return std::to_string(percent >= double(INT_MAX) ? INT_MAX : int(percent));
}

// A null slide gives none, while a slide without items gives an empty list; the still-needed tests
// answer false for both.
PVEngineTextureTilesCache::PreloadSlide PVEngineTextureTilesCache::preloadSlideWithSlide(
    const std::shared_ptr<PVSlide>& slide, double backingScaleFactor, double stageScaleFactor) {
    if (!slide) return std::nullopt;
    std::vector<PVEnginePreloadPicture> pictures;
    for (const auto& item : slide->visualItems()) {
        if (!item) continue;
        PVEnginePreloadPicture picture;
        // A title is matched by its cached image file, the same file PVEngineTitleItem passes on
        // when it loads and unloads its tiles.
        auto* title = dynamic_cast<const PVTitleItem*>(item.get());
        const std::shared_ptr<PVFileRef> file =
            title ? std::shared_ptr<PVFileRef>(title->cachedImageFile()) : item->fileRef();
        picture.path = file ? file->path() : std::string();
        if (title) picture.text = title->text();
        picture.proposedScale = PVProposedScaleForVisualItem(*item, backingScaleFactor, stageScaleFactor);
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

void PVEngineTextureTilesCache::setTextureTiles(const TilesPtr& tiles, const std::shared_ptr<PVFileRef>& fileRef) {
    const auto file = keyForFileRef(fileRef);
    if (!file) return;
    // Declared before the guard and so destroyed after it: the old tiles are released once the
    // mutex is free. Swapping these two lines would release them under the lock.
    TilesPtr replaced;
    std::lock_guard guard(mutex_);
    auto& files = textureTiles_[shareGroupOfTiles(tiles)];
    auto& entry = files[*file][keyForScale(scaleOf(tiles))];
    replaced = std::exchange(entry, tiles);
    // Null tiles were just stored under "0" of group 0; erasing that key leaves no null entry
    // behind.
    if (!tiles) files[*file].erase(keyForScale(0));
}

// The result shares ownership, so it stays valid if another thread removes the entry right after
// the unlock.
PVEngineTextureTilesCache::TilesPtr PVEngineTextureTilesCache::textureTilesForFileRef(
    const std::shared_ptr<PVFileRef>& fileRef, double desiredScale, std::uint64_t shareGroup) const {
    const auto file = keyForFileRef(fileRef);
    if (!file) return nullptr;
    std::lock_guard guard(mutex_);
    auto group = textureTiles_.find(shareGroup);
    if (group == textureTiles_.end()) return nullptr;
    auto entry = group->second.find(*file);
    if (entry == group->second.end()) return nullptr;
    TilesPtr best;
    double bestDistance = INFINITY;
    // Every stored scale is compared, because the keys are sorted as text and not by size. For an
    // asked scale of 2 the window is 1.8 to 4; 1.875 and 2.125 are equally near, and the larger,
    // 2.125, is taken.
    for (const auto& [key, tiles] : entry->second) {
        const double s = scaleOf(tiles);
        if (!tiles || !withinWindow(s, desiredScale)) continue;
        const double distance = std::fabs(s - desiredScale);
        if (distance < bestDistance || (distance == bestDistance && s > scaleOf(best))) {
            best = tiles;
            bestDistance = distance;
        }
    }
    return best;
}

// The entry is found by group, file and percent, not by comparing pointers, so other tiles stored
// under the same key are removed too.
void PVEngineTextureTilesCache::removeTextureTiles(const TilesPtr& tiles, const std::shared_ptr<PVFileRef>& fileRef) {
    const auto file = keyForFileRef(fileRef);
    if (!file) return;
    TilesPtr removed;
    std::lock_guard guard(mutex_);
    auto group = textureTiles_.find(shareGroupOfTiles(tiles));
    if (group == textureTiles_.end()) return;
    auto entry = group->second.find(*file);
    if (entry == group->second.end()) return;
    auto stored = entry->second.find(keyForScale(scaleOf(tiles)));
    if (stored == entry->second.end()) return;
    removed = std::move(stored->second);
    entry->second.erase(stored);
}

// The swap empties the map in one short step under the mutex; the tiles go when `removed` is
// destroyed after the unlock.
void PVEngineTextureTilesCache::removeAllTextureTiles() {
    std::map<std::uint64_t, TilesDictionary> removed;
    std::lock_guard guard(mutex_);
    removed.swap(textureTiles_);
}

void PVEngineTextureTilesCache::removeAllTextureTilesOfShareGroup(std::uint64_t shareGroup) {
    TilesDictionary removed;
    std::lock_guard guard(mutex_);
    auto group = textureTiles_.find(shareGroup);
    if (group == textureTiles_.end()) return;
    removed.swap(group->second);
    textureTiles_.erase(group);
}

// The window is laid around the tiles' scale s: tiles of scale 0.5 are still needed for a proposed
// scale from 0.45 to 1. Pictures without a path are skipped and match nothing.
bool PVEngineTextureTilesCache::engineStillNeedsTextureTiles(const TilesPtr& tiles,
                                                             const std::shared_ptr<PVFileRef>& fileRef,
                                                             const PreloadSlide& preloadSlide) const {
    const auto file = keyForFileRef(fileRef);
    if (!file || !preloadSlide) return false;
    const double s = scaleOf(tiles);
    for (const PVEnginePreloadPicture& picture : *preloadSlide)
        if (!picture.path.empty() && picture.path == *file && withinWindow(picture.proposedScale, s)) return true;
    return false;
}

// Entries without a text, those that are not titles, are passed over. The file plays no part, so
// two titles with equal text match even if their image files differ.
bool PVEngineTextureTilesCache::engineStillNeedsTextureTiles(const TilesPtr& tiles,
                                                             const platform::text::AttributedString& text,
                                                             const PreloadSlide& preloadSlide) const {
    if (!preloadSlide) return false;
    const double s = scaleOf(tiles);
    for (const PVEnginePreloadPicture& picture : *preloadSlide)
        if (picture.text && picture.text->isEqualToAttributedString(text) && withinWindow(picture.proposedScale, s))
            return true;
    return false;
}

// The dictionary is a copy made under the mutex, but it shares the tiles and keeps them alive as
// long as the caller holds it.
PVEngineTextureTilesCache::TilesDictionary PVEngineTextureTilesCache::textureTiles(std::uint64_t shareGroup) const {
    std::lock_guard guard(mutex_);
    auto group = textureTiles_.find(shareGroup);
    return group == textureTiles_.end() ? TilesDictionary() : group->second;
}
