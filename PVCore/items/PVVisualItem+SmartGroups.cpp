// PVVisualItem's smart groups: items tied together so that a change of media in one, the master, can
// be carried to the others. Each item lists the uuids of its group; since copies get fresh uuids,
// the process-wide map records source -> copy for every copy made, so the lists of copied items can
// be rewritten to the copies' uuids afterwards.
#include <PVCore/items/PVVisualItem.h>

#include <PVCore/document/PVDocument.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/model/PVBackgroundQueue.h>

#include <Platform/foundation/KeyValueChangeScope.h>

#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <string>

std::map<std::string, std::string>& smartGroupMap() {
    // Made once, never destroyed: items may be destroyed while the process exits.
    static auto* map = new std::map<std::string, std::string>;
    return *map;
}

namespace {

std::string joined(const PVVisualItem::UUIDList& uuids) {
    std::string text;
    for (const auto& uuid : uuids) text += (text.empty() ? "" : ", ") + uuid;
    return text;
}

}  // namespace

void PVVisualItem::setSmartGroupUUIDs(std::optional<UUIDList> uuids) {
    VQTrace(kVQLogDomainModel, 3, "%s self=%p uuid=%s\n%s\n\n", __PRETTY_FUNCTION__, static_cast<void*>(this),
            uuid().c_str(), uuids ? joined(*uuids).c_str() : "(null)");
    auto old = atomic_smartGroupUUIDs();
    recordUndoInvocation<PVVisualItem>([old](PVVisualItem& item) { item.setSmartGroupUUIDs(old); });
    platform::KeyValueChangeScope change(*this, "smartGroupUUIDs");
    setAtomic_smartGroupUUIDs(std::move(uuids));
}

void PVVisualItem::addToSmartGroupMap_srcUUID(const std::string& source, const std::string& destination) {
    if (source.empty() || destination.empty()) return;
    PVBackgroundQueue::dispatchSyncSerialVIP([&] { smartGroupMap()[source] = destination; });
}

void PVVisualItem::smartGroupMapRemoveUUID(const std::string& uuid) {
    if (uuid.empty()) return;
    PVBackgroundQueue::dispatchSyncSerialVIP([&] {
        auto& map = smartGroupMap();
        auto found = std::find_if(map.begin(), map.end(),
                                  [&](const auto& entry) { return entry.first == uuid || entry.second == uuid; });
        if (found != map.end()) map.erase(found);
    });
}

void PVVisualItem::convertSmartGroupUUIDsInSlides(const std::vector<std::shared_ptr<PVSlide>>& slides) {
    for (const auto& slide : slides) {
        if (!slide) continue;
        for (const auto& item : slide->visualItems()) item->_convertSmartGroupUUIDs();
    }
    PVBackgroundQueue::dispatchSyncSerialVIP([] { smartGroupMap().clear(); });
}

void PVVisualItem::_convertSmartGroupUUIDs() {
    const auto uuids = atomic_smartGroupUUIDs();
    if (!uuids) return;
    UUIDList converted;
    PVBackgroundQueue::dispatchSyncSerialVIP([&] {
        const auto& map = smartGroupMap();
        for (const auto& uuid : *uuids) {
            auto found = map.find(uuid);
            if (found != map.end()) converted.push_back(found->second);
        }
    });
    // Stored on the caller's thread: the undo manager belongs to the main thread.
    if (converted.size() < uuids->size())
        VQLog("%s ERROR didn't get correct number of UUIDs after conversion (%d vs %d)", __PRETTY_FUNCTION__,
              int(uuids->size()), int(converted.size()));
    setSmartGroupUUIDs(std::move(converted));
}

std::optional<std::vector<std::shared_ptr<PVVisualItem>>> PVVisualItem::smartGroupVisualItems() const {
    const auto uuids = atomic_smartGroupUUIDs();
    if (!uuids) return std::nullopt;
    std::vector<std::shared_ptr<PVVisualItem>> members;
    const auto document = this->document();
    if (!document) return members;
    for (const auto& item : document->allVisualItems()) {
        if (std::find(uuids->begin(), uuids->end(), item->uuid()) != uuids->end()) members.push_back(item);
    }
    return members;
}

std::optional<std::vector<std::shared_ptr<PVVisualItem>>> PVVisualItem::updateSmartGroupContentWithMasterVisualItem(
    const std::shared_ptr<PVVisualItem>& master) {
    auto members = smartGroupVisualItems();
    if (!members) return members;
    for (const auto& member : *members) {
        if (member != master) member->updateContentWithMasterVisualItem(master, true);
    }
    return members;
}

bool PVVisualItem::updateContentWithMasterVisualItem(const std::shared_ptr<PVVisualItem>&, bool) {
    return false;
}
