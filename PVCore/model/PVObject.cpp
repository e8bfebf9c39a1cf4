#include <PVCore/model/PVObject.h>

#include <PVCore/document/PVDocument.h>

#include <Platform/foundation/Exception.h>
#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <utility>

PVObject::~PVObject() {
    // Objects not made by make<T> never ran willDealloc; their observations end here.
    removeAllObserverBlocks();
}

PVObject::WillDeallocToken PVObject::addWillDeallocBlock(Block block) {
    if (!block) return 0;
    std::lock_guard guard(lock());
    return willDeallocBlocks_.add(std::move(block), className());
}

void PVObject::removeWillDeallocBlock(WillDeallocToken token) { willDeallocBlocks_.remove(token); }

PVObject::WillDeallocToken PVObject::WillDeallocBlocks::add(Block block, const std::string& ownerName) {
    if (!block) return 0;
    std::lock_guard guard(mutex_);
    if (running_) {
        throw platform::Exception(platform::Exception::InternalInconsistency,
                                  ownerName + ": no will-dealloc block can be added once they run");
    }
    blocks_.emplace_back(++lastToken_, std::move(block));
    return lastToken_;
}

void PVObject::WillDeallocBlocks::remove(WillDeallocToken token) {
    Block removed;  // destroyed after the lock: what it holds may reach back here
    std::lock_guard guard(mutex_);
    auto it = std::find_if(blocks_.begin(), blocks_.end(), [&](const auto& entry) { return entry.first == token; });
    if (it == blocks_.end()) return;
    removed = std::move(it->second);
    blocks_.erase(it);
}

void PVObject::WillDeallocBlocks::run(const std::string& ownerName) {
    std::vector<Block> blocks;
    {
        std::lock_guard guard(mutex_);
        if (running_) return;
        running_ = true;
        for (auto& entry : blocks_) blocks.push_back(std::move(entry.second));
        blocks_.clear();
    }
    runWillDeallocBlocks(blocks, ownerName);
}

size_t PVObject::WillDeallocBlocks::size() const {
    std::lock_guard guard(mutex_);
    return blocks_.size();
}

PVObject::WillDeallocToken PVObject::addWillDeallocBlockToObject(platform::Object& object, Block block) {
    if (auto pvObject = dynamic_cast<PVObject*>(&object)) return pvObject->addWillDeallocBlock(std::move(block));
    if (auto document = dynamic_cast<PVDocument*>(&object)) return document->addWillDeallocBlock(std::move(block));
    return 0;
}

void PVObject::removeWillDeallocBlockFromObject(platform::Object& object, WillDeallocToken token) {
    if (token == 0) return;
    if (auto pvObject = dynamic_cast<PVObject*>(&object)) pvObject->removeWillDeallocBlock(token);
    else if (auto document = dynamic_cast<PVDocument*>(&object)) document->removeWillDeallocBlock(token);
}

void PVObject::runWillDeallocBlocks(const std::vector<Block>& blocks, const std::string& ownerName) {
    for (const auto& block : blocks) {
        // One failing block must not keep the others (removal blocks among them) from running.
        try {
            block();
        } catch (const std::exception& e) {
            VQLog("%s: a will-dealloc block of %s threw: %s", __func__, ownerName.c_str(), e.what());
        } catch (...) {
            // Nothing may leave: the blocks run while the object is being destroyed.
            VQLog("%s: a will-dealloc block of %s threw an exception not derived from std::exception", __func__,
                  ownerName.c_str());
        }
    }
}

size_t PVObject::willDeallocBlockCount() const { return willDeallocBlocks_.size(); }

void PVObject::willDealloc() {
    {
        std::lock_guard guard(lock());
        willDeallocBlocks_.run(className());
    }
    // End the observations while the object is still whole: no change message may reach a subclass
    // that is being destroyed.
    removeAllObserverBlocks();
}

void PVObject::observeValueForKeyPath(const std::string& keyPath, platform::Object* object,
                                      const platform::KeyValueChange*, void* context) {
    VQTrace(kVQLogDomainModel, 4, "%s KVO change was detected self=%s inObject=%s inKeyPath=%s", __func__,
            className().c_str(), object ? object->className().c_str() : "(null)", keyPath.c_str());
    // A context that is not in the table belongs to an observation being removed on another thread.
    if (!context) return;
    if (auto block = findObserverBlock(keyPath, context)) (*block)();
}
