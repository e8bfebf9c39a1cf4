#pragma once
// PVObject: the root of the document model's classes and of the renderer's textures.
//
// It adds two things to platform::Object:
// - will-dealloc blocks: argument-less blocks that run, in the order added, just before the object
//   is destroyed (from make<T>'s deleter, on the thread that dropped the last reference). The object
//   cannot be kept alive by a block: by then no shared_ptr to it is left.
// - observer blocks (the KVOBlocks extension below): key-value observing in which an argument-less
//   block runs on every change of a key path. An observation ends by itself when the observing
//   object, or any object along the key path as it was when the observation began (or as it is
//   after re-binding), is destroyed. Each observation puts removal blocks on those objects and takes
//   them back when it ends, so long-lived objects do not collect blocks.
//
// Make PVObjects with platform::make<T>; objects made otherwise never run their will-dealloc blocks
// and cannot be observed.
#include <Platform/foundation/KeyValueChange.h>
#include <Platform/foundation/Object.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class PVObject : public platform::Object {
public:
    using Block = std::function<void()>;
    // The identifier of a block observation: the stored block itself, compared by pointer.
    using ObserverBlock = std::shared_ptr<Block>;
    // Names one will-dealloc block for its removal; 0 names none.
    using WillDeallocToken = uint64_t;

    PVObject() = default;
    ~PVObject() override;

    // Appends the block to the will-dealloc blocks, under lock(), and answers its token (0 for an
    // empty block, which is ignored). Adding one once they run (from a running will-dealloc block of
    // the same object) is a programming error: it throws platform::Exception.
    WillDeallocToken addWillDeallocBlock(Block block);
    // Takes the block of the token out; nothing once the blocks have begun to run.
    void removeWillDeallocBlock(WillDeallocToken token);
    size_t willDeallocBlockCount() const;
    // Adds the block to the will-dealloc blocks of `object` when it keeps them (a PVObject or a
    // PVDocument) and answers its token, 0 when the object keeps none.
    static WillDeallocToken addWillDeallocBlockToObject(platform::Object& object, Block block);
    static void removeWillDeallocBlockFromObject(platform::Object& object, WillDeallocToken token);
    // Runs will-dealloc blocks in order; one that throws is logged and the others still run.
    static void runWillDeallocBlocks(const std::vector<Block>& blocks, const std::string& ownerName);

    // The will-dealloc blocks of one object (a PVObject's, a PVDocument's). The owner adds and runs
    // them under its lock(); removal takes only the list's own mutex, so that ending an observation
    // never waits for the lock of an object on its path. Adding while they run throws.
    class WillDeallocBlocks {
    public:
        // Appends the block and answers its token; an empty one is ignored (0). Throws
        // platform::Exception "InternalInconsistency" once the blocks run.
        WillDeallocToken add(Block block, const std::string& ownerName);
        // Takes out the block of the token; nothing when it is not there (or the blocks run).
        void remove(WillDeallocToken token);
        // Runs the blocks with runWillDeallocBlocks, once.
        void run(const std::string& ownerName);
        size_t size() const;

    private:
        mutable std::mutex mutex_;
        std::vector<std::pair<WillDeallocToken, Block>> blocks_;
        WillDeallocToken lastToken_ = 0;
        bool running_ = false;
    };

    // The change message of observations made through this object. A context that is one of this
    // object's observer blocks for the key path runs that block; any other context is ignored.
    // Subclasses that observe with contexts of their own handle those and pass the rest on.
    virtual void observeValueForKeyPath(const std::string& keyPath, platform::Object* object,
                                        const platform::KeyValueChange* change, void* context);

    // ---- KVOBlocks: observer blocks (PVObject+KVOBlocks.cpp) ----

    // Observes a key path of this object: the block runs, with no arguments, after each change.
    // Answers the identifier of the observation, or null (and does nothing) for an empty key path or
    // block. Unless the key path contains "self", the observation ends when this object is destroyed;
    // it also ends when any object reached along the key path (each component but the last, read now,
    // through a removal block; or reached later, when the path is bound again) is destroyed. An
    // observation ended that way does not wait for its block running on another thread. Throws
    // platform::Exception for a malformed key path ("a..b") and for an object not owned by a
    // shared_ptr.
    ObserverBlock addObserverForKeyPath(const std::string& keyPath, Block block);
    // Ends the observation whose identifier is `identifier` (a null identifier: every observation of
    // the key path) and takes its removal blocks back. An identifier that is not one of the key
    // path's does nothing. Once it returns the block does not run again (it waits for a run on
    // another thread to finish).
    void removeObserverForKeyPath(const std::string& keyPath, const ObserverBlock& identifier);
    // Ends every block observation of this object.
    void removeAllObserverBlocks();
    bool isObservingKeyPath(const std::string& keyPath) const;

protected:
    // Runs the will-dealloc blocks, then ends the block observations. Subclasses that override it
    // call it last.
    void willDealloc() override;

private:
    // A removal block put on an object along an observation's key path.
    struct RemovalBlock {
        std::weak_ptr<platform::Object> object;
        WillDeallocToken token;
    };
    struct Observation {
        ObserverBlock block;
        platform::ObservationToken token;
        std::vector<RemovalBlock> removalBlocks;
    };

    // The components of the key path split at ".", less the last.
    static std::vector<std::string> _automaticKeysForKeyPath(const std::string& keyPath);
    // Gives `object`, when it keeps will-dealloc blocks, one that ends the observation, and records
    // it with the observation; false when the observation has ended meanwhile.
    bool _removeObserverForKeyPath(const std::string& keyPath, platform::Object* object, const ObserverBlock& block);
    // Records the token of a block's observation; false when the block is no longer in the table.
    bool setObservationToken(const std::string& keyPath, const ObserverBlock& block, platform::ObservationToken token);
    ObserverBlock findObserverBlock(const std::string& keyPath, const void* context) const;
    // Takes the named observations (all of the key path for a null block) out of the table and ends
    // them, waiting for a change message running on another thread only with `wait`.
    void removeObserverBlocks(const std::string& keyPath, const ObserverBlock& identifier, bool wait);
    void endObservations(const std::vector<Observation>& observations, bool wait);

    WillDeallocBlocks willDeallocBlocks_;  // guarded by lock()

    mutable std::mutex observerBlocksMutex_;  // never held while a block or an observer runs
    std::map<std::string, std::vector<Observation>> observerBlocks_;
};
