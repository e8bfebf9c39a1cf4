#pragma once
// Object: the root of every reference-counted class that is observed, addressed by key or archived.
//
// Objects live in std::shared_ptr and are made with platform::make<T>(...); back pointers are
// std::weak_ptr. An Object offers:
// - a recursive lock of its own (`lock()`), taken by code that needs a consistent view of it;
// - a will-dealloc hook, run by make<T>'s deleter just before destruction;
// - key-value coding: values read and written by key (valueForKey / setValueForKey) as Values.
//   Each class answers its own keys, usually from a KeyTable, and passes the rest to its base;
//   keys nobody answers end in valueForUndefinedKey / setValueForUndefinedKey, which a class may
//   override to forward keys to a helper object;
// - key-value observing: callbacks on changes of a key path, announced by the object's public
//   setters with willChangeValueForKey / didChangeValueForKey (or a KeyValueChangeScope).
//
// Threads: changes may be announced on any thread and observers are called on that thread. The
// observer registry has its own mutex, never held while an observer runs. Observation holds objects
// weakly: an observation never keeps an object alive and never touches one that is gone.
#include <Platform/foundation/KeyValueChange.h>
#include <Platform/foundation/Value.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

class KeyValueObservation;

// The deleter of objects made by make<T>: runs willDealloc, then deletes.
struct ObjectDeleter {
    void operator()(Object* object) const;
};

// Makes a T (a class derived from Object) whose last release runs its willDealloc hook. T's
// constructor must be public. Classes without a hook may also be made with std::make_shared.
template <class T, class... Args>
std::shared_ptr<T> make(Args&&... args) {
    static_assert(std::is_base_of_v<Object, T>, "make<T> makes Objects");
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...), ObjectDeleter{});
}

class Object : public std::enable_shared_from_this<Object> {
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object();

    // The name of the object's class, "PVColor" or "platform::Error".
    virtual std::string className() const;
    // Text for logs; "<ClassName: 0x...>" unless a class says more.
    virtual std::string description() const;

    // The object's own recursive mutex: `std::lock_guard guard(object.lock());`.
    std::recursive_mutex& lock() const { return lock_; }

    // ---- Key-value coding ----

    // The value of a key. The base answers "self" (the object itself, null when no shared_ptr owns
    // it) and passes every other key to valueForUndefinedKey.
    virtual Value valueForKey(const std::string& key) const;
    // Writes a key. The base answers no key: it calls setValueForUndefinedKey.
    virtual void setValueForKey(const Value& value, const std::string& key);
    // "a.b.c": valueForKey along the path; a null value on the way answers null, any other value
    // that is not an object throws "UndefinedKeyException".
    Value valueForKeyPath(const std::string& keyPath) const;
    // Writes the last key of the path on the object reached by the others; nothing when one is null.
    void setValueForKeyPath(const Value& value, const std::string& keyPath);
    // A null value written to a scalar key. Throws "InvalidArgumentException" unless a class says
    // what nil means for the key.
    virtual void setNilValueForKey(const std::string& key);
    // Keys no class answers. Both throw "UndefinedKeyException"; override to forward keys elsewhere.
    virtual Value valueForUndefinedKey(const std::string& key) const;
    virtual void setValueForUndefinedKey(const Value& value, const std::string& key);
    // Validates a proposed value for a key, adjusting (clamping) it in place. Answers false for a
    // value that cannot be made acceptable. The base accepts every value unchanged.
    virtual bool validateValue(Value& value, const std::string& key);

    // ---- Key-value observing ----

    // Observes a key path ("zoom", "transform.position.x") of this object: the callback runs after
    // every announced change of any key along the path, and of keys that those depend on. The path
    // follows the objects along it: when an intermediate value changes, the rest of the path is
    // observed on the new objects. The observation ends when removed, or when this object or an
    // object currently on the path is destroyed; in that last case `ended` (when given) runs once,
    // on the destroying thread, so that the observer can forget the observation. Throws
    // "InvalidArgumentException" for an empty key path or component, or when this object is not
    // owned by a shared_ptr.
    ObservationToken addObserver(const std::string& keyPath, ObservingOptions options, ObserverCallback callback,
                                 void* context = nullptr, std::function<void()> ended = {});
    // Ends the observation; answers false when the token is not one of this object's observations.
    // Once it returns the callback does not run again; a call of it running on another thread has
    // finished. A callback may remove its own observation (it then does not wait for itself). Since
    // it waits, never call it while holding a lock that the callback takes.
    bool removeObserver(ObservationToken token);
    // Ends the observation without waiting for a call of its callback running on another thread,
    // which may still be finishing when this returns (no new call starts). For code that runs under
    // locks it does not know, such as the will-dealloc blocks of a dying object; the callback must
    // then reach what it calls through weak references.
    bool removeObserverWithoutWaiting(ObservationToken token);

    // The key paths (of this object) whose changes are also changes of `key`: "x" depends on
    // "position". Consulted when an observation starts or re-binds. The base answers none.
    virtual std::vector<std::string> keyPathsForValuesAffectingValueForKey(const std::string& key) const;

    // Change announcements, in pairs on one thread: will-change before the value changes and
    // did-change after it. Pairs may nest. Only public setters announce. A did-change without its
    // will-change is logged and not announced. Between the two, observations of longer paths listen
    // to nothing after the changing key (so an object there may die in the setter), also those added
    // or bound meanwhile on any thread, and bind the path again at did-change.
    void willChangeValueForKey(const std::string& key);
    void didChangeValueForKey(const std::string& key);
    // The same for an ordered to-many key: an insertion, removal or replacement at indexes (with
    // Setting and no indexes, the same as the two above).
    void willChangeValuesAtIndexes(KeyValueChangeKind kind, const std::vector<size_t>& indexes,
                                   const std::string& key);
    void didChangeValuesAtIndexes(KeyValueChangeKind kind, const std::vector<size_t>& indexes,
                                  const std::string& key);

protected:
    // Runs just before the object is destroyed, on the thread that dropped the last reference, for
    // objects made by make<T>. The object cannot be brought back: weak_from_this() has already
    // expired and shared_from_this() throws. The base does nothing.
    virtual void willDealloc();

private:
    friend struct ObjectDeleter;
    friend class KeyValueObservation;

    // One observation level bound to this object: the observation is told of changes of `key`.
    struct Listener {
        std::string key;
        std::weak_ptr<KeyValueObservation> observation;
        const KeyValueObservation* identity;  // for removal, also while the observation is destroyed
        size_t level;
    };
    bool removeObserver(ObservationToken token, bool waitForCallbacks);
    // Called with observersMutex_ held: a will-change of the key begins or its did-change comes.
    void changeOpened(const std::string& key);
    void changeClosed(const std::string& key);
    // Whether a will-change of one of the keys waits for its did-change, on any thread.
    bool isChangingValueForAnyKey(const std::vector<std::string>& keys) const;
    void addListener(const std::string& key, const std::shared_ptr<KeyValueObservation>& observation, size_t level);
    void removeListener(const KeyValueObservation* observation, size_t level);
    // Takes an ended observation out of observations_ and hands it over (the caller drops it).
    std::shared_ptr<KeyValueObservation> forgetObservation(const KeyValueObservation* observation);

    mutable std::recursive_mutex lock_;
    mutable std::mutex observersMutex_;  // guards the lists below; never held while calling out
    std::vector<Listener> listeners_;
    std::vector<std::shared_ptr<KeyValueObservation>> observations_;  // those added to this object
    // Key and will-changes not yet closed: the first key in place (an object seldom has two keys
    // changing at once, and most never change while they are observed), the others in the vector.
    std::pair<std::string, int> firstOpenChange_{std::string(), 0};
    std::vector<std::pair<std::string, int>> openChanges_;
};

}  // namespace platform
