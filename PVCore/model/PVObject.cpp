#include <PVCore/model/PVObject.h>

#include <PVCore/document/PVDocument.h>

#include <Platform/foundation/Exception.h>
#include <VQFoundation/VQLog.h>

#include <utility>

PVObject::~PVObject() {
    // Objects not made by make<T> never ran willDealloc; their observations end here.
    removeAllObserverBlocks();
}

void PVObject::addWillDeallocBlock(Block block) {
    if (!block) return;
    std::lock_guard guard(lock());
    willDeallocBlocks_.add(std::move(block), className());
}

void PVObject::WillDeallocBlocks::add(Block block, const std::string& ownerName) {
    if (!block) return;
    if (running_) {
        throw platform::Exception(platform::Exception::InternalInconsistency,
                                  ownerName + ": a will-dealloc block cannot add a will-dealloc block");
    }
    blocks_.push_back(std::move(block));
}

void PVObject::WillDeallocBlocks::run(const std::string& ownerName) {
    running_ = true;
    runWillDeallocBlocks(blocks_, ownerName);
    running_ = false;
}

bool PVObject::addWillDeallocBlockToObject(platform::Object& object, Block block) {
    if (auto pvObject = dynamic_cast<PVObject*>(&object)) {
        pvObject->addWillDeallocBlock(std::move(block));
        return true;
    }
    if (auto document = dynamic_cast<PVDocument*>(&object)) {
        document->addWillDeallocBlock(std::move(block));
        return true;
    }
    return false;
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

size_t PVObject::willDeallocBlockCount() const {
    std::lock_guard guard(lock());
    return willDeallocBlocks_.size();
}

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
