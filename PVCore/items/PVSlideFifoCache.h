#pragma once
// PVSlideFifoCache: bounds the memory of slide previews and thumbnails. Two process-wide lists, oldest
// first, hold strong references: slides that hold a preview (and thumbnail), and visual items that
// hold a thumbnail. Adding an entry moves it to the newest end; a new entry purges the oldest ones
// beyond the limit (a slide drops its preview and thumbnail, an item its thumbnail image).
//
// Main thread only (asserted in debug builds): the lists have no lock. The one exception is
// purgeDocument, which a document calls while it is destroyed on whatever thread drops it: off the
// main thread it hands the purge to the main queue without waiting.
#include <Platform/foundation/Object.h>

#include <memory>
#include <vector>

class PVSlide;
class PVVisualItem;

class PVSlideFifoCache {
public:
    PVSlideFifoCache() = delete;

    static constexpr unsigned long kDefaultThumbnailCacheSize = 384;
    static constexpr unsigned long kDefaultPreviewCacheSize = 64;

    // The limits; a list shrinks to a new limit at its next new entry.
    static void setThumbnailCacheSize(unsigned long size);
    static void setPreviewCacheSize(unsigned long size);

    static void addVisualItemToThumbnailCache(const std::shared_ptr<PVVisualItem>& item);
    static void addSlideToPreviewCache(const std::shared_ptr<PVSlide>& slide);
    static void purgeOldestThumbnails();
    static void purgeOldestPreviews();
    // Every entry is purged and both lists dropped.
    static void purge();
    // The entries that belong to the document (by the owner of the document link recorded when they
    // were added, or of their present one) are purged and leave the lists. The link may have
    // expired: a document passes weak_from_this() from its will-dealloc step.
    static void purgeDocument(const std::weak_ptr<platform::Object>& document);

    // The lists' entries, oldest first.
    static std::vector<std::shared_ptr<PVSlide>> previewCacheSlides();
    static std::vector<std::shared_ptr<PVVisualItem>> thumbnailCacheItems();
};
