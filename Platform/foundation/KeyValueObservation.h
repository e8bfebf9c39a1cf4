#pragma once
// KeyValueObservation: the machinery behind Object::addObserver; not for direct use.
//
// One observation watches a key path of components k0 ... kn-1 from a root object. Level i is the
// object reached by the first i components, observed for key ki: it holds a Listener for ki that
// points back here, and one dependent observation (rooted at that object) per key path that ki
// depends on. Every object is held weakly. When an intermediate key changes, the levels after it
// are bound again to the objects now on the path.
//
// An observation reports either to the callback of an Object::addObserver call or, for a dependent
// key path, to a level of its parent observation, as if that level's key had changed.
#include <Platform/foundation/KeyValueChange.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

class KeyValueObservation : public std::enable_shared_from_this<KeyValueObservation> {
public:
    struct Sink {
        // Either a callback...
        ObserverCallback callback;
        void* context = nullptr;
        ObservingOptions options;
        // ...or a level of a parent observation.
        std::weak_ptr<KeyValueObservation> parent;
        size_t parentLevel = 0;
    };

    // The (object, key) levels whose dependent key paths led to an observation, outermost first; a
    // level that meets itself again is a cycle of dependencies and is not followed further.
    using Ancestry = std::vector<std::pair<std::weak_ptr<Object>, std::string>>;

    // Makes and binds an observation.
    static std::shared_ptr<KeyValueObservation> start(Object& root, const std::string& keyPath, Sink sink,
                                                      Ancestry ancestry);
    ~KeyValueObservation();

    // "a.b.c" as {"a", "b", "c"}; throws "InvalidArgumentException" for an empty component.
    static std::vector<std::string> splitKeyPath(const std::string& keyPath);

    uint64_t id() const { return id_; }

    // The key of `level` is about to change on `object`: answers what the sink will need as the old
    // value (null unless asked for) and makes the prior call where asked for.
    Value willChange(Object& object, size_t level, KeyValueChangeKind kind, const std::vector<size_t>& indexes);
    // The key of `level` has changed on `object`: re-binds the later levels and reports the change.
    void didChange(Object& object, size_t level, KeyValueChangeKind kind, const std::vector<size_t>& indexes,
                   const Value& oldValue);
    // Calls the callback once with the current value (the initial option).
    void reportInitial(Object& root);

    // An object bound to one of the levels is being destroyed: the observation ends.
    void objectDestroyed();

    // Stops for good and lets go of every object. With `waitForCallbacks`, returns only once no
    // callback of this observation runs on another thread.
    void end(bool waitForCallbacks);

private:
    struct Level {
        std::weak_ptr<Object> object;
        std::vector<std::shared_ptr<KeyValueObservation>> dependents;
    };

    KeyValueObservation(std::string keyPath, std::vector<std::string> keys, Sink sink, Ancestry ancestry);
    // Levels for components `from` ... n-1, starting at `object` (the object of level `from`).
    std::vector<Level> bindLevels(const std::shared_ptr<Object>& object, size_t from);
    std::vector<std::shared_ptr<KeyValueObservation>> dependentsOf(Object& object, size_t level);
    void rebindAfter(Object& object, size_t level);
    // Called with mutex_ held: listen to the objects of `levels`, the levels `from` ...; take the
    // levels `from` ... out of levels_ and stop listening to them. The objects touched go into
    // `keepAlive`, which the caller drops after unlocking: an object destroyed while mutex_ is held
    // would call back into this observation.
    using KeepAlive = std::vector<std::shared_ptr<Object>>;
    void registerLevels(const std::vector<Level>& levels, size_t from, KeepAlive& keepAlive);
    std::vector<Level> takeLevelsFrom(size_t from, KeepAlive& keepAlive);
    static void endDependents(std::vector<Level>& levels);
    // The value of the components `from` ... n-1 read from `object`; null where the path breaks.
    Value valueFrom(Object& object, size_t from) const;
    Value elementsAt(Object& object, const std::vector<size_t>& indexes) const;
    void report(Object& root, const KeyValueChange& change);

    const uint64_t id_;
    const std::string keyPath_;
    const std::vector<std::string> keys_;
    const Sink sink_;
    const Ancestry ancestry_;
    std::weak_ptr<Object> root_;

    std::mutex mutex_;  // guards the fields below; held only while touching them and registries
    std::condition_variable idle_;
    bool active_ = true;
    uint64_t generation_ = 0;                // counts re-bindings
    std::vector<Level> levels_;              // levels 0 ... n-1, fewer where the path breaks
    std::vector<std::thread::id> running_;   // threads inside the callback
};

}  // namespace platform
