#pragma once
// PVModelObjectFifoCache: bounds the model objects that hold cached thumbnail data. One process-wide
// list, oldest first, holds strong references; visual items add themselves when they have loaded a
// thumbnail. Beyond the limit (300 by default) the oldest objects leave the list and get
// `purgeCachedData` on the main queue.
//
// Threads: any. Every access to the list runs on the cache's own serial queue
// ("com.velqo.pictorello.PVModelObjectFifoCache"), asynchronously; `purgeCachedData` always runs on
// the main queue, asynchronously (the scheduled call keeps its object alive until it has run).
#include <PVCore/model/PVModelElement.h>

#include <Platform/foundation/DispatchQueue.h>

#include <memory>
#include <vector>

// The document an entry of the FIFO caches belonged to when it was listed, kept weakly so that it
// still matches once that document has begun to be destroyed (its elements' links are cleared then).
struct PVCachedDocumentLink {
    std::weak_ptr<platform::Object> recorded;

    static PVCachedDocumentLink of(const PVModelElement& element);
    // Whether the recorded link, or the element's present document, is `document` (same owner).
    bool matches(const PVModelElement& element, const std::weak_ptr<platform::Object>& document) const;
};

class PVModelObjectFifoCache {
public:
    PVModelObjectFifoCache() = delete;

    static constexpr unsigned long kDefaultCacheSize = 300;

    // The cache's serial queue, made once.
    static const std::shared_ptr<platform::DispatchQueue>& modelObjectQueue();
    // A snapshot of the list, oldest first, taken on the queue (waits for the work queued before).
    static std::vector<std::shared_ptr<PVModelElement>> modelObjectCache();

    static void setCacheSize(unsigned long size);
    // Moves the object to the newest end (by identity), then trims the list.
    static void addModelObject(const std::shared_ptr<PVModelElement>& object);
    static void purgeCachedDataOfOldestObjects();
    static void purgeCachedDataOfAllObjects();
    // Every listed object that belongs to the document (by the owner of the document link recorded
    // when it was added, or of its present one) is purged and leaves the list. The link may have
    // expired: a document passes weak_from_this() from its will-dealloc step.
    static void purgeCachedDataOfDocument(const std::weak_ptr<platform::Object>& document);
};
