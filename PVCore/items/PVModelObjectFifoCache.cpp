/*
 * Holds model objects oldest first and, beyond a limit, drops the oldest and has their cached data
 * purged. Changes are queued as blocks on one serial queue, which does the work of a lock on the
 * list, while the limit is an atomic because callers set it directly. Objects dropped by trimming
 * or purging pass through schedulePurge to the main queue.
 */
#include <PVCore/items/PVModelObjectFifoCache.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/model/PVBackgroundQueue.h>

#include <Platform/foundation/CaughtException.h>

#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <atomic>
#include <utility>

namespace {

// Compares control blocks, which also works for expired pointers that lock() could not turn into
// an object. Two empty pointers count as equal.
bool sameOwner(const std::weak_ptr<platform::Object>& a, const std::weak_ptr<platform::Object>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

struct Entry {
    std::shared_ptr<PVModelElement> object;
    PVCachedDocumentLink document;
};

// The list; touched only on the cache's queue.
std::vector<Entry>& entries() {
    static auto* list = new std::vector<Entry>;  // never destroyed: the queue may run during exit
    return *list;
}

std::atomic<unsigned long> sCacheSize{PVModelObjectFifoCache::kDefaultCacheSize};

// Runs the block on the cache's queue, logging an exception that escapes it.
void onQueue(const char* name, std::function<void()> block) {
    // The block keeps the bare pointer, so name must outlive it, as __PRETTY_FUNCTION__ does.
    PVModelObjectFifoCache::modelObjectQueue()->async([name, block = std::move(block)] {
        try {
            block();
        } catch (...) {
            VQLog("%s %s", name, platform::describeException(std::current_exception()).reason.c_str());
        }
    });
}

void schedulePurge(std::shared_ptr<PVModelElement> object) {
    dispatch_async_main_queue([object = std::move(object)] { object->purgeCachedData(); });
}

// On the queue: the oldest objects beyond the limit leave the list and are purged on the main queue.
void trim() {
    auto& list = entries();
    while (list.size() > sCacheSize.load()) {
        // Takes the reference out before the entry is erased, so the object lives on until its
        // purge.
        auto oldest = std::move(list.front().object);
        list.erase(list.begin());
        VQTrace(kVQLogDomainModel, 4, "%s object=%p", "PVModelObjectFifoCache::purgeCachedDataOfOldestObjects",
                static_cast<void*>(oldest.get()));
        schedulePurge(std::move(oldest));
    }
}

}  // namespace

PVCachedDocumentLink PVCachedDocumentLink::of(const PVModelElement& element) {
    return {element.document()};
}

bool PVCachedDocumentLink::matches(const PVModelElement& element, const std::weak_ptr<platform::Object>& document) const {
    const std::weak_ptr<platform::Object> none;
    // Without this, an empty document would match elements that have no document.
    if (sameOwner(document, none)) return false;
    if (!sameOwner(recorded, none) && sameOwner(recorded, document)) return true;
    const std::weak_ptr<platform::Object> present = element.document();
    return !sameOwner(present, none) && sameOwner(present, document);
}

const std::shared_ptr<platform::DispatchQueue>& PVModelObjectFifoCache::modelObjectQueue() {
    static const auto* queue = new std::shared_ptr<platform::DispatchQueue>(
        platform::DispatchQueue::makeSerial("com.velqo.pictorello.PVModelObjectFifoCache"));
    return *queue;
}

std::vector<std::shared_ptr<PVModelElement>> PVModelObjectFifoCache::modelObjectCache() {
    std::vector<std::shared_ptr<PVModelElement>> snapshot;
    // The local can be captured by reference because sync returns only after the block has run.
    modelObjectQueue()->sync([&] {
        for (const auto& entry : entries()) snapshot.push_back(entry.object);
    });
    return snapshot;
}

void PVModelObjectFifoCache::setCacheSize(unsigned long size) {
    // Nothing is trimmed here. With 250 objects listed and the limit lowered to 100, the list
    // stays at 250 until the next addition or purgeCachedDataOfOldestObjects.
    sCacheSize.store(size);
}

void PVModelObjectFifoCache::addModelObject(const std::shared_ptr<PVModelElement>& object) {
    if (!object) return;
    // Taken on the calling thread, since the element's link may be cleared before the block runs.
    PVCachedDocumentLink link = PVCachedDocumentLink::of(*object);
    onQueue(__PRETTY_FUNCTION__, [object, link = std::move(link)] {
        VQTrace(kVQLogDomainModel, 4, "%s object=%p", "PVModelObjectFifoCache::addModelObject",
                static_cast<void*>(object.get()));
        auto& list = entries();
        list.erase(std::remove_if(list.begin(), list.end(), [&](const Entry& e) { return e.object == object; }),
                   list.end());
        list.push_back({object, link});
        // With a limit of 0 the object just added is dropped and purged too.
        trim();  // after every addition, new or not
    });
}

void PVModelObjectFifoCache::purgeCachedDataOfOldestObjects() {
    onQueue(__PRETTY_FUNCTION__, trim);
}

void PVModelObjectFifoCache::purgeCachedDataOfAllObjects() {
    onQueue(__PRETTY_FUNCTION__, [] {
        auto list = std::move(entries());
        // A moved-from vector has no promised content, so it is cleared before it is used again.
        entries().clear();
        for (auto& entry : list) schedulePurge(std::move(entry.object));
    });
}

void PVModelObjectFifoCache::purgeCachedDataOfDocument(const std::weak_ptr<platform::Object>& document) {
    onQueue(__PRETTY_FUNCTION__, [document] {
        auto& list = entries();
        std::vector<Entry> kept;
        for (auto& entry : list) {
            // The match is tested before the object is moved out. Entries that stay keep their
            // order, and so their age.
            if (entry.document.matches(*entry.object, document)) schedulePurge(std::move(entry.object));
            else kept.push_back(std::move(entry));
        }
        list = std::move(kept);
    });
}
