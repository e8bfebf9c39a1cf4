#pragma once
// KeyValueObservation: the machinery behind Object::addObserver; not for direct use.
//
// One observation watches a key path of components k0 ... kn-1 from a root object. Level i is the
// object reached by the first i components, observed for key ki: it holds a Listener for ki that
// points back here, and one dependent observation (rooted at that object) per key path that ki
// depends on. Every object is held weakly. When an intermediate key changes, the levels after it
// are bound again to the objects now on the path.
//
// Binding is safe against changes on other threads:
// - a level listens before its key is read, so a change of that key after the read reaches the
//   observation and binds the path again;
// - a change that began (will-change) before the level listened is caught at its did-change, which
//   binds the path again for every listener of the key, also those that came late;
// - while a will-change of a level's key (or of a key it depends on) is open on its object, on any
//   thread, nothing is bound beyond that level: the value may be replaced (and die) before the
//   store, and the matching did-change binds;
// - every install checks that nothing changed since its read (a generation count), else reads again.
//
// An observation reports either to the callback of an Object::addObserver call or, for a dependent
// key path, to a level of its parent observation, as if that level's key had changed.
#include <Platform/foundation/KeyValueChange.h>

#include <condition_variable>
#include <functional>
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
        // ...told too when an object on the path is destroyed and so ends the observation...
        std::function<void()> ended;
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

    // The key of `level` is about to change on `object`: stops listening beyond the level, makes the
    // prior call where asked for and answers what the sink will need as the old value (null unless
    // asked for).
    Value willChange(Object& object, size_t level, KeyValueChangeKind kind, const std::vector<size_t>& indexes);
    // The key of `level` has changed on `object`: re-binds the later levels and reports the change.
    void didChange(Object& object, size_t level, KeyValueChangeKind kind, const std::vector<size_t>& indexes,
                   const Value& oldValue);
    // The key of `level` has changed on `object`, announced before this observation listened there:
    // re-binds the later levels without reporting.
    void didChangeUnannounced(Object& object, size_t level);
    // Calls the callback once with the current value (the initial option).
    void reportInitial(Object& root);

    // An object bound to one of the levels is being destroyed: the observation ends.
    void objectDestroyed();

    // Stops for good and lets go of every object. With `waitForCallbacks`, returns only once no
    // callback of this observation runs on another thread. Answers whether this call ended it.
    bool end(bool waitForCallbacks);

private:
    struct Level {
        std::weak_ptr<Object> object;
        std::vector<std::shared_ptr<KeyValueObservation>> dependents;
        uint64_t binding = 0;  // this binding of the level, unique within the observation
        // The keys of the object whose open will-change holds binding beyond the level: the level's
        // key and the first keys of its dependents.
        std::vector<std::string> changingKeys;
    };

    KeyValueObservation(std::string keyPath, std::vector<std::string> keys, Sink sink, Ancestry ancestry);
    std::vector<std::shared_ptr<KeyValueObservation>> dependentsOf(Object& object, size_t level);
    // Binds the levels after `level` (bound as `binding`) to the objects now on the path, one level at
    // a time: install a level (listening), then read its key. Stops when the level is no longer bound
    // so, or when one of its keys has an open will-change (whose did-change binds).
    void bindAfter(size_t level, uint64_t binding);
    // Called with mutex_ held. The objects touched go into `keepAlive`, which the caller drops after
    // unlocking: an object destroyed while mutex_ is held would call back into this observation.
    using KeepAlive = std::vector<std::shared_ptr<Object>>;
    // Whether `object` is the object bound to `level` now.
    bool isBoundAt(const Object& object, size_t level) const;
    // Whether `level` is bound as `binding` now.
    bool isBinding(size_t level, uint64_t binding) const;
    // Appends a level for `object` and listens to it; answers the level's binding.
    uint64_t installLevel(const std::shared_ptr<Object>& object,
                          std::vector<std::shared_ptr<KeyValueObservation>> dependents, KeepAlive& keepAlive);
    // Takes the levels `from` ... out of levels_ and stops listening to them.
    std::vector<Level> takeLevelsFrom(size_t from, KeepAlive& keepAlive);
    static void endDependents(std::vector<Level>& levels);
    static void endDependents(std::vector<std::shared_ptr<KeyValueObservation>>& dependents);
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
    uint64_t generation_ = 0;                // counts changes of the levels and open will-changes
    uint64_t lastBinding_ = 0;
    std::vector<Level> levels_;              // levels 0 ... n-1, fewer where the path breaks
    std::vector<std::thread::id> running_;   // threads inside the callback
};

}  // namespace platform
