// PVObject: observer blocks.
#include <PVCore/model/PVObject.h>

#include <Platform/foundation/CaughtException.h>
#include <Platform/foundation/Exception.h>
#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <string>
#include <utility>

PVObject::ObserverBlock PVObject::addObserverForKeyPath(const std::string& keyPath, Block block) {
    if (keyPath.empty() || !block) return nullptr;
    auto owner = weak_from_this().lock();
    if (!owner) {
        throw platform::Exception(platform::Exception::InvalidArgument,
                                  className() + " is not owned by a shared_ptr and cannot observe");
    }
    auto observer = std::static_pointer_cast<PVObject>(owner);
    auto stored = std::make_shared<Block>(std::move(block));
    std::weak_ptr<PVObject> weakObserver = observer;
    std::weak_ptr<Block> weakBlock = stored;
    // The block is in the table before the observation starts, so that a change announced on another
    // thread meanwhile finds it. The context is the stored block; the change message looks it up in
    // the table before calling it.
    {
        std::lock_guard guard(observerBlocksMutex_);
        observerBlocks_[keyPath].push_back({stored, {}, {}});
    }
    platform::ObservationToken token;
    try {
        token = addObserver(
            keyPath, {},
            // Observer and block are reached through weak references only: an observation ended by a
            // will-dealloc block does not wait for a change message already on its way.
            [weakObserver, weakBlock](const std::string& path, platform::Object& object,
                                      const platform::KeyValueChange& change, void*) {
                auto self = weakObserver.lock();
                auto current = weakBlock.lock();
                if (self && current) self->observeValueForKeyPath(path, &object, &change, current.get());
            },
            stored.get(),
            // Ended because an object reached after re-binding (which has no removal block) died.
            [weakObserver, weakBlock, keyPath] {
                auto self = weakObserver.lock();
                auto current = weakBlock.lock();
                if (self && current) self->removeObserverBlocks(keyPath, current, false);
            });
    } catch (...) {
        removeObserverForKeyPath(keyPath, stored);
        throw;
    }
    if (!setObservationToken(keyPath, stored, token)) {
        // Removed on another thread before it had started.
        removeObserver(token);
        return stored;
    }

    // The observing object gets a removal block unless the key path names it as "self"; every other
    // object on the path gets one too.
    const bool namesSelf = keyPath.find("self") != std::string::npos;
    if (!namesSelf && !_removeObserverForKeyPath(keyPath, this, stored)) return stored;
    std::shared_ptr<platform::Object> object = observer;
    for (const auto& key : _automaticKeysForKeyPath(keyPath)) {
        platform::Value value;
        try {
            value = object->valueForKey(key);
        } catch (...) {
            // The observation has started: whatever a key throws, the caller gets its identifier.
            platform::logCaughtException(std::string(__func__) + ", reading \"" + key + "\" of " +
                                         object->className());
            break;
        }
        if (!value.isObject()) break;
        object = value.asObject();
        if (object.get() != this && !_removeObserverForKeyPath(keyPath, object.get(), stored)) break;
    }
    return stored;
}

void PVObject::removeObserverForKeyPath(const std::string& keyPath, const ObserverBlock& identifier) {
    removeObserverBlocks(keyPath, identifier, true);
}

void PVObject::removeObserverBlocks(const std::string& keyPath, const ObserverBlock& identifier, bool wait) {
    if (keyPath.empty()) return;
    std::vector<Observation> removed;
    {
        std::lock_guard guard(observerBlocksMutex_);
        auto entry = observerBlocks_.find(keyPath);
        if (entry == observerBlocks_.end()) return;
        auto& list = entry->second;
        if (identifier) {
            auto it = std::find_if(list.begin(), list.end(), [&](const Observation& o) { return o.block == identifier; });
            if (it != list.end()) {
                removed.push_back(std::move(*it));
                list.erase(it);
            }
        } else {
            removed.swap(list);
        }
        if (list.empty()) observerBlocks_.erase(entry);
    }
    endObservations(removed, wait);
}

void PVObject::removeAllObserverBlocks() {
    std::map<std::string, std::vector<Observation>> removed;
    {
        std::lock_guard guard(observerBlocksMutex_);
        removed.swap(observerBlocks_);
    }
    for (const auto& [keyPath, list] : removed) endObservations(list, true);
}

void PVObject::endObservations(const std::vector<Observation>& observations, bool wait) {
    for (const auto& observation : observations) {
        if (wait) removeObserver(observation.token);
        else removeObserverWithoutWaiting(observation.token);
        // Take the removal blocks back from the objects that are still there.
        for (const auto& removal : observation.removalBlocks) {
            if (auto object = removal.object.lock()) removeWillDeallocBlockFromObject(*object, removal.token);
        }
    }
}

bool PVObject::isObservingKeyPath(const std::string& keyPath) const {
    std::lock_guard guard(observerBlocksMutex_);
    return observerBlocks_.count(keyPath) != 0;
}

std::vector<std::string> PVObject::_automaticKeysForKeyPath(const std::string& keyPath) {
    std::vector<std::string> keys;
    size_t start = 0;
    for (size_t dot = keyPath.find('.'); dot != std::string::npos; dot = keyPath.find('.', start)) {
        keys.push_back(keyPath.substr(start, dot - start));
        start = dot + 1;
    }
    return keys;
}

bool PVObject::_removeObserverForKeyPath(const std::string& keyPath, platform::Object* object,
                                         const ObserverBlock& block) {
    if (!object) return true;
    std::weak_ptr<PVObject> observer = std::static_pointer_cast<PVObject>(shared_from_this());
    std::weak_ptr<Block> weakBlock = block;
    const WillDeallocToken token =
        addWillDeallocBlockToObject(*object, [className = object->className(), keyPath, observer, weakBlock] {
            auto observing = observer.lock();
            auto stored = weakBlock.lock();
            if (!observing || !stored) return;
            VQTrace(kVQLogDomainModel, 4, "%s  -  [%s willDealloc]  -  removing observer %s",
                    "PVObject::_removeObserverForKeyPath", className.c_str(), keyPath.c_str());
            // Runs under whatever locks the destroying thread holds: ends the observation without
            // waiting for a change message running elsewhere.
            observing->removeObserverBlocks(keyPath, stored, false);
        });
    if (token == 0) return true;
    {
        std::lock_guard guard(observerBlocksMutex_);
        auto entry = observerBlocks_.find(keyPath);
        if (entry != observerBlocks_.end()) {
            for (auto& observation : entry->second) {
                if (observation.block != block) continue;
                observation.removalBlocks.push_back({object->weak_from_this(), token});
                return true;
            }
        }
    }
    // The observation ended meanwhile: its removal block is not needed.
    removeWillDeallocBlockFromObject(*object, token);
    return false;
}

bool PVObject::setObservationToken(const std::string& keyPath, const ObserverBlock& block,
                                   platform::ObservationToken token) {
    std::lock_guard guard(observerBlocksMutex_);
    auto entry = observerBlocks_.find(keyPath);
    if (entry == observerBlocks_.end()) return false;
    for (auto& observation : entry->second) {
        if (observation.block == block) {
            observation.token = token;
            return true;
        }
    }
    return false;
}

PVObject::ObserverBlock PVObject::findObserverBlock(const std::string& keyPath, const void* context) const {
    std::lock_guard guard(observerBlocksMutex_);
    auto entry = observerBlocks_.find(keyPath);
    if (entry == observerBlocks_.end()) return nullptr;
    for (const auto& observation : entry->second) {
        if (observation.block.get() == context) return observation.block;
    }
    return nullptr;
}
