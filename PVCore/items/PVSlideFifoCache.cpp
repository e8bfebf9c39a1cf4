#include <PVCore/items/PVSlideFifoCache.h>

#include <PVCore/items/PVModelObjectFifoCache.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/items/PVVisualItem.h>
#include <PVCore/model/PVBackgroundQueue.h>

#include <Platform/foundation/RunLoop.h>

#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <cassert>
#include <optional>
#include <utility>

namespace {

template <class T>
struct Entry {
    std::shared_ptr<T> object;
    PVCachedDocumentLink document;
};

// The two lists, made at their first entry. Main thread only.
struct Lists {
    std::optional<std::vector<Entry<PVVisualItem>>> thumbnails;
    std::optional<std::vector<Entry<PVSlide>>> previews;
    unsigned long thumbnailCacheSize = PVSlideFifoCache::kDefaultThumbnailCacheSize;
    unsigned long previewCacheSize = PVSlideFifoCache::kDefaultPreviewCacheSize;
};

Lists& lists() {
    assert(platform::RunLoop::isMainThread());
    static auto* lists = new Lists;  // never destroyed: documents may go during exit
    return *lists;
}

void purgeEntry(PVVisualItem& item) {
    VQTrace(kVQLogDomainModel, 3, "%s visualItem=%s", "PVSlideFifoCache", item.uuid().c_str());
    item.setThumbnailImage(nullptr);
}

void purgeEntry(PVSlide& slide) {
    VQTrace(kVQLogDomainModel, 4, "%s slide=%lu", "PVSlideFifoCache", slide.index());
    slide.setPreview(nullptr);
    slide.setThumbnail(nullptr);
}

template <class T>
void purgeOldest(std::optional<std::vector<Entry<T>>>& list, unsigned long limit) {
    if (!list) return;
    while (list->size() > limit) {
        auto oldest = std::move(list->front().object);
        list->erase(list->begin());
        purgeEntry(*oldest);
    }
}

// Moves the object to the newest end; answers whether it was not listed before.
template <class T>
bool moveToNewestEnd(std::optional<std::vector<Entry<T>>>& list, const std::shared_ptr<T>& object, size_t capacity) {
    if (!list) {
        list.emplace();
        list->reserve(capacity);
    }
    auto found = std::find_if(list->begin(), list->end(), [&](const Entry<T>& e) { return e.object == object; });
    const bool isNew = found == list->end();
    if (!isNew) list->erase(found);
    list->push_back({object, PVCachedDocumentLink::of(*object)});
    return isNew;
}

template <class T>
void purgeDocumentEntries(std::optional<std::vector<Entry<T>>>& list, const std::weak_ptr<platform::Object>& document,
                          void (*purge)(T&)) {
    if (!list) return;
    std::vector<Entry<T>> kept;
    for (auto& entry : *list) {
        if (entry.document.matches(*entry.object, document)) purge(*entry.object);
        else kept.push_back(std::move(entry));
    }
    *list = std::move(kept);
}

template <class T>
std::vector<std::shared_ptr<T>> objectsOf(const std::optional<std::vector<Entry<T>>>& list) {
    std::vector<std::shared_ptr<T>> objects;
    if (list)
        for (const auto& entry : *list) objects.push_back(entry.object);
    return objects;
}

}  // namespace

void PVSlideFifoCache::setThumbnailCacheSize(unsigned long size) { lists().thumbnailCacheSize = size; }

void PVSlideFifoCache::setPreviewCacheSize(unsigned long size) { lists().previewCacheSize = size; }

void PVSlideFifoCache::addVisualItemToThumbnailCache(const std::shared_ptr<PVVisualItem>& item) {
    if (!item) return;
    auto& all = lists();
    if (moveToNewestEnd(all.thumbnails, item, all.thumbnailCacheSize)) {
        VQTrace(kVQLogDomainModel, 3, "%s inVisualItem=%s", __PRETTY_FUNCTION__, item->uuid().c_str());
        purgeOldestThumbnails();
    }
}

void PVSlideFifoCache::addSlideToPreviewCache(const std::shared_ptr<PVSlide>& slide) {
    if (!slide) return;
    auto& all = lists();
    if (moveToNewestEnd(all.previews, slide, all.previewCacheSize)) {
        VQTrace(kVQLogDomainModel, 3, "%s slide=%lu", __PRETTY_FUNCTION__, slide->index());
        purgeOldestPreviews();
    }
}

void PVSlideFifoCache::purgeOldestThumbnails() {
    auto& all = lists();
    purgeOldest(all.thumbnails, all.thumbnailCacheSize);
}

void PVSlideFifoCache::purgeOldestPreviews() {
    auto& all = lists();
    purgeOldest(all.previews, all.previewCacheSize);
}

void PVSlideFifoCache::purge() {
    auto& all = lists();
    auto thumbnails = std::move(all.thumbnails);
    auto previews = std::move(all.previews);
    all.thumbnails.reset();
    all.previews.reset();
    if (thumbnails)
        for (auto& entry : *thumbnails) purgeEntry(*entry.object);
    if (previews)
        for (auto& entry : *previews) purgeEntry(*entry.object);
}

void PVSlideFifoCache::purgeDocument(const std::weak_ptr<platform::Object>& document) {
    if (!platform::RunLoop::isMainThread()) {
        dispatch_async_main_queue([document] { purgeDocument(document); });
        return;
    }
    auto& all = lists();
    purgeDocumentEntries<PVVisualItem>(all.thumbnails, document,
                                       [](PVVisualItem& item) { item.setThumbnailImage(nullptr); });
    purgeDocumentEntries<PVSlide>(all.previews, document, [](PVSlide& slide) { slide.purgeCacheImages(); });
}

std::vector<std::shared_ptr<PVSlide>> PVSlideFifoCache::previewCacheSlides() { return objectsOf(lists().previews); }

std::vector<std::shared_ptr<PVVisualItem>> PVSlideFifoCache::thumbnailCacheItems() {
    return objectsOf(lists().thumbnails);
}
